// A key-state back end for tests: keys and the layout's language set by hand,
// shared by every reader the source opens. [any]
#pragma once

#include <atomic>
#include <memory>

#include "platform/keys/key_state.h"

namespace hv::platform {

class FakeKeys {
 public:
  void set_held(TalkKey key, bool held) { held_[static_cast<int>(key)].store(held); }
  void set_english(std::optional<bool> english) {
    known_.store(english.has_value());
    english_.store(english.value_or(false));
  }
  bool held(TalkKey key) const { return held_[static_cast<int>(key)].load(); }
  std::optional<bool> english() const {
    if (!known_.load()) return std::nullopt;
    return english_.load();
  }
  // Readers over these keys; each counts as opened in opened().
  KeyReaderSource source();
  int opened() const { return opened_.load(); }

 private:
  std::atomic<bool> held_[4] = {};
  std::atomic<bool> known_{true};
  std::atomic<bool> english_{true};
  std::atomic<int> opened_{0};
};

}  // namespace hv::platform
