// The key-state port of push-to-talk: whether one of a few keys is held down
// right now, whichever window has the focus, and the language of the active
// keyboard layout. Two back ends: X11 (x11_key_state.h: XQueryKeymap and XKB
// key names on a connection of the reader's own) and a fake for tests
// (fake_key_state.h).
//
// Threads: a KeyReader belongs to the thread that opened it; the source that
// opens readers may be shared [any].
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hv::platform {

// The keys push-to-talk can read, by their XKB names.
enum class TalkKey {
  kRightAlt,   // "RALT"
  kRightCtrl,  // "RCTL"
  kF13,        // "FK13"
  kF14,        // "FK14"
};

// "RALT", "RCTL", "FK13", "FK14".
const char* talk_key_xkb_name(TalkKey key);

class KeyReader {
 public:
  virtual ~KeyReader() = default;
  // True while the key is down; false when it is up or cannot be read.
  virtual bool held(TalkKey key) = 0;
  // Whether the active keyboard layout's language is English; none when unknown.
  virtual std::optional<bool> layout_is_english() = 0;
};

// Opens a reader for the calling thread; never fails: a reader without a
// display reads every key as not held.
using KeyReaderSource = std::function<std::unique_ptr<KeyReader>()>;

}  // namespace hv::platform
