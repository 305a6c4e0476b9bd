// Peer translation messages: the `Msg` values that members' translators
// exchange, each in a signed app-data envelope. The envelope is the
// recipient (u32 LE, 0 for everyone), "HT", version 1, a zero byte, the
// Ed25519 signature and the compact JSON body (2 to 3072 bytes). The
// signature covers an 18-byte label, the recipient, the sender's member id
// (which the session reports, not the envelope) and the body. A member's key
// is learnt from its self-signed `Hello`; a new key is taken only with a new
// connection number.
//
// Everything here belongs to the translator thread: the identity, the key
// store and the announcement state are plain values it owns. The identity
// wipes its secret key when it is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/random.h"
#include "base/result.h"
#include "base/secure_wipe.h"
#include "desktop/records/peer_message.h"

namespace hv::translate {

using Msg = records::Msg;
using Hello = records::MsgHello;
using Want = records::MsgWant;
using Caption = records::MsgCaption;
using CaptionTr = records::MsgCaptionTr;
using TrServer = records::MsgTrServer;
using hv::hex_decode;  // even length, ASCII hex digits of either case; none otherwise

// Names this message format in every signature; the same in every member's program.
inline constexpr std::string_view kAppDataLabel = "halvern-appdata-v1";
static_assert(kAppDataLabel.size() == 18);

inline constexpr size_t kEnvelopeHeaderLen = 72;
inline constexpr size_t kMinBodyLen = 2;
inline constexpr size_t kMaxBodyLen = 3072;

// The translator's own signing key, member id and connection number.
class TranslatorIdentity {
 public:
  TranslatorIdentity(TranslatorIdentity&&) noexcept = default;
  TranslatorIdentity& operator=(TranslatorIdentity&&) noexcept = default;

  const std::array<uint8_t, 32>& public_key() const { return public_key_; }
  uint32_t member_id() const { return member_id_; }
  uint32_t conn() const { return conn_; }
  // The 64-byte signing key (seed and public key); wiped when dropped.
  const SecretBytes& secret_key() const { return secret_key_; }

 private:
  friend TranslatorIdentity translator_identity_new(uint32_t, uint32_t, Random&);
  TranslatorIdentity() = default;
  SecretBytes secret_key_;
  std::array<uint8_t, 32> public_key_{};
  uint32_t member_id_ = 0;
  uint32_t conn_ = 0;
};

// A fresh identity: a 32-byte seed from `random` (the system's secure source
// in the program), its Ed25519 key pair, the member id and connection number.
TranslatorIdentity translator_identity_new(uint32_t member_id, uint32_t conn,
                                           Random& random = SystemRandom::instance());

struct PeerKey {
  std::array<uint8_t, 32> public_key{};  // a valid Ed25519 point
  uint32_t conn = 0;                     // of the hello that brought it
  bool operator==(const PeerKey&) const = default;
};
using PeerKeyStore = std::unordered_map<uint32_t, PeerKey>;  // by member id

// The signed envelope of `msg` for `recipient` (0 for everyone), or none when
// its body is longer than 3072 bytes.
std::optional<Bytes> msg_sign_encode(const TranslatorIdentity& identity, uint32_t recipient, const Msg& msg);

struct OpenedEnvelope {
  Msg msg;
  bool new_key = false;  // the store has just learnt or replaced the sender's key
};

// Opens an envelope that the session attributes to `sender`; `own_id` is the
// identity's member id (0 while there is none). Fails, in this order of
// checks, with "short", "not for me", "format", "size", "body", "key",
// "signature", "unknown sender" or "key change". The store changes only when
// a `Hello` brings a new key.
Result<OpenedEnvelope, std::string_view> appdata_envelope_open(PeerKeyStore& store, uint32_t sender, uint32_t own_id,
                                                               ByteSpan envelope);

// The `Hello` of `identity` with the program's version text.
Hello hello_build(const TranslatorIdentity& identity, std::string_view version);

// What the translator keeps for its announcements.
struct AnnounceState {
  std::optional<TranslatorIdentity> identity;
  std::string version;  // the program's version text
  std::optional<Clock::TimePoint> last;
  // One held back by the 300 ms limit: a member that joined meanwhile has
  // not heard it, so it is owed until the limit allows it.
  bool owed = false;
};

using AppDataSend = std::function<void(Bytes)>;

// Broadcasts `Hello`, `Want` (with `want_langs`) and `TrServer` (`server_on`),
// unless there is no identity or the last announcement is less than 300 ms
// old (or the clock reads earlier than it): then it is owed, and the owner
// calls again while `owed` is set.
void translator_announce(AnnounceState& state, const Clock& clock, const std::vector<std::string>& want_langs,
                         bool server_on, const AppDataSend& send);

}  // namespace hv::translate
