/*
 * Decides whether an update list, a file it names or an installer may be accepted. The list's
 * signature is checked over its raw bytes before they are parsed; then come field checks, expiry,
 * revocation and the version floor. A downloaded file is compared with its list entry by size and
 * hash and needs its own signature. Installers are judged apart from the list, by signature, by
 * the version in their name and by a floor.
 */
#include "desktop/update/update_list.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "base/encoding.h"
#include "desktop/update/build_settings.h"
#include "desktop/update/pack_manifest.h"
#include "desktop/update/src/json_record.h"

namespace hv::update {
namespace {

constexpr const char* kStale = " - could not verify that you have the latest version";
// 2 GiB, inclusive: file_entry_ok accepts a file of exactly this size.
constexpr uint64_t kMaxListedFileBytes = 2147483648ull;

UpdateCheckError check_error(UpdateCheckError::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

// Reads an optional FileRef member (absent or null give none).
bool read_file_ref(JsonRecord& rec, std::string_view key, std::optional<FileRef>& out, JsonFault& fault) {
  // True with out empty means there is no such file, which is allowed; false means the member is
  // malformed and the fault is set. Callers must not read an empty out as an error.
  const JsonValue* n = rec.member(key, false);
  if (!n || n->kind == JsonValue::Kind::kNull) return true;
  if (n->kind != JsonValue::Kind::kObject) {
    fault = {std::string("invalid type: ") + n->kind_name() + ", expected struct FileRef", n->end_offset};
    return false;
  }
  FileRef f;
  JsonRecord frec(*n, fault);
  if (!frec.string("file", f.file) || !frec.string("sha256", f.sha256) || !frec.u64("size", f.size)) return false;
  out = std::move(f);
  return true;
}

// Requires an object node for a struct, with its type name for the message.
bool expect_object(const JsonValue* n, const char* name, JsonFault& fault) {
  // The node must not be null, so callers test the pointer first.
  if (n->kind == JsonValue::Kind::kObject) return true;
  fault = {std::string("invalid type: ") + n->kind_name() + ", expected struct " + name, n->end_offset};
  return false;
}

Result<Manifest, std::string> manifest_from_json(std::string_view text) {
  JsonFault fault;
  // Captures by reference, so it formats whatever fault was set last. A syntax error from
  // json_read carries its own text and does not pass through here.
  auto fail = [&] { return Unexpected(json_fault_text(text, fault)); };
  auto root = json_read(text);
  if (!root) return Unexpected(root.error().text());
  if (!expect_object(&*root, "Manifest", fault)) return fail();
  Manifest m;
  JsonRecord rec(*root, fault);
  if (!rec.string("product", m.product) || !rec.string("version", m.version) ||
      !rec.string("published", m.published, false) || !rec.string("notes", m.notes, false) ||
      !rec.string("expires", m.expires, false) || !rec.string_array("revoked", m.revoked, false))
    return fail();
  // The app object itself is required, but either platform inside it may be absent or null.
  const JsonValue* app = rec.member("app", true);
  if (!app || !expect_object(app, "Platforms", fault)) return fail();
  JsonRecord arec(*app, fault);
  if (!read_file_ref(arec, "mac", m.app.mac, fault) || !read_file_ref(arec, "win", m.app.win, fault)) return fail();
  if (const JsonValue* plugin = rec.member("plugin", false); plugin && plugin->kind != JsonValue::Kind::kNull) {
    if (!expect_object(plugin, "PluginRel", fault)) return fail();
    PluginRel p;
    JsonRecord prec(*plugin, fault);
    if (!prec.string("version", p.version) || !read_file_ref(prec, "mac", p.mac, fault) ||
        !read_file_ref(prec, "win", p.win, fault))
      return fail();
    m.plugin = std::move(p);
  }
  return m;
}

// Accepts a plain file name of 1 to 120 characters. Path separators are outside the allowed set
// and a leading dot is refused, so ".." cannot pass. The hash must be 64 hex digits, the 32 bytes
// of a SHA-256, in either case.
bool file_entry_ok(const FileRef& f) {
  if (f.file.empty() || f.file.size() > 120 || f.file[0] == '.') return false;
  for (char c : f.file)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  if (f.sha256.size() != 64) return false;
  for (char c : f.sha256)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return f.size >= 1 && f.size <= kMaxListedFileBytes;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Lengths are compared first because std::equal reads b for the full length of a.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Days from 1970-01-01 of a proleptic Gregorian civil date (days past the
// month's end roll over).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Counts the year from March so that the leap day comes last. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string update_check_error_text(const UpdateCheckError& e) {
  switch (e.kind) {
    case UpdateCheckError::Kind::kNotConfigured: return "updates are not configured in this build";
    case UpdateCheckError::Kind::kSignature: return "update signature invalid: " + sig_error_text(e.sig);
    case UpdateCheckError::Kind::kFormat: return "update manifest invalid: " + e.text;
    case UpdateCheckError::Kind::kRefused: return "refused: " + e.text + " is not newer than " + e.floor;
    case UpdateCheckError::Kind::kBadFile: return "downloaded file does not match: " + e.text;
    case UpdateCheckError::Kind::kExpired:
      // An empty text marks a list without an expiry date, as set by update_list_verify; otherwise
      // the text is the date that has passed.
      if (e.text.empty()) return std::string("the update list has no expiry date (outdated format)") + kStale;
      return "the update list expired on " + e.text + kStale;
  }
  return {};
}

std::optional<SshPublicKey> update_trust_key() { return security_key_from_setting(update_trust_key_setting()); }

std::optional<int64_t> expiry_parse(std::string_view t) {
  // The length is tested first, which makes the fixed indexes valid. The one accepted form is like
  // 2030-01-31T23:59:00Z, in UTC, with no fractions or offsets.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t len, int64_t& out) {
    out = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int64_t y, mo, d, h, mi, s;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
    return std::nullopt;
  // Second 60 is allowed for leap seconds and counts as the start of the next minute. The day is
  // not matched to the month: 2025-02-31 passes and counts as 3 March.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// Returns the list when all checks pass, even if it offers nothing new; newer is set just when the
// offered version is above the floor. The order of checks decides which error is reported when
// several apply.
Result<VerifiedUpdateList, UpdateCheckError> update_list_verify(ByteSpan list, std::string_view signature,
                                                                const std::optional<SshPublicKey>& key,
                                                                const Version& floor, int64_t now) {
  using K = UpdateCheckError::Kind;
  if (!key) return check_error(K::kNotConfigured);
  if (auto sig = sshsig_verify(signature, list, update_namespace(), *key); !sig) {
    UpdateCheckError e = check_error(K::kSignature);
    e.sig = sig.error();
    return e;
  }
  auto parsed = manifest_from_json(as_chars(list));
  if (!parsed) return check_error(K::kFormat, parsed.error());
  Manifest& m = *parsed;
  if (m.product != "halvern-session") return check_error(K::kFormat, "wrong product");
  const auto offered = version_parse(m.version);
  if (!offered) return check_error(K::kFormat, "version");
  // Without a plugin its two slots are null, so the loop tests the pointer and then the optional.
  // The pointers refer into m, which must not be moved before the loop is done.
  const std::optional<FileRef>* entries[] = {&m.app.mac, &m.app.win, m.plugin ? &m.plugin->mac : nullptr,
                                             m.plugin ? &m.plugin->win : nullptr};
  for (const auto* entry : entries)
    if (entry && *entry && !file_entry_ok(**entry)) return check_error(K::kFormat, "file entry " + (*entry)->file);
  if (m.plugin && !version_parse(m.plugin->version)) return check_error(K::kFormat, "plugin version");
  if (m.revoked.size() > 256) return check_error(K::kFormat, "revoked");
  std::vector<Version> revoked;
  for (const auto& r : m.revoked) {
    const auto v = version_parse(r);
    if (!v) return check_error(K::kFormat, "revoked");
    revoked.push_back(*v);
  }
  // A missing date counts as expired, while a date that does not parse is a format error.
  if (m.expires.empty()) return check_error(K::kExpired);
  const auto expiry = expiry_parse(m.expires);
  if (!expiry) return check_error(K::kFormat, "expires");
  // The list stays usable for one day past its date: now equal to expiry + 86400 still passes, one
  // second more does not.
  if (now > *expiry + 86400) return check_error(K::kExpired, m.expires);
  if (std::find(revoked.begin(), revoked.end(), *offered) != revoked.end())
    return check_error(K::kFormat, "the offered version is revoked");
  // With a floor of 1.4.0, an offer of 1.3.0 is refused here, 1.4.0 passes with newer left empty,
  // and 1.5.0 is set as newer.
  if (*offered < floor) {
    UpdateCheckError e = check_error(K::kRefused, version_text(*offered));
    e.floor = version_text(floor);
    return e;
  }
  std::optional<Version> newer;
  if (*offered > floor) newer = *offered;
  return VerifiedUpdateList{std::move(m), newer};
}

Status<UpdateCheckError> update_file_verify(ByteSpan bytes, const FileRef& entry, std::string_view signature,
                                            const SshPublicKey& key) {
  using K = UpdateCheckError::Kind;
  // The cheap size comparison runs before any hashing. All three checks must pass; a matching hash
  // does not replace the file's signature.
  if (bytes.size() != entry.size)
    return check_error(K::kBadFile, "size " + std::to_string(bytes.size()) + " != " + std::to_string(entry.size));
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // Ignores case because file_entry_ok lets uppercase digits through.
  if (!ascii_iequal(hex_encode(digest), entry.sha256)) return check_error(K::kBadFile, "sha256");
  if (auto sig = sshsig_verify(signature, bytes, update_namespace(), key); !sig) {
    UpdateCheckError e = check_error(K::kSignature);
    e.sig = sig.error();
    return e;
  }
  return {};
}

// Uses the key built into the program; the overload below takes the key as an argument, and
// without one it refuses the installer.
Status<std::string> update_installer_verify(ByteSpan installer, std::string_view signature) {
  return update_installer_verify(installer, signature, update_trust_key());
}

Status<std::string> update_installer_verify(ByteSpan installer, std::string_view signature,
                                            const std::optional<SshPublicKey>& key) {
  if (!key) return std::string("updates are not set up in this build");
  if (auto sig = sshsig_verify(signature, installer, update_namespace(), *key); !sig)
    return "installer signature: " + sig_error_text(sig.error());
  return {};
}

// The character set is narrower than for listed files: an underscore is refused here.
std::optional<Version> installer_name_version(std::string_view name) {
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return std::nullopt;
  auto between = [&](std::string_view prefix, std::string_view suffix, size_t min_len) -> std::optional<Version> {
    // min_len is the combined length of prefix and suffix, 21 + 4 = 25 and 15 + 4 = 19. It keeps
    // them from overlapping in a short name, which would make the length below wrap around.
    if (name.size() < min_len || !name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // A version text is plain ASCII here, so the trimming of version_parse cannot apply.
    return version_parse(middle);
  };
  if (auto v = between("HalvernSession-Setup-", ".exe", 25)) return v;
  return between("HalvernSession-", ".pkg", 19);
}

bool installer_name_check(std::string_view name) { return installer_name_version(name).has_value(); }

// The floor is the higher of the two versions given. With 1.2.0 and 1.4.0 an installer of 1.3.0 is
// refused and 1.4.0 passes; with neither given, any version passes.
Status<std::string> installer_floor_check(const Version& installer, const std::optional<Version>& a,
                                          const std::optional<Version>& b) {
  std::optional<Version> floor = a;
  if (b && (!floor || *b > *floor)) floor = b;
  if (floor && installer < *floor)
    return "refused: Setup " + version_text(installer) + " is older than " + version_text(*floor);
  return {};
}

}  // namespace hv::update
