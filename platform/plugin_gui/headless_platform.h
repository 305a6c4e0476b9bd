// The headless back end: an editor without a window, for tests and tools.
// Input goes in by the editor's own calls; the clipboard lives in memory;
// resize requests, opened addresses and the key focus are recorded.
// [main] only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/plugin_gui/editor.h"

namespace hv::gui {

class HeadlessPlatform final : public EditorPlatform {
 public:
  bool request_resize(int pixel_width, int pixel_height) override {
    resize_requests.push_back({pixel_width, pixel_height});
    return accept_resizes;
  }
  void set_clipboard(std::string_view text) override { clipboard_text = std::string(text); }
  std::optional<std::string> clipboard() override { return clipboard_text; }
  bool open_url(std::string_view url) override {
    opened_urls.emplace_back(url);
    return true;
  }
  void set_key_focus(bool wanted) override { key_focus = wanted; }

  bool accept_resizes = true;
  std::vector<PixelSize> resize_requests;
  std::vector<std::string> opened_urls;
  std::optional<std::string> clipboard_text;
  bool key_focus = false;
};

}  // namespace hv::gui
