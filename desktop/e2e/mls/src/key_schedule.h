// The epoch key schedule, the transcript hashes and the secret tree that gives
// each member its per-generation message keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secure_wipe.h"
#include "desktop/e2e/mls/src/hpke.h"
#include "desktop/e2e/mls/messages.h"

namespace hv::mls {

// The secrets of one epoch, derived from the previous init secret, the
// commit secret and the new group context (no pre-shared keys).
struct EpochSecrets {
  SecretBytes joiner_secret;
  SecretBytes welcome_secret;
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes epoch_authenticator;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes init_secret;

  static EpochSecrets derive(ByteSpan init_secret, ByteSpan commit_secret, ByteSpan psk_secret,
                             ByteSpan group_context);
  KemKeyPair external_key_pair() const;
  // MLS-Exporter(label, context, len).
  SecretBytes exporter(std::string_view label, ByteSpan context, size_t len) const;
};

// The two transcript hashes carried from epoch to epoch.
Bytes confirmed_transcript_hash(ByteSpan interim_before, WireFormat wire_format,
                                const FramedContent& content, ByteSpan signature);
Bytes interim_transcript_hash(ByteSpan confirmed, ByteSpan confirmation_tag);

struct MessageKey {
  SecretBytes key;
  SecretBytes nonce;
};

// Per-member ratchets over the epoch's encryption secret. Secrets of tree
// nodes are derived on demand and erased once their children exist; message
// keys are erased when handed out, so each is used once.
class SecretTree {
 public:
  enum class Kind { kHandshake, kApplication };

  SecretTree() = default;
  SecretTree(ByteSpan encryption_secret, uint32_t n_leaves);

  // The key for `generation` of `leaf`'s ratchet. Generations may arrive out
  // of order within `kMaxSkip` of the newest one; each key is handed out once.
  std::optional<MessageKey> key(uint32_t leaf, Kind kind, uint32_t generation);
  // The next unused generation of the ratchet, for sending.
  std::optional<std::pair<uint32_t, MessageKey>> next(uint32_t leaf, Kind kind);

  static constexpr uint32_t kMaxSkip = 1024;

 private:
  struct Ratchet {
    uint32_t generation = 0;
    SecretBytes secret;
    std::map<uint32_t, MessageKey> skipped;
  };
  bool leaf_secret(uint32_t leaf, SecretBytes& out);
  Ratchet* ratchet(uint32_t leaf, Kind kind);

  uint32_t n_leaves_ = 0;
  std::map<uint32_t, SecretBytes> nodes_;
  std::map<std::pair<uint32_t, int>, Ratchet> ratchets_;
};

// Key and nonce that seal a message's sender data.
MessageKey sender_data_key(ByteSpan sender_data_secret, ByteSpan ciphertext);

}  // namespace hv::mls
