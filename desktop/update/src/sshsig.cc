/*
 * Parses OpenSSH public keys and armoured SSH signatures and verifies Ed25519 signatures, plain or
 * made with a security key. sshsig_verify opens the armour, compares key and namespace with what
 * the caller expects, rebuilds the signed bytes with sshsig_signed_data and, for security keys,
 * wraps them again with sk_signed_data. SSH strings are read through read_ssh_string, which bounds
 * their length, and bytes left over after a key or signature structure are refused.
 */
#include "desktop/update/sshsig.h"

#include <sodium.h>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/check.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "base/unicode_space.h"

namespace hv::update {
namespace {

// Caps a single SSH string in bytes and also the base64 body of the armour in characters.
constexpr size_t kMaxSshString = 65536;
constexpr std::string_view kBegin = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view kEnd = "-----END SSH SIGNATURE-----";
constexpr std::string_view kMagic = "SSHSIG";

SigError format(const char* detail) { return {SigError::Kind::kFormat, detail}; }
SigError kind(SigError::Kind k) { return {k, {}}; }

// The static makes sodium_init run once, even with several threads. It returns 1 when the library
// was already set up, so only a negative value is a failure.
void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  HV_CHECK(ready);
}

// Reads one SSH string with this system's length cap.
bool read_ssh_string(ByteReader& in, ByteSpan& out, SigError& err) {
  uint32_t len;
  if (in.remaining() < 4 || !in.read_u32_be(len)) {
    err = format("short u32");
    return false;
  }
  if (len > kMaxSshString) {
    err = format("string too long");
    return false;
  }
  // `out` is a view into the reader's input, so it lasts only as long as that buffer; parsers copy
  // what they keep.
  if (!in.read_span(len, out)) {
    err = format("short bytes");
    return false;
  }
  return true;
}

// A four-byte big-endian length and then the bytes: `abc` becomes 00 00 00 03 61 62 63.
void write_ssh_string(ByteWriter& out, ByteSpan bytes) {
  out.write_u32_be(static_cast<uint32_t>(bytes.size()));
  out.write(bytes);
}

Bytes sha256(ByteSpan data) {
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

}  // namespace

std::string sig_error_text(const SigError& e) {
  switch (e.kind) {
    case SigError::Kind::kArmor: return "Armor";
    case SigError::Kind::kFormat: return "Format(\"" + e.detail + "\")";
    case SigError::Kind::kNamespace: return "Namespace";
    case SigError::Kind::kUnknownKeyType: return "UnknownKeyType";
    case SigError::Kind::kWrongKey: return "WrongKey";
    case SigError::Kind::kNoTouch: return "NoTouch";
    case SigError::Kind::kBadSignature: return "BadSignature";
  }
  return "Armor";
}

std::optional<Bytes> base64_decode_trimmed(std::string_view text) { return base64_decode(trim_unicode_space(text)); }

Result<SshPublicKey, SigError> ssh_key_blob_parse(ByteSpan blob) {
  ByteReader in(blob);
  SigError err;
  ByteSpan type, key;
  if (!read_ssh_string(in, type, err)) return err;
  if (!utf8_valid(as_chars(type))) return format("key type");
  if (!read_ssh_string(in, key, err)) return err;
  // Tested before the key type is looked at, so an unknown type with a key of another length is
  // reported as a length error, not as kUnknownKeyType.
  if (key.size() != 32) return format("ed25519 key length");
  SshPublicKey out;
  out.key_type = std::string(as_chars(type));
  out.key.assign(key.begin(), key.end());
  if (out.key_type == kEd25519KeyType) {
    if (!in.empty()) return format("trailing key bytes");
  } else if (out.key_type == kSkEd25519KeyType) {
    // Security keys carry one more string, the application, whose hash goes into the data they
    // sign.
    ByteSpan app;
    if (!read_ssh_string(in, app, err)) return err;
    if (!in.empty()) return format("trailing key bytes");
    out.application.assign(app.begin(), app.end());
  } else {
    return kind(SigError::Kind::kUnknownKeyType);
  }
  // The whole blob is kept because sshsig_verify compares keys by it.
  out.blob.assign(blob.begin(), blob.end());
  return out;
}

Result<SshPublicKey, SigError> ssh_pubkey_parse(std::string_view line) {
  const auto words = split_unicode_space(line);
  if (words.empty()) return format("empty key");
  // The form is type, base64 data and an optional comment; words after the second are ignored.
  if (words.size() < 2) return format("no key data");
  const auto blob = base64_decode_trimmed(words[1]);
  if (!blob) return format("key base64");
  auto key = ssh_key_blob_parse(*blob);
  if (!key) return key.error();
  // The type stands both in the line and inside the blob, and the two must agree.
  if (words[0] != key->key_type) return format("key type mismatch");
  return key;
}

Result<SshSignature, SigError> sshsig_armor_parse(std::string_view armored) {
  std::string_view text = trim_unicode_space(armored);
  if (text.size() <= kBegin.size() || text.substr(0, kBegin.size()) != kBegin) return kind(SigError::Kind::kArmor);
  std::string_view rest = trim_unicode_space(text.substr(kBegin.size()));
  // The end marker has to close the text; anything but white space after it is refused.
  if (rest.empty() || rest.size() < kEnd.size() || rest.substr(rest.size() - kEnd.size()) != kEnd)
    return kind(SigError::Kind::kArmor);
  // The base64 is broken over lines, so all white space is taken out before decoding.
  const std::string body = remove_unicode_space(rest.substr(0, rest.size() - kEnd.size()));
  if (body.size() > kMaxSshString) return kind(SigError::Kind::kArmor);
  const auto blob = base64_decode_trimmed(body);
  if (!blob) return kind(SigError::Kind::kArmor);

  // The spans read below point into `blob`, which ends with this function; the returned signature
  // therefore holds copies.
  ByteReader in(*blob);
  ByteSpan magic;
  if (!in.read_span(kMagic.size(), magic)) return format("short bytes");
  if (as_chars(magic) != kMagic) return format("magic");
  uint32_t version;
  if (!in.read_u32_be(version)) return format("short u32");
  if (version != 1) return format("version");
  SigError err;
  ByteSpan key_blob, ns, reserved, hash, sig;
  if (!read_ssh_string(in, key_blob, err)) return err;
  // The key is a structure nested in its own string, so it must fill that string exactly.
  auto key = ssh_key_blob_parse(key_blob);
  if (!key) return key.error();
  if (!read_ssh_string(in, ns, err)) return err;
  if (!utf8_valid(as_chars(ns))) return format("namespace");
  if (!read_ssh_string(in, reserved, err)) return err;
  if (!read_ssh_string(in, hash, err)) return err;
  if (!utf8_valid(as_chars(hash))) return format("hash");
  if (!read_ssh_string(in, sig, err)) return err;
  if (!in.empty()) return format("trailing bytes");
  return SshSignature{std::move(*key), std::string(as_chars(ns)), Bytes(reserved.begin(), reserved.end()),
                      std::string(as_chars(hash)), Bytes(sig.begin(), sig.end())};
}

// The message enters only as a digest, while the namespace and the hash name are part of the
// signed bytes, so changing either breaks the signature. With namespace `file`, nothing reserved
// and sha256 the result has 6 + 8 + 4 + 10 + 36 = 64 bytes.
Result<Bytes, SigError> sshsig_signed_data(std::string_view name_space, ByteSpan reserved,
                                           std::string_view hash_algorithm, ByteSpan message) {
  Bytes digest;
  if (hash_algorithm == "sha256") {
    digest = sha256(message);
  } else if (hash_algorithm == "sha512") {
    digest.resize(crypto_hash_sha512_BYTES);
    crypto_hash_sha512(digest.data(), message.data(), message.size());
  } else {
    return format("hash algorithm");
  }
  Bytes out;
  ByteWriter w(out);
  w.write(as_bytes(kMagic));
  write_ssh_string(w, as_bytes(name_space));
  write_ssh_string(w, reserved);
  write_ssh_string(w, as_bytes(hash_algorithm));
  write_ssh_string(w, digest);
  return out;
}

// Fixed layout without length prefixes: 32 bytes of application hash, 1 of flags, 4 of big-endian
// counter and 32 of data hash, 69 in all.
Bytes sk_signed_data(ByteSpan application, uint8_t flags, uint32_t counter, ByteSpan signed_data) {
  Bytes out;
  ByteWriter w(out);
  w.write(sha256(application));
  w.write_u8(flags);
  w.write_u32_be(counter);
  w.write(sha256(signed_data));
  return out;
}

Result<SigCheck, SigError> sshsig_verify(std::string_view armored, ByteSpan message, std::string_view name_space,
                                         const SshPublicKey& trusted) {
  // Has to come before the other libsodium calls made here.
  sodium_ready();
  auto parsed = sshsig_armor_parse(armored);
  if (!parsed) return parsed.error();
  const SshSignature& sig = *parsed;
  // The blob includes key type and application, so past this line the key inside the signature is
  // the trusted one and can be used below.
  if (sig.public_key.blob != trusted.blob) return kind(SigError::Kind::kWrongKey);
  // Keeps a signature made with the same key for another purpose from being accepted.
  if (sig.name_space != name_space) return kind(SigError::Kind::kNamespace);
  // OpenSSH signs over an empty reserved field and skips the blob's: a
  // signature made over anything else must fail here as it fails there.
  auto signed_data = sshsig_signed_data(sig.name_space, {}, sig.hash_algorithm, message);
  if (!signed_data) return signed_data.error();

  ByteReader in(sig.signature);
  SigError err;
  ByteSpan sig_type, sig_bytes;
  if (!read_ssh_string(in, sig_type, err)) return err;
  if (!utf8_valid(as_chars(sig_type))) return format("sig type");
  if (as_chars(sig_type) != sig.public_key.key_type) return format("sig/key type mismatch");
  if (!read_ssh_string(in, sig_bytes, err)) return err;
  // The verify call takes a bare pointer and reads 64 bytes from it, so the length must be settled
  // here.
  if (sig_bytes.size() != crypto_sign_ed25519_BYTES) return format("sig length");
  // A key that is not a valid point of the main group is refused here; libsodium
  // offers no plain "decodes to a point" test.
  if (crypto_core_ed25519_is_valid_point(sig.public_key.key.data()) != 1) return format("ed25519 key");

  if (sig.public_key.key_type == kEd25519KeyType) {
    if (!in.empty()) return format("trailing sig bytes");
    if (crypto_sign_ed25519_verify_detached(sig_bytes.data(), signed_data->data(), signed_data->size(),
                                            sig.public_key.key.data()) != 0) {
      return kind(SigError::Kind::kBadSignature);
    }
    return SigCheck{};
  }
  // In the security-key form the flags and the counter follow the signature string as bare values.
  // Both are signed, so a changed value makes the verification below fail.
  uint8_t flags;
  uint32_t counter;
  if (!in.read_u8(flags)) return format("short u8");
  if (!in.read_u32_be(counter)) return format("short u32");
  if (!in.empty()) return format("trailing sig bytes");
  const Bytes sk_data = sk_signed_data(sig.public_key.application, flags, counter, *signed_data);
  if (crypto_sign_ed25519_verify_detached(sig_bytes.data(), sk_data.data(), sk_data.size(),
                                          sig.public_key.key.data()) != 0) {
    return kind(SigError::Kind::kBadSignature);
  }
  // Bit 0 says that the user touched the key: 0x05 passes, 0x04 gives kNoTouch. It is read after
  // the verification, when the flags are known to come from the key.
  if (!(flags & 0x01)) return kind(SigError::Kind::kNoTouch);
  // The counter is handed to the caller and not compared with an earlier one here.
  return SigCheck{counter, flags};
}

}  // namespace hv::update
