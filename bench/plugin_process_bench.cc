// HalvernSession::ProcessBlock per host block, in Send and Receive, at 48
// and 44.1 kHz, beside what it costs at least: libsamplerate converting the
// same block (the send converter's call) and one 20 ms Opus encode (what the
// engine thread does with 960 sent frames). Not in a session: Send
// converts and fills the send ring, which the engine thread drains.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <samplerate.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/credentials/memory/memory_credential_store.h"
#include "plugin/core/instance/halvern_session.h"

namespace {
using namespace hv;
using namespace hv::plugin;

std::vector<float> tone(int frames, double rate, double hz) {
  std::vector<float> v(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) v[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
  return v;
}

void BM_ProcessBlock(benchmark::State& state) {
  const bool send = state.range(0) == 0;
  const double rate = static_cast<double>(state.range(1));
  const int frames = static_cast<int>(state.range(2));
  setenv("APPDATA", "/nonexistent-hv-bench", 1);
  platform::MemoryCredentialStore keyring;
  InstanceInfo info;
  info.account.keyring = &keyring;
  HalvernSession plugin(info);
  plugin.set_param_from_host(kMode, send ? 0.0 : 1.0);
  plugin.OnIdle();
  plugin.reset_setup(rate, frames);
  std::vector<float> l = tone(frames, rate, 440), r = tone(frames, rate, 660);
  std::vector<float> ol(l.size()), orr(r.size());
  float* in[2] = {l.data(), r.data()};
  float* out[2] = {ol.data(), orr.data()};
  const kit::BlockArgs block{in, out, 2, 2, frames, {}};
  for (auto _ : state) {
    plugin.process_block(block);
    benchmark::DoNotOptimize(ol.data());
  }
  state.SetLabel(std::string(send ? "send " : "receive ") + (rate == 48000 ? "48k" : "44.1k"));
}
BENCHMARK(BM_ProcessBlock)->ArgsProduct({{0, 1}, {48000, 44100}, {128, 512, 960}});

// The send converter's own call: host frames at 44.1 kHz to 48 kHz, stereo.
void BM_LibsamplerateBlock(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  int err = 0;
  SRC_STATE* src = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &err);
  std::vector<float> in(static_cast<size_t>(2 * frames)), out(static_cast<size_t>(4 * frames));
  const auto t = tone(2 * frames, 44100, 440);
  std::copy(t.begin(), t.end(), in.begin());
  for (auto _ : state) {
    SRC_DATA d{};
    d.data_in = in.data();
    d.data_out = out.data();
    d.input_frames = frames;
    d.output_frames = 2 * frames;
    d.src_ratio = 48000.0 / 44100.0;
    src_process(src, &d);
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(src);
}
BENCHMARK(BM_LibsamplerateBlock)->Arg(128)->Arg(512);

void BM_OpusEncode20ms(benchmark::State& state) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(320000));
  std::vector<float> pcm(1920);
  const auto t = tone(1920, 48000, 440);
  std::copy(t.begin(), t.end(), pcm.begin());
  unsigned char packet[1500];
  for (auto _ : state) benchmark::DoNotOptimize(opus_encode_float(enc, pcm.data(), 960, packet, sizeof(packet)));
  opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncode20ms);

}  // namespace

BENCHMARK_MAIN();
