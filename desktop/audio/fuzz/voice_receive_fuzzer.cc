// Feeds received voice messages (u16 length, message bytes, u8 step count)
// through the media header parser into a receive table and runs the mix:
// nothing may crash, and the mix must stay finite and within full scale.
#include <cmath>
#include <cstdlib>

#include "base/byte_reader.h"
#include "desktop/audio/voice_receive.h"
#include "desktop/records/media_header.h"

using namespace hv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audio::VoiceReceiveTable table;
  ByteReader in(ByteSpan(data, size));
  auto now = Clock::TimePoint() + std::chrono::seconds(100);
  uint64_t engine_us = 1'000'000'000;
  std::array<float, audio::kVoiceFrame> out;
  while (!in.empty()) {
    ByteReader message;
    uint8_t steps = 0;
    if (!in.read_u16_be_prefixed(message) || !in.read_u8(steps)) break;
    if (auto h = records::media_header_parse(message.view())) {
      if (h->kind == records::MediaKind::kVoice) {
        audio::voice_receive(table, h->peer % 24, h->seq, h->sent_us, records::media_body(message.view()), now,
                             engine_us);
      }
    }
    for (uint8_t i = 0; i < (steps & 7); ++i) {
      now += std::chrono::milliseconds(20 * (1 + (steps >> 6)));
      engine_us += 20000;
      audio::voice_mix_decode(table, now, engine_us, out);
      for (float x : out) {
        // The soft clip tends to full scale; in float it can reach 1.0 exactly, never more.
        if (!std::isfinite(x) || std::fabs(x) > 1.0f) std::abort();
      }
    }
  }
  return 0;
}
