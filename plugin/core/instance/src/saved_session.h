// The plug-in's own part of its state chunk, after the kit's parameter
// block: a version (3), the session id as a length-prefixed text and the
// in-session flag, each integer a signed 32-bit little-endian value.
// Versions 1 and 2 are read too; a text is cut at its first zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/plugin_kit/chunk.h"

namespace hv::plugin {

inline constexpr int32_t kSavedSessionVersion = 3;

struct SavedSession {
  bool known = false;  // a version this plug-in reads; otherwise nothing followed it
  std::string sessionId;
  int32_t inSession = 0;
  bool operator==(const SavedSession&) const = default;
};

void appendSavedSession(kit::Chunk& chunk, std::string_view sessionId, bool inSession);
// Reads the part at `pos` into `out`: the position after it; after the
// version alone for an unknown version; -1 when a field, or the bytes a
// length declares, run past the end (then `out` is unchanged).
int readSavedSession(const kit::Chunk& chunk, int pos, SavedSession& out);

}  // namespace hv::plugin
