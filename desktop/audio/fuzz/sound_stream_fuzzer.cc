// Feeds a stream of received SoundFrames to a jitter buffer: per record a u16
// length, the frame, a u8 arrival gap in ms and a u8 count of pulls. The
// first byte picks the fast or steady rules. Nothing may crash, a block is
// 896 or 960 frames, and the audio stays finite and bounded.
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/byte_reader.h"
#include "desktop/audio/jitter_buffer.h"

using namespace hv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(ByteSpan(data, size));
  uint8_t mode = 0;
  if (!in.read_u8(mode)) return 0;
  auto jb = audio::jitter_buffer_new();
  jitter_buffer_set_target(*jb, mode & 1 ? 200 : 120 + (mode >> 1));
  jb->fast_adapt = mode & 1;
  if (jb->fast_adapt) jb->cap_ms = 800;
  std::array<float, audio::kSoundBlockValues> out;
  double now = 0;
  while (!in.empty()) {
    ByteReader frame;
    uint8_t gap = 0, pulls = 0;
    if (!in.read_u16_be_prefixed(frame) || !in.read_u8(gap) || !in.read_u8(pulls)) break;
    now += gap;
    if (auto f = audio::sound_frame_parse(frame.view())) {
      if (f->header.samples_per_channel == 0 || f->codec_frame.size() + 24 != frame.view().size()) std::abort();
    }
    audio::jitter_buffer_push(*jb, frame.view(), now);
    for (uint8_t i = 0; i < (pulls & 7); ++i) {
      now += 20.0 * (pulls >> 6);
      const audio::JitterPull r = audio::jitter_buffer_pull(*jb, out, now);
      if (r.frames != 896 && r.frames != 960) std::abort();
      for (size_t k = 0; k < 2 * r.frames; ++k) {
        if (!std::isfinite(out[k]) || std::fabs(out[k]) > 3.0f) std::abort();
      }
    }
  }
  return 0;
}
