#include "platform/plugin_gui/svg_document.h"

#include <librsvg/rsvg.h>

#include <utility>

namespace hv::gui {

Result<SvgDocument, SvgError> SvgDocument::load(std::string_view text) {
  if (text.empty()) return SvgError::kBadDocument;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (handle == nullptr) {
    if (error != nullptr) g_error_free(error);
    return SvgError::kBadDocument;
  }
  rsvg_handle_set_dpi(handle, 72.0);
  return SvgDocument(handle);
}

SvgDocument::~SvgDocument() {
  if (handle_ != nullptr) g_object_unref(handle_);
}

SvgDocument::SvgDocument(SvgDocument&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SvgDocument& SvgDocument::operator=(SvgDocument&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

}  // namespace hv::gui
