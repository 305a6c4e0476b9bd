// The voice path's real-time work per 20 ms: microphone processing and Opus
// encoding, the receive mix with 1..20 senders (median and 99th percentile
// per step as counters), and one playback render of a device buffer.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/audio/device_callbacks.h"
#include "desktop/audio/voice_receive.h"
#include "desktop/audio/voice_sender.h"

namespace {
using namespace hv;
using namespace hv::audio;

// Drives three parts of the voice path with made-up sound and no audio device. The input is a 180
// Hz and a 720 Hz tone swelling three times a second, never above 0.3; time runs on from the frame
// number, so successive frames join without a jump. The receive benchmark moves its clocks by
// hand, 20 ms a step, and so never waits. The playback one refills its rings before each render.
std::array<float, kVoiceFrame> speechlike(uint64_t frame) {
  std::array<float, kVoiceFrame> f;
  for (size_t i = 0; i < kVoiceFrame; ++i) {
    const float t = static_cast<float>(frame * kVoiceFrame + i) / 48000.0f;
    const float env = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * t);
    f[i] = env * (0.2f * std::sin(2.0f * 3.14159265f * 180.0f * t) + 0.1f * std::sin(2.0f * 3.14159265f * 720.0f * t));
  }
  return f;
}

void BM_MicProcessAndEncode(benchmark::State& state) {
  auto sender = std::move(*voice_sender_new(true, 32000));
  std::array<uint8_t, kMaxVoicePacketLen> packet;
  uint64_t n = 0;
  const auto ref = speechlike(1000);
  for (auto _ : state) {
    // Making the frame is inside the timed loop. As n has already gone up by the next line, the
    // first packet's time is 20000, not 0.
    auto mic = speechlike(n++);
    auto len = voice_packet_build(*sender, mic, ref, true, n * 20000, packet);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_MicProcessAndEncode)->Unit(benchmark::kMicrosecond);

void BM_VoiceMixDecode(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  std::vector<VoiceEncoder> encoders;
  // An Opus encoder carries state from frame to frame, so each sender needs its own.
  for (int i = 0; i < senders; ++i) encoders.push_back(std::move(*voice_encoder_new(32000)));
  VoiceReceiveTable table;
  auto now = Clock::TimePoint() + std::chrono::seconds(10);
  // The same 10 s as now, in microseconds. The two must move together, 20 ms and 20000 a step.
  uint64_t engine_us = 10'000'000;
  uint32_t seq = 0;
  uint8_t payload[kMaxOpusPayloadLen];
  std::array<float, kVoiceFrame> out;
  std::vector<double> step_us;
  auto feed = [&] {
    auto pcm = speechlike(seq);
    for (int p = 0; p < senders; ++p) {
      // Encoded even when the packet is then dropped, so the encoder moves on as a real sender's
      // would. Adding p to seq spreads the losses: the first sender loses packet 17, the second
      // packet 16.
      const int len = opus_encode_float(encoders[p].get(), pcm.data(), kVoiceFrame, payload, sizeof payload);
      // Every 17th packet of each sender is lost, to exercise FEC and concealment.
      if ((seq + p) % 17 != 0) {
        voice_receive(table, p + 1, seq, engine_us - 40000, ByteSpan(payload, len), now, engine_us);
      }
    }
    ++seq;
  };
  // Five packets from each sender go in, less the lost ones, before the first mix.
  for (int i = 0; i < 5; ++i) feed();
  for (auto _ : state) {
    // Keeps the senders' encoding out of the time.
    state.PauseTiming();
    feed();
    now += std::chrono::milliseconds(20);
    engine_us += 20000;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    voice_mix_decode(table, now, engine_us, out);
    step_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(out);
  }
  std::sort(step_us.begin(), step_us.end());
  if (!step_us.empty()) {
    state.counters["median_us"] = step_us[step_us.size() / 2];
    // With 200 steps the median is sorted entry 100 and this is entry 198.
    state.counters["p99_us"] = step_us[std::min(step_us.size() - 1, step_us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_VoiceMixDecode)->Arg(1)->Arg(4)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

// Adds to the buffer and does not overwrite it, so two of these sources sum.
class ConstantMusic final : public MusicSource {
 public:
  bool render_add(std::span<float> buffer, uint16_t, float gain) noexcept override {
    for (float& x : buffer) x += 0.1f * gain;
    return true;
  }
};

void BM_PlaybackRender(benchmark::State& state) {
  const size_t frames = static_cast<size_t>(state.range(0));
  RenderContext ctx(SystemClock::instance(), 48000, 2);
  ctx.heartbeat = std::make_shared<AudioHeartbeat>();
  ctx.plugin_plays_daw = std::make_shared<std::atomic<bool>>(false);
  ctx.voice_ring = std::make_shared<FloatQueue>(48000);
  ctx.dub_ring = std::make_shared<FloatQueue>(48000);
  ctx.music_ref_ring = std::make_shared<FloatQueue>(48000);
  ctx.state.daw = DawRender{std::make_unique<ConstantMusic>(), std::make_shared<std::atomic<bool>>(true),
                            std::make_shared<std::atomic<float>>(1.0f)};
  ctx.state.room = std::make_unique<ConstantMusic>();
  ctx.talk_duck_db = std::make_shared<std::atomic<uint32_t>>(12);
  // Two floats a frame, for the 2 channels given to ctx.
  std::vector<float> buffer(frames * 2);
  for (auto _ : state) {
    // One sample a frame goes into both rings, as many frames as the render is asked for.
    for (size_t i = 0; i < frames; ++i) ctx.voice_ring->push(0.2f), ctx.dub_ring->push(0.05f);
    // Held until the iteration ends, so the pushes run without it.
    MutexLock lock(ctx.mu);
    playback_render(ctx, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}
// At 48000 Hz these buffers last 10 ms and about 21.3 ms, the time a render has in real use.
BENCHMARK(BM_PlaybackRender)->Arg(480)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
