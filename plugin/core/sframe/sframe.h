// The plug-in's SFrame (RFC 9605, AES_128_GCM_SHA256_128) for its DAW stream:
// the header codec, the key schedule from an epoch's 32-byte DAW secret down
// to per-slot keys and salts, AES-128-GCM sealing and opening with a 128-frame
// replay window, and a 16-byte fingerprint of each sealed frame. Byte for byte
// the same frames as the desktop program's; labels come from base/e2e_labels.h.
//
// Every step runs through mbedTLS (its PSA Crypto API, initialised once per
// process on first use, each call under one process-wide lock). The key store
// owns the contexts and calls them under its own mutex. Failures are results only: counters and
// windows move only on success; outputs are cut back or emptied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/mutex.h"

namespace hv::plugin::SFrame {

inline constexpr size_t kMaxPayload = 16384;
inline constexpr size_t kMaxAad = 64;
inline constexpr size_t kMaxSealed = kMaxPayload + 16 + 17;

// Appends the header for (kid, ctr) to `out`.
void encodeHeader(uint64_t kid, uint64_t ctr, std::vector<uint8_t>& out);
// Decodes a header at the start of `data`; refuses truncated or non-minimal forms.
bool decodeHeader(const uint8_t* data, size_t len, uint64_t& kid, uint64_t& ctr, size_t& headerLen);

// The sending state of one stream.
struct SendContext {
  bool ready = false;
  uint32_t kid = 0;
  uint64_t counter = 0;
  uint8_t senderSecret[32] = {};
  int64_t slot = -1;
  uint8_t slotKey[16] = {};
  uint8_t salt[12] = {};

  ~SendContext() { wipe(); }
  // Derives the sender secret of (leaf, streamIndex) from the DAW secret and
  // starts at counter 0; refuses a leaf of 256 or more or an index of 4096 or more.
  bool init(const uint8_t dawSecret[32], uint64_t epoch, uint32_t leaf, uint32_t streamIndex);
  // Appends header, ciphertext and tag to `out`; gives the counter used and
  // the frame's fingerprint.
  bool seal(const uint8_t* aad, size_t aadLen, const uint8_t* payload, size_t payloadLen,
            std::vector<uint8_t>& out, uint64_t& ctrOut, uint8_t fingerprint[16]);
  void wipe();
};

// The receiving state of one sender stream.
struct RecvContext {
  bool ready = false;
  uint32_t kid = 0;
  uint8_t senderSecret[32] = {};
  int64_t slot = -1;
  uint8_t slotKey[16] = {};
  uint8_t salt[12] = {};
  bool windowValid = false;
  uint64_t highestCtr = 0;
  uint64_t window[2] = {0, 0};  // bit i: the frame highestCtr - i was opened

  ~RecvContext() { wipe(); }
  bool init(const uint8_t dawSecret[32], uint64_t epoch, uint32_t leaf, uint32_t streamIndex);
  // Opens one sealed frame of this stream; `out` holds exactly the payload.
  bool open(const uint8_t* data, size_t len, const uint8_t* aad, size_t aadLen,
            std::vector<uint8_t>& out, uint64_t& ctrOut, uint8_t fingerprint[16]);
  // The same into `out`, which has room for `len` bytes; `outLen` is the
  // payload's length. Nothing of the payload stays in `out` on failure.
  bool open(const uint8_t* data, size_t len, const uint8_t* aad, size_t aadLen,
            uint8_t* out, size_t& outLen, uint64_t& ctrOut, uint8_t fingerprint[16]);
  void wipe();
};

// Where each KID's sending goes on. A send context made again for a KID this
// process already sealed with (a clear, then the same statement) must not
// start from counter 0 again: AES-GCM may never meet a nonce twice under one
// key. Kept per process, across key-store clears; thread-safe.
class SendCounters {
 public:
  // Moves a freshly made `ctx` on to the first counter not yet used under its KID.
  void resume(SendContext& ctx);
  // Records how far `ctx` got; called before it is wiped or dropped.
  void remember(const SendContext& ctx);

 private:
  Mutex mutex_;
  std::map<uint32_t, uint64_t> next_ GUARDED_BY(mutex_);
};

SendCounters& processSendCounters();

bool deriveSlotKey(const uint8_t senderSecret[32], uint32_t kid, uint32_t slot, uint8_t key[16],
                   uint8_t salt[12]);
// One AES-128-GCM operation; decrypting takes ciphertext-and-tag as `in`.
bool aeadCrypt(bool encrypt, const uint8_t key[16], const uint8_t nonce[12], const uint8_t* aad,
               size_t aadLen, const uint8_t* in, size_t inLen, uint8_t* out);
bool hkdfExpand(const uint8_t prk[32], const uint8_t* info, size_t infoLen, uint8_t* out,
                size_t outLen);
// SHA-256 over KID (4 bytes), CTR (8 bytes) and ciphertext-and-tag; first 16 bytes.
bool frameDigest(uint32_t kid, uint64_t ctr, const uint8_t* sealed, size_t len, uint8_t out[16]);

}  // namespace hv::plugin::SFrame
