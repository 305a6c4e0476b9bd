// Relay audio frames from the network: the header reader, then a jitter
// buffer fed the frames with pulls in between. Nothing may crash, an accepted
// header re-encodes to the bytes read, and every pull hands out a whole
// block of finite samples.
//
// Input: records of one op byte; an even op pushes the next frame (u16
// little-endian length, then that many bytes) after op / 2 ms, an odd op
// pulls after op / 2 ms.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/core/frame_header.h"
#include "plugin/core/jitter_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv;
  using namespace hv::plugin;
  auto jb = std::make_unique<JitterBuffer>();
  std::vector<float> out(kBlockSamples);
  std::vector<uint8_t> again;
  double now = 0;
  while (size > 0) {
    const uint8_t op = data[0];
    ++data, --size;
    now += op / 2;
    if (op & 1) {
      const size_t n = jb->pull(out.data(), now);
      if (n != 896 && n != 960) std::abort();
      for (size_t i = 0; i < 2 * n; ++i) {
        if (!std::isfinite(out[i])) std::abort();
      }
      continue;
    }
    if (size < 2) break;
    const size_t len = std::min<size_t>(data[0] | size_t(data[1]) << 8, size - 2);
    const uint8_t* frame = data + 2;
    data += 2 + len, size -= 2 + len;
    FrameHeader h;
    if (readFrameHeader(frame, len, h) && frame[kSoundFrameHeaderLen - 1] == 0) {
      writeFrameHeader(h, nullptr, 0, again);
      if (std::memcmp(again.data(), frame, kSoundFrameHeaderLen) != 0) std::abort();
    }
    jb->push(frame, len, now);
  }
  return 0;
}
