/*
 * Packs translator messages into signed envelopes and opens those received from other members.
 * msg_sign_encode serialises a message, signs it together with both member ids and writes header
 * and body; appdata_envelope_open undoes this and checks each part. A Hello carries the key it is
 * signed with, and opening one files that key in the PeerKeyStore, where later messages from the
 * same sender are checked against it. A sender's Hello therefore has to be opened before its other
 * messages. translator_announce keeps to that order when it sends the local member's state.
 */
#include "desktop/translate/rules/wire.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/check.h"

namespace hv::translate {
namespace {

constexpr uint8_t kMagic0 = 0x48, kMagic1 = 0x54, kVersion = 1;
constexpr size_t kMinEnvelopeLen = kEnvelopeHeaderLen + kMinBodyLen;
constexpr size_t kMaxEnvelopeLen = kEnvelopeHeaderLen + kMaxBodyLen;
static_assert(kEnvelopeHeaderLen == 8 + crypto_sign_BYTES);  // recipient, magic, version, reserved, signature

// The static initialiser runs sodium_init once, even with several threads arriving together. The
// test is >= 0 because libsodium returns 1 when it was already initialised and -1 on failure.
void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fprintf(stderr, "libsodium: initialisation failed\n");
    std::abort();
  }
}

// label || recipient || sender || body
Bytes signed_bytes(uint32_t recipient, uint32_t sender, ByteSpan body) {
  Bytes out;
  out.reserve(kAppDataLabel.size() + 8 + body.size());
  ByteWriter w(out);
  w.write(as_bytes(kAppDataLabel));
  w.write_u32_le(recipient);
  w.write_u32_le(sender);
  w.write(body);
  return out;
}

