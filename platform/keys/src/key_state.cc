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
  return "RALT";
}

namespace {

class FakeReader final : public KeyReader {
 public:
  explicit FakeReader(const FakeKeys& keys) : keys_(keys) {}
  bool held(TalkKey key) override { return keys_.held(key); }
  std::optional<bool> layout_is_english() override { return keys_.english(); }

 private:
  const FakeKeys& keys_;
};

}  // namespace

KeyReaderSource FakeKeys::source() {
  return [this]() -> std::unique_ptr<KeyReader> {
    opened_.fetch_add(1);
    return std::make_unique<FakeReader>(*this);
  };
}

}  // namespace hv::platform
