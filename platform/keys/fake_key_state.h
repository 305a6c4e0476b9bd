// A key-state back end for tests: keys and the layout's language set by hand,
// shared by every reader the source opens. The source and its readers share
// the keys' state, so either may outlive the FakeKeys. [any]
#pragma once

#include <atomic>
#include <memory>

#include "platform/keys/key_state.h"

namespace hv::platform {

class FakeKeys {
 public:
  void set_held(TalkKey key, bool held) { state_->down[static_cast<int>(key)].store(held); }
  void set_english(std::optional<bool> english) {
    state_->known.store(english.has_value());
    state_->english.store(english.value_or(false));
  }
  bool held(TalkKey key) const { return state_->held(key); }
  std::optional<bool> english() const { return state_->layout_english(); }
  // Readers over these keys; each counts as opened in opened().
  KeyReaderSource source();
  int opened() const { return state_->opened.load(); }

  struct State {
    std::atomic<bool> down[4] = {};
    std::atomic<bool> known{true};
    std::atomic<bool> english{true};
    std::atomic<int> opened{0};

    bool held(TalkKey key) const { return down[static_cast<int>(key)].load(); }
    std::optional<bool> layout_english() const {
      if (!known.load()) return std::nullopt;
      return english.load();
    }
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace hv::platform
