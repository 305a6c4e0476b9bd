// App-data envelopes from a known peer: no crash, the store changes only with
// a new key, and any message that opens signs and opens again.
#include <cstdlib>

#include "desktop/translate/rules/wire.h"

namespace {

// The peer whose hello is in the store: a fixed seed, so that the seed corpus can carry its signatures.
class FixedRandom final : public hv::Random {
 public:
  void fill(hv::MutableByteSpan out) override {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::translate;
  FixedRandom random;
  static const TranslatorIdentity peer = translator_identity_new(7, 1, random);
  PeerKeyStore store{{7, PeerKey{peer.public_key(), 1}}};
  const PeerKeyStore before = store;
  auto opened = appdata_envelope_open(store, 7, 9, hv::ByteSpan(data, size));
  if (!opened) {
    if (store != before) std::abort();  // a refusal changes nothing
    return 0;
  }
  if (!opened->new_key && store != before) std::abort();
  if (store.at(7).public_key == peer.public_key()) {
    auto again = msg_sign_encode(peer, 0, opened->msg);
    if (!again) return 0;
    PeerKeyStore fresh = before;
    auto reopened = appdata_envelope_open(fresh, 7, 9, *again);
    if (!reopened || !(reopened->msg == opened->msg)) std::abort();
  }
  return 0;
}
