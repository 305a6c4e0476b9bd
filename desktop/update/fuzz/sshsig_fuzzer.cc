// Hostile signature files and key lines: refused with an error, never a crash.
#include <string_view>

#include "desktop/update/sshsig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const hv::update::SshPublicKey key = [] {
    hv::update::SshPublicKey k;
    k.key_type = "ssh-ed25519";
    k.key.assign(32, 1);
    return k;
  }();
  (void)hv::update::sshsig_verify(text, hv::as_bytes("message"), "halvern-update", key);
  (void)hv::update::ssh_pubkey_parse(text);
  (void)hv::update::ssh_key_blob_parse(hv::ByteSpan(data, size));
  return 0;
}
