/*
 * Reads held keys and the layout's language from an X server. The constructor looks up the key
 * codes once and keeps them in codes_, indexed by TalkKey; held then tests one bit of a fresh key
 * map, and layout_is_english asks for the active group's name on each call. When the display can't
 * be opened display_ stays null, which each call checks first.
 */
#include "platform/keys/x11_key_state.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <cstring>
#include <string_view>

namespace hv::platform {
namespace {

class X11Reader final : public KeyReader {
 public:
  explicit X11Reader(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display_) find_key_codes();
  }
  ~X11Reader() override {
    if (display_) XCloseDisplay(display_);
  }

  bool held(TalkKey key) override {
    if (!display_) return false;
    const int code = codes_[static_cast<size_t>(key)];
    // 0 marks a key the keymap doesn't have, and the 32 bytes below hold bits for codes up to 255.
    if (code <= 0 || code > 255) return false;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    // One bit per key code: code 108 is bit 4 of byte 13.
    return (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1;
  }

  std::optional<bool> layout_is_english() override {
    if (!display_) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    XkbDescPtr xkb = XkbAllocKeyboard();
    if (!xkb) return std::nullopt;
    // Stays empty until a name has been read, so that unknown is not mistaken for another
    // language.
    std::optional<bool> english;
    if (XkbGetNames(display_, XkbGroupNamesMask, xkb) == Success && xkb->names &&
        state.group < XkbNumKbdGroups && xkb->names->groups[state.group] != None) {
      if (char* name = XGetAtomName(display_, xkb->names->groups[state.group])) {
        english = std::string_view(name).starts_with("English");
        XFree(name);
      }
    }
    // True frees the whole description, including the names fetched into it.
    XkbFreeKeyboard(xkb, 0, True);
    return english;
  }

 private:
  // Key codes by XKB key name, so that the keys are found on any keymap.
  void find_key_codes() {
    XkbDescPtr xkb = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (!xkb) return;
    if (XkbGetNames(display_, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const char* name = xkb->names->keys[code].name;
        for (size_t k = 0; k < codes_.size(); ++k) {
          // XKB key names fill up to four bytes and need not end in a NUL, hence the bounded
          // compare. A slot is filled only while it is 0, so the lowest matching code wins.
          if (codes_[k] == 0 && std::strncmp(name, talk_key_xkb_name(static_cast<TalkKey>(k)), XkbKeyNameLength) == 0)
            codes_[k] = code;
        }
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
  }

  Display* display_ = nullptr;
  // One slot per TalkKey, in the enum's order. A key added there needs another slot, since held
  // indexes without a check.
  std::array<int, 4> codes_{};
};

}  // namespace

KeyReaderSource x11_key_reader_source(std::string display_name) {
  return [display_name]() -> std::unique_ptr<KeyReader> { return std::make_unique<X11Reader>(display_name); };
}

}  // namespace hv::platform
