// The crop of the shared screen that still shows every viewer what it
// looks at: the union of the viewers' regions with a margin, snapped to a
// 16-pixel grid, held steady against small changes. A pure function; the
// session's status report calls it every 500 ms and keeps the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hv::video {

// A rectangle of the captured picture in pixels; w and h even, at least 64.
struct Crop {
  uint64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Crop&) const = default;
};

// The engine log's form: "Crop { x: 64, y: 32, w: 1408, h: 800 }".
std::string to_string(const Crop& c);

// What one viewer shows: the whole picture, or a region of it in fractions
// of the picture (0..1, origin top left).
struct ViewNeed {
  bool has_region = false;
  double x = 0, y = 0, w = 0, h = 0;
};

// The crop to send for a W x H picture, or none for the whole picture: none
// for a picture under 64 pixels on a side, no viewers, a viewer of the whole
// picture or a malformed region, or a crop that would keep 80 % or more.
// `current` is the crop in force: a new crop within 12 % of its size keeps
// its size (and its place while the viewers' union stays inside it).
std::optional<Crop> view_crop_region(uint64_t width, uint64_t height, std::span<const ViewNeed> needs,
                                     const std::optional<Crop>& current);

}  // namespace hv::video
