// The session's 20 ms voice step with 0..20 voice senders: thread CPU time
// per step (median and 99th percentile) beside the CPU time of the library
// calls the step makes (SpeexDSP cleaning, Opus encoding, one Opus decode
// per sender), measured round by round in the same run; and the step's wall
// time while another thread holds the room state in bursts.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

#include "base/media_clock.h"
#include "base/random.h"
#include "desktop/audio/voice_sender.h"
#include "desktop/records/media_header.h"
#include "desktop/session/src/audio_receive.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/voice.h"
#include "testing/session/manual_session_runtime.h"
#include "testing/session/scripted_link.h"

namespace {

using namespace hv;
using namespace hv::session;
using namespace std::chrono_literals;
using audio::kVoiceFrame;

double thread_cpu_us() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}
double wall_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::array<float, kVoiceFrame> speech(uint64_t block, float phase = 0) {
  std::array<float, kVoiceFrame> x;
  for (size_t i = 0; i < kVoiceFrame; ++i) {
    const float t = static_cast<float>(block * kVoiceFrame + i) / 48000.0f + phase;
    const float env = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * t);
    x[i] = env * (0.2f * std::sin(2.0f * 3.14159265f * 180.0f * t) + 0.1f * std::sin(2.0f * 3.14159265f * 720.0f * t));
  }
  return x;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One live, talking session on a scripted link, with `senders` members whose
// voices arrive every round.
struct Room {
  explicit Room(int senders)
      : relay_runtime(rt.fake_clock(), SystemRandom::instance(), relay::NetEnvironment{}), link(relay_runtime), encoders(senders) {
    SessionDeps deps;
    deps.tickets = link.tickets();
    deps.make_audio = session_audio_new;
    s = std::move(*session_start_on_link(rt, JoinConfig{}, link.link(), std::move(deps)));
    nlohmann::json peers = nlohmann::json::array({{{"peer", 1}, {"uid", 1}, {"talk", true}}});
    for (int i = 0; i < senders; ++i) peers.push_back({{"peer", 10 + i}, {"uid", 10 + i}});
    link.welcome({{"peer", 1}, {"role", "owner"}, {"talk", true}, {"peers", peers}});
    rt.advance(2ms);
    session_set_muted(*s, false);
    for (auto& e : encoders) e = std::move(*audio::voice_encoder_new(32000));
    for (int i = 0; i < senders; ++i) {
      decoders.emplace_back(opus_decoder_create(48000, 1, &err));
    }
    processor = audio::voice_dsp_new(true, true, true);
    lib_encoder = std::move(*audio::voice_encoder_new(32000));
    link.take_sent();
  }
  ~Room() {
    for (auto* d : decoders) opus_decoder_destroy(d);
    session_stop(*s);
    link.ended(relay::EndReason::left());
    rt.advance(60ms);
    (void)session_wait_finished(*s, 5s);
  }

  // The members' packets of this round reach the session; not part of the step.
  void receive_round() {
    for (size_t i = 0; i < encoders.size(); ++i) {
      auto pcm = speech(round, 0.01f * i);
      Bytes& p = packets.emplace_back(records::kMediaHeaderLen + audio::kMaxOpusPayloadLen);
      const int n = opus_encode_float(encoders[i].get(), pcm.data(), kVoiceFrame, p.data() + records::kMediaHeaderLen,
                                      audio::kMaxOpusPayloadLen);
      p.resize(records::kMediaHeaderLen + std::max(n, 0));
      records::MediaHeader head{.sent_us = media_clock_us(), .peer = static_cast<uint32_t>(10 + i),
                                .seq = static_cast<uint32_t>(round)};
      session_voice_receive(*s, head, records::media_body(p));
    }
  }
  // The library work of one step, done apart: clean and encode the
  // microphone, decode each sender's packet.
  // `reference` is what the step cleaned the microphone against (its voice mix).
  double library_round_us(std::span<const float, kVoiceFrame> mic_in, std::span<const float, kVoiceFrame> reference) {
    auto mic = speech(round);
    std::copy(mic_in.begin(), mic_in.end(), mic.begin());
    std::array<float, kVoiceFrame> ref, pcm;
    std::copy(reference.begin(), reference.end(), ref.begin());
    uint8_t out[audio::kMaxOpusPayloadLen];
    const double t0 = thread_cpu_us();
    audio::voice_process_frame(*processor, mic, ref);
    const double t1 = thread_cpu_us();
    benchmark::DoNotOptimize(opus_encode_float(lib_encoder.get(), mic.data(), kVoiceFrame, out, sizeof out));
    dsp_us.push_back(t1 - t0);
    enc_us.push_back(thread_cpu_us() - t1);
    for (size_t i = 0; i < decoders.size(); ++i) {
      const Bytes& p = packets[i];
      benchmark::DoNotOptimize(opus_decode_float(decoders[i], p.data() + records::kMediaHeaderLen,
                                                 static_cast<int>(p.size() - records::kMediaHeaderLen), pcm.data(),
                                                 kVoiceFrame, 0));
    }
    return thread_cpu_us() - t0;
  }

