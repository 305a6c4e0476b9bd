// The crash breadcrumb "e2e-breadcrumb.json": written just before the room
// processes one handshake and deleted right after, so that a handshake that
// brought the program down is recognised, and refused, when the member next
// joins the same session. One compact JSON object {"sid","e","s","h"}; h is
// the handshake digest in base64url. File errors are ignored throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "desktop/e2e/src/sframe_keys.h"

namespace hv::e2e {

inline constexpr const char* kBreadcrumbFile = "e2e-breadcrumb.json";
inline constexpr size_t kBreadcrumbMaxLen = 512;

struct Breadcrumb {
  std::string sid;
  uint64_t e = 0;
  uint32_t s = 0;
  Digest16 h{};
  bool operator==(const Breadcrumb&) const = default;
};

// The first 16 bytes of SHA-256 over the digest label and the handshake.
Digest16 handshake_digest(ByteSpan handshake);

// Reads and deletes the file (whatever it holds); nothing for a missing,
// oversized or malformed file.
std::optional<Breadcrumb> breadcrumb_read(const std::filesystem::path& path);
// Writes the breadcrumb of one handshake as the whole file (created or truncated).
void breadcrumb_write(const std::filesystem::path& path, std::string_view sid, uint64_t e, uint32_t s,
                      ByteSpan handshake);
// Deletes the file, if any.
void breadcrumb_clear(const std::filesystem::path& path);

}  // namespace hv::e2e
