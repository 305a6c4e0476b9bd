// The key-state port on X11: each reader opens its own connection to the
// display (the given name, or "DISPLAY" when empty), finds the key codes of
// the XKB key names, and answers from XQueryKeymap. The layout's language is
// that of the active XKB group's name ("English (US)" is English). Without a
// display every key reads as not held and the language is unknown.
#pragma once

#include <string>

#include "platform/keys/key_state.h"

namespace hv::platform {

KeyReaderSource x11_key_reader_source(std::string display_name = {});

}  // namespace hv::platform
