// A picture as the kit hands it out: rows of 8-bit RGBA pixels with straight
// alpha, top row first, no padding; and its PNG form. Plain value, [any].
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"

namespace hv::gui {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
  bool operator==(const Image&) const = default;
};

enum class ImageError { kUnreadable, kUnwritable };

[[nodiscard]] Status<ImageError> write_png(const Image& image, const std::filesystem::path& path);
// Any PNG libpng (through cairo) reads; kUnreadable for a missing or broken file.
Result<Image, ImageError> read_png(const std::filesystem::path& path);

}  // namespace hv::gui
