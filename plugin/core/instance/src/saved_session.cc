/*
 * Writes and reads the session part of the plug-in's saved state. Writing uses the newest layout;
 * reading walks the chunk field by field, passing the position along and turning it to -1 at the
 * first field that does not fit. Both cut the id at its first zero byte.
 */
#include "plugin/core/instance/src/saved_session.h"

#include <cstring>
#include <string>

namespace hv::plugin {
namespace {

std::string_view upToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// A 4-byte length and that many bytes; -1 when either runs past the end.
int readText(const kit::Chunk& chunk, int pos, std::string& out) {
  // The length comes from the file: zero or a negative number means an empty text, and the fit is
  // checked before memory is reserved for it.
  int32_t len = 0;
  pos = chunk.get_i32(pos, len);
  if (pos < 0) return -1;
  if (len <= 0) {
    out.clear();
    return pos;
  }
  if (!chunk.fits(pos, len)) return -1;
  std::string text(static_cast<size_t>(len), '\0');
  pos = chunk.get_bytes(pos, text.data(), len);
  if (pos < 0) return -1;
  // The cut shortens the result alone; the position still moves past the full declared length, so
  // the next field is found.
  out.assign(upToZero(text));
  return pos;
}

}  // namespace

void appendSavedSession(kit::Chunk& chunk, std::string_view sessionId, bool inSession) {
  // Cut first, so that the length written below matches the bytes: a 22-character id takes 4 + 4 +
  // 22 + 4 = 34 bytes, an empty one 12.
  const std::string_view id = upToZero(sessionId);
  chunk.put_i32(kSavedSessionVersion);
  chunk.put_i32(static_cast<int32_t>(id.size()));
  chunk.put_bytes(id.data(), id.size());
  chunk.put_i32(inSession ? 1 : 0);
}

int readSavedSession(const kit::Chunk& chunk, int pos, SavedSession& out) {
  int32_t version = 0;
  pos = chunk.get_i32(pos, version);
  if (pos < 0) return -1;
  if (version < 1 || version > 3) {
    out = SavedSession{};
    return pos;
  }
  // Fields go into a local, which is moved to the caller's object only after the last one was
  // read.
  SavedSession read{.known = true};
  std::string ignored;
  // Version 1 holds a text that is skipped and the flag, version 2 that text, the id and the flag,
  // version 3 the id and the flag.
  if (version <= 2) pos = readText(chunk, pos, ignored);
  if (version >= 2 && pos >= 0) pos = readText(chunk, pos, read.sessionId);
  if (pos >= 0) pos = chunk.get_i32(pos, read.inSession);
  if (pos < 0) return -1;
  out = std::move(read);
  return pos;
}

}  // namespace hv::plugin
