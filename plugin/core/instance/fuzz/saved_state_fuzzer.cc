// A project's state chunk as a host hands it back: the parameter block, then
// the plug-in's own part. Nothing may crash; an accepted version-3 part
// re-encodes to the bytes read (a length that says more than the text up to
// its first zero byte aside), and restored parameters stay in their ranges.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "plugin/core/instance/halvern_session.h"
#include "plugin/core/instance/src/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv;
  using namespace hv::plugin;
  const kit::Chunk chunk(std::span<const uint8_t>(data, size));
  std::vector<kit::Param> params = sessionParams(false);
  int pos = kit::unserialize_params(params, chunk, 0);
  for (const kit::Param& p : params) {
    if (p.value() < p.spec().min || p.value() > p.spec().max) __builtin_trap();
  }
  if (pos < 0) pos = 0;
  SavedSession saved;
  const int end = readSavedSession(chunk, pos, saved);
  if (end < -1 || end > static_cast<int>(size)) __builtin_trap();
  if (end > 0 && saved.known && data[pos] == 3 && data[pos + 1] == 0 && data[pos + 2] == 0 && data[pos + 3] == 0 &&
      (saved.inSession == 0 || saved.inSession == 1)) {
    kit::Chunk again;
    appendSavedSession(again, saved.sessionId, saved.inSession == 1);
    int32_t declared = 0;
    (void)chunk.get_i32(pos + 4, declared);
    if (declared == static_cast<int32_t>(saved.sessionId.size()) &&
        (again.size() != static_cast<size_t>(end - pos) ||
         !std::equal(again.bytes().begin(), again.bytes().end(), data + pos))) {
      __builtin_trap();
    }
  }
  return 0;
}
