/*
 * Verifies a signed pack manifest and, as a separate step, the files it lists.
 * pack_manifest_verify checks the signature over the raw bytes before it parses any JSON, then
 * goes through pack name, rollback, app version, the single files and the total size, and the
 * first check that fails decides the error. pack_files_check joins the manifest's paths to a
 * folder without testing them again, so it needs a manifest that has passed pack_manifest_verify.
 */
#include "desktop/update/pack_manifest.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/encoding.h"
#include "desktop/update/build_settings.h"
#include "desktop/update/src/json_record.h"
#include "base/unicode_space.h"

namespace hv::update {
namespace {

// 2 GiB for the sum of all file sizes; a total of exactly this value still passes.
constexpr uint64_t kMaxPackBytes = 2147483648ull;

// A text in double quotes with backslash escapes for quotes, backslashes and controls.
std::string quoted(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up are not taken for control characters, so UTF-8 text
  // passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Upper-case digits are refused. pack_files_check compares digests as text, so the spelling
// matters.
bool lower_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool pack_name_ok(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

UpdateError error(UpdateError::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

}  // namespace

std::string update_error_text(const UpdateError& e) {
  switch (e.kind) {
    case UpdateError::Kind::kNotConfigured: return "NotConfigured";
    case UpdateError::Kind::kSignature: return "Signature(" + quoted(e.text) + ")";
    case UpdateError::Kind::kFormat: return "Format(" + quoted(e.text) + ")";
    case UpdateError::Kind::kRollback:
      return "Rollback { have: " + std::to_string(e.have) + ", offered: " + std::to_string(e.offered) + " }";
    case UpdateError::Kind::kNeedsNewerApp: return "NeedsNewerApp(" + quoted(e.text) + ")";
    case UpdateError::Kind::kBadFile: return "BadFile(" + quoted(e.text) + ")";
  }
  return "NotConfigured";
}

// An empty line, an unreadable key and a key of another type all give nullopt, which
// pack_manifest_verify reports as kNotConfigured. As only security keys pass, pack signatures
// carry a flags byte and a counter, and sshsig_verify asks for a touch.
std::optional<SshPublicKey> security_key_from_setting(std::string_view line) {
  line = trim_unicode_space(line);
  if (line.empty()) return std::nullopt;
  auto key = ssh_pubkey_parse(line);
  if (!key || key->key_type != kSkEd25519KeyType) return std::nullopt;
  return std::move(*key);
}

std::optional<SshPublicKey> pack_trust_key() { return security_key_from_setting(pack_trust_key_setting()); }

// Accepts relative paths with forward slashes only, so that joining one to a folder cannot lead
// out of it by name. `models/a.onnx` passes; `/a.txt`, `../a.txt`, `a//b.txt` and `c:a.txt` do
// not.
bool pack_path_ok(std::string_view path) {
  if (path.empty() || path.size() > 200 || path[0] == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // An empty part comes from a doubled or a trailing slash.
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_'))
        return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The search covers the whole path, yet a dot in a folder name cannot stand in for an extension:
  // `a.txt/b` yields `txt/b`, which is not on the list.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot + 1);
  return ext == "onnx" || ext == "json" || ext == "txt" || ext == "spm";
}

Result<PackManifest, std::string> pack_from_json(ByteSpan bytes) {
  const std::string_view text = as_chars(bytes);
  JsonFault fault;
  // Reads `fault` when called, so the fault has to be filled in before.
  auto fail = [&] { return Unexpected(json_fault_text(text, fault)); };
  auto root = json_read(text);
  if (!root) return Unexpected(root.error().text());
  if (root->kind != JsonValue::Kind::kObject) {
    fault = {std::string("invalid type: ") + root->kind_name() + ", expected struct PackManifest", root->end_offset};
    return fail();
  }
  PackManifest m;
  JsonRecord rec(*root, fault);
  // The members are read in this order and the first bad one ends the chain, so the error names
  // that one.
  if (!rec.string("pack", m.pack) || !rec.u32("version", m.version) || !rec.string("min_app", m.min_app) ||
      !rec.string("licences_text", m.licences_text, /*required=*/false))
    return fail();
  const JsonValue* files = rec.member("files", true);
  if (!files) return fail();
  if (files->kind != JsonValue::Kind::kArray) {
    // `rec` holds a reference to the same `fault`, which the local fail() then turns into text
    // with line and column.
    rec.fail(std::string("invalid type: ") + files->kind_name() + ", expected a sequence for `files`");
    return fail();
  }
  for (const JsonValue& item : files->items) {
    if (item.kind != JsonValue::Kind::kObject) {
      fault = {std::string("invalid type: ") + item.kind_name() + ", expected struct PackFile", item.end_offset};
      return fail();
    }
    PackFile f;
    // A reader for each item, sharing the outer `fault`, so errors inside a file entry are
    // reported the same way.
    JsonRecord frec(item, fault);
    if (!frec.string("path", f.path) || !frec.string("sha256", f.sha256) || !frec.u64("size", f.size) ||
        !frec.string("licence", f.licence))
      return fail();
    m.files.push_back(std::move(f));
  }
  return m;
}

Result<PackManifest, UpdateError> pack_manifest_verify(ByteSpan manifest, std::string_view signature,
                                                       const std::optional<SshPublicKey>& key, uint32_t have,
                                                       const Version& app_version) {
  if (!key) return error(UpdateError::Kind::kNotConfigured);
  // The signature covers the exact bytes received, so nothing from the manifest is interpreted
  // until it holds.
  if (auto check = sshsig_verify(signature, manifest, pack_namespace(), *key); !check)
    return error(UpdateError::Kind::kSignature, sig_error_text(check.error()));
  auto parsed = pack_from_json(manifest);
  if (!parsed) return error(UpdateError::Kind::kFormat, parsed.error());
  PackManifest& m = *parsed;
  if (!pack_name_ok(m.pack)) return error(UpdateError::Kind::kFormat, "pack name");
  // An equal version is refused as well: with 5 in place, an offer of 5 or 4 is a rollback and 6
  // goes on.
  if (m.version <= have) {
    UpdateError e = error(UpdateError::Kind::kRollback);
    e.have = have;
    e.offered = m.version;
    return e;
  }
  const auto min_app = version_parse(m.min_app);
  if (!min_app) return error(UpdateError::Kind::kFormat, "min_app");
  if (*min_app > app_version) return error(UpdateError::Kind::kNeedsNewerApp, m.min_app);
  std::unordered_set<std::string> seen;
  uint64_t total = 0;
  for (const PackFile& f : m.files) {
    // insert reports false for a path already seen, so a duplicate entry is a bad file, just like
    // an empty one.
    if (!pack_path_ok(f.path) || !seen.insert(f.path).second || !lower_hex64(f.sha256) || f.size == 0)
      return error(UpdateError::Kind::kBadFile, f.path);
    // The sum sticks at the maximum instead of wrapping round. Wrapped, two huge sizes could add
    // up to a small total and slip under the limit below.
    total = f.size > UINT64_MAX - total ? UINT64_MAX : total + f.size;
  }
  if (m.files.empty() || total > kMaxPackBytes) return error(UpdateError::Kind::kFormat, "size");
  return std::move(m);
}

// Hashes the file in pieces of up to 1 MiB, so memory use does not grow with the file. The size
// returned is the number of bytes hashed, not a separate stat, so digest and size describe the
// same read.
Result<FileDigest, std::string> pack_file_sha256(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(std::string(std::strerror(errno)));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  Bytes buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      return Unexpected(why);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return FileDigest{hex_encode(digest), total};
}

Status<UpdateError> pack_files_check(const std::filesystem::path& folder, const PackManifest& manifest) {
  for (const PackFile& f : manifest.files) {
    auto digest = pack_file_sha256(folder / f.path);
    // A file that cannot be read gives the same error as one with the wrong content. The first
    // mismatch ends the check and is named by its manifest path.
    if (!digest || digest->sha256 != f.sha256 || digest->size != f.size) return error(UpdateError::Kind::kBadFile, f.path);
  }
  return {};
}

}  // namespace hv::update
