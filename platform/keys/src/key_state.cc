/*
 * Gives the push-to-talk keys their XKB names and implements the readers behind FakeKeys. Those
 * readers hold the same State as the FakeKeys, so a change made there shows at their next call.
 */
#include "platform/keys/fake_key_state.h"
#include "platform/keys/key_state.h"

namespace hv::platform {

const char* talk_key_xkb_name(TalkKey key) {
  switch (key) {
    case TalkKey::kRightAlt: return "RALT";
    case TalkKey::kRightCtrl: return "RCTL";
    case TalkKey::kF13: return "FK13";
    case TalkKey::kF14: return "FK14";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "RALT";
}

namespace {

class FakeReader final : public KeyReader {
 public:
  explicit FakeReader(std::shared_ptr<const FakeKeys::State> keys) : keys_(std::move(keys)) {}
  bool held(TalkKey key) override { return keys_->held(key); }
  std::optional<bool> layout_is_english() override { return keys_->layout_english(); }

 private:
  std::shared_ptr<const FakeKeys::State> keys_;
};

}  // namespace

KeyReaderSource FakeKeys::source() {
  // Copies the shared pointer; capturing this would dangle once the FakeKeys is gone.
  return [state = state_]() -> std::unique_ptr<KeyReader> {
    state->opened.fetch_add(1);
    return std::make_unique<FakeReader>(state);
  };
}

}  // namespace hv::platform
