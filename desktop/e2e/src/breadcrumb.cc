/*
 * Keeps a small JSON note on disk holding a session id, two numbers and a short digest of a
 * handshake. Writing replaces the previous note, and reading deletes it before parsing, so a note
 * is offered at most once. Losing it is tolerated: write errors are not reported, and a damaged
 * note reads as none.
 */
#include "desktop/e2e/breadcrumb.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "base/check.h"
#include "base/e2e_labels.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "desktop/e2e/signed_object.h"
#include "desktop/e2e/src/digest16.h"
#include "desktop/e2e/src/json_fields.h"

namespace hv::e2e {
namespace {

// Any file larger than this is refused unread; a breadcrumb is far smaller.
constexpr size_t kReadLimit = 4096;

}  // namespace

void breadcrumb_clear(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

Digest16 handshake_digest(ByteSpan handshake) {
  return sha256_16({as_bytes(e2e_labels::kHandshakeDigestLabel), handshake});
}

std::optional<Breadcrumb> breadcrumb_read(const std::filesystem::path& path) {
  auto text = read_file(path, kReadLimit);
  // Only a missing file returns here. Other read errors, such as an oversized file, go on to the
  // removal below.
  if (!text && text.error() == "not found") return std::nullopt;
  // Removed before parsing, so a malformed note can't be met again at the next read.
  breadcrumb_clear(path);
  if (!text || text->size() > kBreadcrumbMaxLen) return std::nullopt;
  auto doc = json_read(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Breadcrumb b;
  std::string h;
  uint64_t s = 0;
  using json_fields::get;
  if (!get(doc->find("sid"), b.sid) || !get(doc->find("e"), b.e) || !get(doc->find("s"), s) ||
      !get(doc->find("h"), h)) {
    return std::nullopt;
  }
  auto digest = base64url_decode_16(h);
  if (!digest) return std::nullopt;
  b.s = static_cast<uint32_t>(s);
  b.h = *digest;
  return b;
}

void breadcrumb_write(const std::filesystem::path& path, std::string_view sid, uint64_t e, uint32_t s,
                      ByteSpan handshake) {
  nlohmann::ordered_json j;
  j["sid"] = sid;
  j["e"] = e;
  j["s"] = s;
  j["h"] = base64url_encode(handshake_digest(handshake));
  const std::string text = json_compact(j);
  // The mode applies when the file is created and limits it to its owner; an existing file is
  // emptied first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Stopping early leaves JSON cut off before its closing brace, which the reader rejects.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace hv::e2e
