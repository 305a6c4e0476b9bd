/*
 * Keeps the device token record in the credential store and derives the account key and this
 * computer's display name. Loading tries the current entry first and falls back to the older
 * target, whose UTF-16LE text is converted, written to the current entry and only then removed.
 * Storing and deleting clear the older target too, because a stale token left there could come
 * back through that fallback.
 */
#include "desktop/shell/device_token.h"

#include <openssl/sha.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::shell {
namespace {

constexpr const char* kTarget = "HalvernSession";

std::string_view as_text(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// UTF-16LE code units to UTF-8; none for an odd length or a lone surrogate.
std::optional<std::string> utf16le_to_utf8(ByteSpan bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  // One code unit gives at most three bytes of UTF-8 and four are reserved for it, so the string
  // does not grow on the way and leave copies of the token in freed memory that wipe() can't
  // reach.
  out.reserve(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = static_cast<char32_t>(bytes[i] | (bytes[i + 1] << 8));
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = static_cast<char32_t>(bytes[i + 2] | (bytes[i + 3] << 8));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    utf8_append(out, u);
  }
  return out;
}

void wipe(std::string& s) {
  if (!s.empty()) secure_wipe(s.data(), s.size());
}

// Turns invalid UTF-8 into an absent value, so host_display_name_from moves on to its next source.
std::optional<std::string> usable(std::optional<std::string> v) {
  if (v && !utf8_valid(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::string credential_target(std::string_view entry) {
  return std::string(kAppIdentifier) + ".app/" + std::string(entry);
}

std::optional<SecretBytes> cred_read(platform::CredentialStore& store, std::string_view entry) {
  return store.read(credential_target(entry));
}

bool cred_write(platform::CredentialStore& store, std::string_view entry, ByteSpan bytes) {
  const SecretBytes blob(bytes);
  return store.write(credential_target(entry), kCredentialUser, blob.span());
}

void cred_delete_device_token(platform::CredentialStore& store) {
  (void)store.remove(credential_target(kDeviceTokenEntry));
}

void device_token_store(platform::CredentialStore& store, const DeviceTokenRecord& record) {
  std::string text = device_token_stored_form(record);
  const bool ok = cred_write(store, kDeviceTokenEntry, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  wipe(text);
  // After a failed write the older target is left alone, as it may hold the only stored token.
  if (!ok) {
    log_warn(kTarget, "local-machine credential write failed");
    return;
  }
  (void)store.remove(kOldTokenTarget);
}

void device_token_delete(platform::CredentialStore& store) {
  cred_delete_device_token(store);
  (void)store.remove(kOldTokenTarget);
}

std::optional<DeviceTokenRecord> device_token_load(platform::CredentialStore& store) {
  if (std::optional<SecretBytes> local = cred_read(store, kDeviceTokenEntry)) {
    // An entry that exists but can't be read as a record ends the load here; the older target is
    // not tried.
    if (!utf8_valid(as_text(*local))) return std::nullopt;
    return device_token_parse(as_text(*local));
  }
  std::optional<SecretBytes> old = store.read(kOldTokenTarget);
  if (!old) return std::nullopt;
  std::optional<std::string> text = utf16le_to_utf8(old->span());
  if (!text) return std::nullopt;
  std::optional<DeviceTokenRecord> record = device_token_parse(*text);
  if (record) {
    // When this write fails the old credential stays and the record is still returned, so the next
    // load tries the move again.
    if (cred_write(store, kDeviceTokenEntry, ByteSpan(reinterpret_cast<const uint8_t*>(text->data()), text->size()))) {
      (void)store.remove(kOldTokenTarget);
      log_info(kTarget, "device token moved to a local-machine credential");
    }
  }
  wipe(*text);
  return record;
}

std::string account_key(const DeviceTokenRecord& record) {
  const std::string& source = record.h.empty() ? record.n : record.h;
  std::string lower;
  // The root locale keeps the key independent of the system language; Turkish rules, for one,
  // lower-case "I" differently.
  icu::UnicodeString::fromUTF8(source).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  const std::string input = "halvern-acct|" + lower;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(input.data()), input.size(), digest);
  // The first 8 bytes of the digest give a key of 16 hex digits.
  return hex_encode(ByteSpan(digest, 8));
}

std::string host_display_name_from(const std::optional<std::string>& computer_name,
                                   const std::optional<std::string>& host_name,
                                   const std::optional<std::string>& system_host_name) {
  // A name that is present but empty is still chosen over the later ones and ends up as
  // "Computer".
  const std::string source = computer_name ? *computer_name
                             : host_name   ? *host_name
                                           : system_host_name.value_or("");
  std::string out = service::strip_control_chars(source, 60);
  return out.empty() ? "Computer" : out;
}

std::string host_display_name() {
  std::optional<std::string> system;
  // The zeroed buffer and the byte held back keep the name terminated even when it is cut off.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0) system = std::string(buf);
  return host_display_name_from(usable(env_get("COMPUTERNAME")), usable(env_get("HOSTNAME")), usable(system));
}

}  // namespace hv::shell
