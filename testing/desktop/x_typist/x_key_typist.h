// XKeyTypist: presses and releases keys on an X server through XTest, each
// key found by its XKB name ("RALT", "FK13") on the server's keymap. Xlib
// stays inside the source, so tests include this before or after anything.
#pragma once

#include <string>

namespace hv::testing {

class XKeyTypist {
 public:
  explicit XKeyTypist(const std::string& display);
  ~XKeyTypist();
  XKeyTypist(const XKeyTypist&) = delete;
  XKeyTypist& operator=(const XKeyTypist&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Presses (or releases) the key and waits until the server has it; false
  // when the keymap has no key of that name.
  bool press(const char* xkb_name, bool down);

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace hv::testing
