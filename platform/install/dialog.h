// Message boxes without an owner window, for the start-up checks that run
// before any window exists. The system back end shows GTK 3 dialogs when a
// display can be opened (GTK is loaded at run time, so the program starts
// without it); without one it writes the text to standard error and every
// question is answered "No". [main]
#pragma once

#include <memory>
#include <string_view>

namespace hv::platform {

enum class DialogIcon { kInformation, kWarning };

class DialogPort {
 public:
  virtual ~DialogPort() = default;
  // Yes and No buttons; true only for Yes.
  virtual bool ask_yes_no(std::string_view caption, std::string_view text, DialogIcon icon) = 0;
  // One OK button.
  virtual void tell(std::string_view caption, std::string_view text, DialogIcon icon) = 0;
};

std::unique_ptr<DialogPort> system_dialog();

}  // namespace hv::platform
