// The music receive path beside the library calls it is built on, in one
// run: a jitter-buffer push and pull beside one Opus decode; the room sound
// mix step with 1, 4 and 16 senders beside their Opus decodes; and one
// playout render of 512 frames at 44.1 kHz beside src_callback_read alone.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

#include "base/byte_writer.h"
#include "desktop/audio/jitter_buffer.h"
#include "desktop/audio/playout.h"
#include "desktop/audio/room_sound.h"

namespace {
using namespace hv;
using namespace hv::audio;

constexpr size_t kPackets = 500;  // 10 s of music

const std::vector<Bytes>& opus_packets() {
  static const std::vector<Bytes> packets = [] {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(256000));
    std::vector<float> block(1920);
    std::vector<Bytes> out;
    for (size_t i = 0; i < kPackets; ++i) {
      for (size_t f = 0; f < 960; ++f) {
        const float t = static_cast<float>(i * 960 + f) / 48000.0f;
        block[2 * f] = 0.3f * std::sin(2 * 3.14159265f * 220.0f * t) + 0.1f * std::sin(2 * 3.14159265f * 3520.0f * t);
        block[2 * f + 1] = 0.3f * std::sin(2 * 3.14159265f * 330.0f * t);
      }
      Bytes p(1500);
      p.resize(static_cast<size_t>(opus_encode_float(e, block.data(), 960, p.data(), 1500)));
      out.push_back(std::move(p));
    }
    opus_encoder_destroy(e);
    return out;
  }();
  return packets;
}

// Whole SoundFrames of the packets, for sequences 0 .. 2 x kPackets.
const std::vector<Bytes>& sound_frames() {
  static const std::vector<Bytes> frames = [] {
    std::vector<Bytes> out;
    for (uint32_t s = 0; s < 2 * kPackets; ++s) {
      Bytes f;
      ByteWriter w(f);
      sound_frame_write_header(w, CodecId::kOpus, 1, s);
      w.write(opus_packets()[s % kPackets]);
      out.push_back(std::move(f));
    }
    return out;
  }();
  return frames;
}

void BM_OpusDecode(benchmark::State& state) {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 2, &error);
  std::vector<float> out(1920);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& p = opus_packets()[i++ % kPackets];
    benchmark::DoNotOptimize(opus_decode_float(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 960, 0));
  }
  opus_decoder_destroy(d);
}
BENCHMARK(BM_OpusDecode);

void BM_JitterPushPull(benchmark::State& state) {
  auto jb = jitter_buffer_new();
  jitter_buffer_set_target(*jb, 200);
  std::vector<float> out(1920);
  const auto& frames = sound_frames();
  uint32_t s = 0;
  for (uint32_t k = 0; k < 10; ++k) jitter_buffer_push(*jb, frames[s++], 0);
  double now = 0;
  for (auto _ : state) {
    // Frames go round the stream; a wrap back to sequence 0 restarts it.
    if (s == frames.size()) {
      state.PauseTiming();
      jb = jitter_buffer_new();
      jitter_buffer_set_target(*jb, 200);
      for (s = 0; s < 10; ++s) jitter_buffer_push(*jb, frames[s], now);
      state.ResumeTiming();
    }
    jitter_buffer_push(*jb, frames[s++], now);
    benchmark::DoNotOptimize(jitter_buffer_pull(*jb, out, now));
    now += 20;
  }
}
BENCHMARK(BM_JitterPushPull);

void BM_OpusDecodeSenders(benchmark::State& state) {
  const size_t senders = static_cast<size_t>(state.range(0));
  std::vector<OpusDecoder*> decoders(senders);
  int error = 0;
  for (auto& d : decoders) d = opus_decoder_create(48000, 2, &error);
  std::vector<float> out(1920);
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& p = opus_packets()[i++ % kPackets];
    for (OpusDecoder* d : decoders) {
      benchmark::DoNotOptimize(opus_decode_float(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 960, 0));
    }
  }
  for (OpusDecoder* d : decoders) opus_decoder_destroy(d);
}
BENCHMARK(BM_OpusDecodeSenders)->Arg(1)->Arg(4)->Arg(16);

// One 20 ms round: every sender's frame arrives, the mix step runs, and the
// device takes one block from the ring.
void BM_RoomSoundMixStep(benchmark::State& state) {
  const uint32_t senders = static_cast<uint32_t>(state.range(0));
  RoomSound room;
  MutexLock lock(room.mu);
  room.b2b = std::make_shared<B2bState>();
  for (uint32_t p = 1; p <= senders; ++p) sound_receiver_announce(room, p, true, "n", "l", 0);
  const auto& frames = sound_frames();
  std::vector<float> device(1920);
  uint32_t s = 0;
  double now = 0;
  auto round = [&]() REQUIRES(room.mu) {
    for (uint32_t p = 1; p <= senders; ++p) sound_receive(room, p, frames[s % frames.size()], now);
    ++s;
    room_sound_mix_step(room, now, 1024);
    room.ring->read(device);
    now += 20;
  };
  for (int i = 0; i < 40; ++i) round();
  for (auto _ : state) round();
}
BENCHMARK(BM_RoomSoundMixStep)->Arg(1)->Arg(4)->Arg(16);

long constant_input(void* data, float** out) {
  *out = static_cast<float*>(data);
  return 256;
}

void BM_SrcCallbackRead(benchmark::State& state) {
  std::vector<float> input(512, 0.25f), out(2 * 512);
  int error = 0;
  SRC_STATE* src = src_callback_new(constant_input, SRC_SINC_MEDIUM_QUALITY, 2, &error, input.data());
  for (auto _ : state) benchmark::DoNotOptimize(src_callback_read(src, 44100.0 / 48000.0, 512, out.data()));
  src_delete(src);
}
BENCHMARK(BM_SrcCallbackRead);

// 512 frames at 44.1 kHz from a ring kept topped up by hand.
void BM_PlayoutRender(benchmark::State& state) {
  Playout p = playout_new(44100, 512, 10);
  std::vector<float> device(2 * 512), feed(2 * 600, 0.25f);
  for (auto _ : state) {
    if (p.feeder->cells->ring.fill() < 2 * 2048) p.feeder->cells->ring.write(feed);
    playout_render(*p.render, device, 2, 1.0f);
  }
}
BENCHMARK(BM_PlayoutRender);

}  // namespace

BENCHMARK_MAIN();