  testing::ManualSessionRuntime rt;
  relay::RelayRuntime relay_runtime;
  testing::ScriptedLink link;
  std::shared_ptr<Session> s;
  std::vector<audio::VoiceEncoder> encoders;
  std::vector<OpusDecoder*> decoders;
  std::unique_ptr<audio::VoiceProcessor> processor;
  audio::VoiceEncoder lib_encoder;
  std::vector<Bytes> packets;
  std::vector<double> dsp_us, enc_us;
  uint64_t round = 0;
  size_t sent = 0;
  int err = 0;
};

void BM_SessionAudioTick(benchmark::State& state) {
  Room room(static_cast<int>(state.range(0)));
  std::vector<double> step_us, lib_us;
  std::array<float, 2 * kVoiceFrame> out;
  for (auto _ : state) {
    state.PauseTiming();
    room.packets.clear();
    room.receive_round();
    room.rt.fake_clock().advance(20ms);
    auto mic = speech(room.round);
    const auto mic_copy = mic;
    state.ResumeTiming();
    const double t0 = thread_cpu_us();
    session_audio_tick(*room.s, mic, nullptr, out);
    const double t1 = thread_cpu_us();
    state.PauseTiming();
    // Only rounds after the receivers started playing count.
    if (room.round >= 10) {
      step_us.push_back(t1 - t0);
      lib_us.push_back(room.library_round_us(mic_copy, std::span<const float, kVoiceFrame>(out.data(), kVoiceFrame)));
    }
    ++room.round;
    room.sent += room.link.take_sent().size();
    state.ResumeTiming();
  }
  const double step50 = percentile(step_us, 0.5), lib50 = percentile(lib_us, 0.5);
  state.counters["step_p50_us"] = step50;
  state.counters["step_p99_us"] = percentile(step_us, 0.99);
  state.counters["lib_p50_us"] = lib50;
  state.counters["lib_p99_us"] = percentile(lib_us, 0.99);
  state.counters["dsp_p50_us"] = percentile(room.dsp_us, 0.5);
  state.counters["enc_p50_us"] = percentile(room.enc_us, 0.5);
  state.counters["own_pct"] = lib50 > 0 ? 100.0 * (step50 - lib50) / lib50 : 0;
  state.counters["talk_busy"] = static_cast<double>(room.s->voice.talk_busy.load());
  // Frames the receivers decoded from their own packets, and concealed, per sender and round.
  uint64_t decoded = 0, concealed = 0;
  {
    VoiceReceiveState& rx = *room.s->audio->voice_rx;
    MutexLock lock(rx.mu);
    for (const auto& [peer, r] : rx.table.receivers) {
      decoded += r->decoded;
      concealed += r->concealed + r->fec_filled;
    }
  }
  const double per = std::max<double>(1, static_cast<double>(room.round) * state.range(0));
  state.counters["decoded_share"] = decoded / per;
  state.counters["sent_share"] = static_cast<double>(room.sent) / std::max<uint64_t>(room.round, 1);
  state.counters["concealed_share"] = concealed / per;
}
BENCHMARK(BM_SessionAudioTick)->Arg(0)->Arg(1)->Arg(4)->Arg(10)->Arg(20)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Another thread holds the room state for 2 ms out of every 5 ms (a picture
// repaired and released under it). arg 0: the voice step; arg 1: what a
// blocking room-state lock in its place would wait.
void BM_RoomStateContention(benchmark::State& state) {
  Room room(4);
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop.load()) {
      {
        RoomLock lock(*room.s);
        const double until = wall_us() + 2000;
        while (wall_us() < until) {
        }
      }
      std::this_thread::sleep_for(3ms);
    }
  });
  std::vector<double> wall;
  std::array<float, 2 * kVoiceFrame> out;
  for (auto _ : state) {
    state.PauseTiming();
    room.packets.clear();
    room.receive_round();
    room.rt.fake_clock().advance(20ms);
    auto mic = speech(room.round++);
    state.ResumeTiming();
    const double t0 = wall_us();
    if (state.range(0) == 0) {
      session_audio_tick(*room.s, mic, nullptr, out);
    } else {
      RoomLock lock(*room.s);
      benchmark::DoNotOptimize(room.s->room.ui.muted);
    }
    wall.push_back(wall_us() - t0);
    state.PauseTiming();
    room.link.take_sent();
    std::this_thread::sleep_for(1ms);  // spread the rounds over the holder's cycle
    state.ResumeTiming();
  }
  stop = true;
  holder.join();
  state.counters["wall_p50_us"] = percentile(wall, 0.5);
  state.counters["wall_p99_us"] = percentile(wall, 0.99);
  state.counters["wall_max_us"] = percentile(wall, 1.0);
  state.counters["talk_busy"] = static_cast<double>(room.s->voice.talk_busy.load());
}
BENCHMARK(BM_RoomStateContention)->Arg(0)->Arg(1)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
