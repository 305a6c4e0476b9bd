// What an editor needs of the window it lives in: the host's consent to a
// new size, the clipboard, the system browser and the keyboard focus. The
// X11 window and the headless back end implement it. [main] only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::gui {

class EditorPlatform {
 public:
  // Asks the host for a window of this many pixels; true when it agreed
  // (the editor then takes the new size at once).
  virtual bool request_resize(int pixel_width, int pixel_height) = 0;
  virtual void set_clipboard(std::string_view text) = 0;
  // The clipboard's text, or nothing when it holds none or its owner did
  // not answer in time.
  virtual std::optional<std::string> clipboard() = 0;
  // Opens an "https://" address (the editor checked it) in the browser.
  virtual bool open_url(std::string_view url) = 0;
  // Keys are wanted only while a text entry is open.
  virtual void set_key_focus(bool wanted) = 0;

 protected:
  ~EditorPlatform() = default;
};

}  // namespace hv::gui
