// An SVG document loaded from memory by librsvg at 72 dpi, drawn by a canvas
// into a rectangle (scaled to fit, centred, aspect kept). [main] only; the
// document copies nothing it needs after loading.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

typedef struct _RsvgHandle RsvgHandle;

namespace hv::gui {

enum class SvgError { kBadDocument };

class SvgDocument {
 public:
  // Parses `text`; kBadDocument when librsvg refuses it.
  static Result<SvgDocument, SvgError> load(std::string_view text);
  ~SvgDocument();
  SvgDocument(SvgDocument&& other) noexcept;
  SvgDocument& operator=(SvgDocument&& other) noexcept;

  RsvgHandle* handle() const { return handle_; }

 private:
  explicit SvgDocument(RsvgHandle* handle) : handle_(handle) {}
  RsvgHandle* handle_ = nullptr;
};

}  // namespace hv::gui