// The sizes of signature and key are not checked here: libsodium reads 64 and 32 bytes. The caller
// passes a span read with length crypto_sign_BYTES.
bool signature_ok(ByteSpan signature, ByteSpan message, const std::array<uint8_t, 32>& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

TranslatorIdentity translator_identity_new(uint32_t member_id, uint32_t conn, Random& random) {
  sodium_ready();
  SecretBytes seed(crypto_sign_SEEDBYTES);
  random.fill(seed.mutable_span());
  TranslatorIdentity id;
  id.secret_key_ = SecretBytes(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(id.public_key_.data(), id.secret_key_.data(), seed.data());
  id.member_id_ = member_id;
  id.conn_ = conn;
  return id;
}

std::optional<Bytes> msg_sign_encode(const TranslatorIdentity& identity, uint32_t recipient, const Msg& msg) {
  const std::string body = records::msg_serialize(msg);
  // The limit applies to the serialised body, not to the fields of msg, and is the one behind
  // kMaxEnvelopeLen on the opening side.
  if (body.size() > kMaxBodyLen) return std::nullopt;
  const Bytes message = signed_bytes(recipient, identity.member_id(), as_bytes(body));
  uint8_t signature[crypto_sign_BYTES];
  // The length output may be null because a detached Ed25519 signature has a fixed length.
  if (crypto_sign_detached(signature, nullptr, message.data(), message.size(), identity.secret_key().data()) != 0) {
    std::fprintf(stderr, "signature operation failed\n");
    std::abort();
  }
  Bytes out;
  out.reserve(kEnvelopeHeaderLen + body.size());
  ByteWriter w(out);
  w.write_u32_le(recipient);
  w.write_u8(kMagic0);
  w.write_u8(kMagic1);
  w.write_u8(kVersion);
  w.write_u8(0);
  w.write(ByteSpan(signature, sizeof signature));
  w.write(as_bytes(body));
  return out;
}

Result<OpenedEnvelope, std::string_view> appdata_envelope_open(PeerKeyStore& store, uint32_t sender, uint32_t own_id,
                                                               ByteSpan envelope) {
  if (envelope.size() < kMinEnvelopeLen) return Unexpected(std::string_view("short"));
  // The length check covers the whole header, so its reads cannot fail.
  ByteReader in(envelope);
  uint32_t recipient = 0;
  uint8_t magic0 = 0, magic1 = 0, version = 0, reserved = 0;
  ByteSpan signature;
  const bool header_read = in.read_u32_le(recipient) && in.read_u8(magic0) && in.read_u8(magic1) &&
                           in.read_u8(version) && in.read_u8(reserved) && in.read_span(crypto_sign_BYTES, signature);
  HV_CHECK(header_read);
  // Recipient 0 addresses everybody, as translator_announce does. This comes before the format
  // check, so an envelope for another member is reported as such even when its version is unknown
  // here.
  if (recipient != 0 && recipient != own_id) return Unexpected(std::string_view("not for me"));
  if (magic0 != kMagic0 || magic1 != kMagic1 || version != kVersion || reserved != 0) {
    return Unexpected(std::string_view("format"));
  }
  if (envelope.size() > kMaxEnvelopeLen) return Unexpected(std::string_view("size"));
  const ByteSpan body = in.view();

  auto parsed = records::msg_deserialize(as_chars(body));
  if (!parsed) return Unexpected(std::string_view("body"));
  // The signature covers the body bytes as received, not a new serialisation of the parsed
  // message. Parsing has to come first because a Hello holds the key needed for the check.
  const Bytes message = signed_bytes(recipient, sender, body);

  if (const auto* hello = std::get_if<Hello>(&*parsed)) {
    const auto key_bytes = hex_decode(hello->pk);
    PeerKey key{.conn = hello->conn};
    if (!key_bytes || key_bytes->size() != key.public_key.size()) return Unexpected(std::string_view("key"));
    std::memcpy(key.public_key.data(), key_bytes->data(), key.public_key.size());
    // Refuses encodings that are not a point of the prime-order group, small-order points included.
    sodium_ready();
    if (crypto_core_ed25519_is_valid_point(key.public_key.data()) != 1) return Unexpected(std::string_view("key"));
    // Checking a Hello against its own key shows that the sender holds the matching secret key;
    // whether that key may be filed is decided below.
    if (!signature_ok(signature, message, key.public_key)) return Unexpected(std::string_view("signature"));
    const auto known = store.find(sender);
    if (known != store.end() && known->second.public_key == key.public_key) return OpenedEnvelope{*parsed, false};
    // A different key is accepted only along with a different conn. With conn 5 on file, a new key
    // under conn 5 is refused, while one under conn 6 replaces the entry.
    if (known != store.end() && known->second.conn == key.conn) return Unexpected(std::string_view("key change"));
    store[sender] = key;
    // The flag is true when the store was changed, that is for a new sender or a replaced key.
    return OpenedEnvelope{std::move(*parsed), true};
  }
  const auto known = store.find(sender);
  if (known == store.end()) return Unexpected(std::string_view("unknown sender"));
  if (!signature_ok(signature, message, known->second.public_key)) return Unexpected(std::string_view("signature"));
  return OpenedEnvelope{std::move(*parsed), false};
}

Hello hello_build(const TranslatorIdentity& identity, std::string_view version) {
  return Hello{.pk = hex_encode(identity.public_key()), .conn = identity.conn(), .ver = std::string(version), .tr = 1};
}

void translator_announce(AnnounceState& state, const Clock& clock, const std::vector<std::string>& want_langs,
                         bool server_on, const AppDataSend& send) {
  if (!state.identity) return;
  const Clock::TimePoint now = clock.now();
  // A clock that reads earlier than the last send counts as too soon as well. After a send at 1000
  // ms, a call at 1299 ms only sets owed, which leaves the repeat to the caller, and a call at
  // 1300 ms sends.
  if (state.last && (now < *state.last || now - *state.last < std::chrono::milliseconds(300))) {
    state.owed = true;
    return;
  }
  state.last = now;
  state.owed = false;
  // Hello goes first because a receiver without this member's key refuses the other two as
  // "unknown sender".
  const Msg messages[] = {hello_build(*state.identity, state.version), Want{want_langs}, TrServer{server_on}};
  for (const Msg& m : messages)
    if (auto envelope = msg_sign_encode(*state.identity, 0, m)) send(std::move(*envelope));
}

}  // namespace hv::translate
