/*
 * Decides whether a pack file may be opened as a model: a rule on the path's text, a streamed
 * SHA-256 of the content, and a comparison with the manifest that joins the two.
 */
#include "voice-translate/src/model_files.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/encoding.h"

namespace hv::vt {

bool is_pack_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty pieces cover doubled and trailing slashes: "asr//x" and "asr/" both fail here, as does
    // "asr/../x" at its second piece.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string sha256_file(const std::string& full_path) {
  // Paths are bytes on this platform, so non-ASCII names open unchanged.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(full_path.c_str(), "rb"), &std::fclose);
  if (!file) return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  constexpr size_t kBlockLen = 1 << 20;
  std::vector<unsigned char> block(kBlockLen);
  while (true) {
    size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got > 0 && EVP_DigestUpdate(ctx.get(), block.data(), got) != 1) return {};
    // A short block means either the end or a read error, and only ferror tells them apart.
    // Without it, a half-read file would yield the digest of its first part.
    if (got < block.size()) {
      if (std::ferror(file.get())) return {};
      break;
    }
  }
  unsigned char digest[32];
  unsigned int digest_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1 || digest_len != sizeof(digest)) return {};
  return hex_encode(ByteSpan(digest, sizeof(digest)));
}

FileCheck check_model_file(const LoadManifest& manifest, const std::string& pack, const std::string& relative) {
  auto it = manifest.find(relative);
  if (it == manifest.end()) return FileCheck::kMissing;
  // An unreadable file gives the empty text, which cannot equal a listed digest because
  // read_manifest accepts only 64 characters.
  if (sha256_file(pack + "/" + relative) != it->second) return FileCheck::kChecksum;
  return FileCheck::kOk;
}

}  // namespace hv::vt
