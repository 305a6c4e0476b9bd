// Watch-link messages from the desktop program, applied to a key store that
// holds keys: none may crash, and whatever state a message leaves, sealing
// and opening a frame stays safe and the snapshot consistent.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/keys/tests/e2e_keys_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  static const std::string kStatement =
      R"({"t":"keys","required":true,"epoch":7,"daw":")" + std::string(64, 'a') +
      R"(","prev":null,"leaf":3,"inst":5,"send":true,"leaves":{"77":[3]}})";
  E2eKeys keys;
  E2eKeysTestPeer::setSendMode(keys, size > 0 && (data[0] & 1) != 0);
  (void)keys.handleMessage(kStatement);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)keys.handleMessage(text);

  std::vector<uint8_t> plain(24 + 40, 0x11), sealed;
  plain[0] = 0x48;
  plain[1] = 1;
  const bool ok = keys.sealFrame(plain, sealed);
  std::vector<std::string> opened;
  if (ok) keys.openFrames(std::string(sealed.begin(), sealed.end()), 77, 0, opened);
  const E2eStatus s = keys.status();
  if (s.canSend && !s.hasKeys) std::abort();
  if (ok != (s.sealed == 1)) std::abort();
  if (!opened.empty() && opened[0] != std::string(plain.begin(), plain.end())) std::abort();
  return 0;
}
