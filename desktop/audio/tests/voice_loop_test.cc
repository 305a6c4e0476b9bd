// Two members joined by a scripted network: member A speaks a recording into
// a 44.1 kHz microphone, member B hears it on a 48 kHz output. Both run the
// real voice engine on the null audio back end; the test pumps the devices
// and moves one fake clock 20 ms per step, so every step is deterministic.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "base/mutex.h"
#include "desktop/audio/src/linear_resample.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/audio/voice_receive.h"
#include "desktop/audio/voice_sender.h"
#include "desktop/records/media_header.h"
#include "platform/audio/null_audio_host.h"
#include "platform/audio/wav_file.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::audio {
namespace {
using namespace std::chrono_literals;
using platform::AudioDirection;
using platform::NullAudioHost;
using platform::NullDeviceSpec;
using platform::SampleFormat;

// The least of a session's voice step: mix the received voices, clean and
// send the microphone, and hand packets to the network.
class LoopSession final : public VoiceSession {
 public:
  LoopSession(const Clock& clock) : clock_(clock) {
    auto s = voice_sender_new(true, 32000);
    EXPECT_TRUE(s);
    sender_ = std::move(*s);
  }

  void audio_tick(std::span<float, kVoiceFrame> mic, const float* music_ref,
                  std::span<float, 2 * kVoiceFrame> out) noexcept override {
    const auto now = clock_.now();
    const uint64_t engine_us = static_cast<uint64_t>(now.time_since_epoch().count() / 1000);
    std::array<float, kVoiceFrame> mix;
    {
      MutexLock lock(rx_mu);
      voice_mix_decode(rx, now, engine_us, mix);
    }
    std::array<float, kVoiceFrame> ref = mix;
    if (music_ref) {
      for (size_t i = 0; i < kVoiceFrame; ++i) ref[i] += music_ref[i];
    }
    std::array<uint8_t, kMaxVoicePacketLen> packet;
    if (auto n = voice_packet_build(*sender_, mic, ref, sending.load(), engine_us, packet)) {
      if (network) network(ByteSpan(packet.data(), *n));
    }
    float peak = 0;
    for (float x : mix) peak = std::max(peak, std::fabs(x));
    last_mix_peak.store(peak);
    std::copy(mix.begin(), mix.end(), out.begin());
    std::fill(out.begin() + kVoiceFrame, out.end(), 0.0f);
    ticks.fetch_add(1, std::memory_order_release);
    ticked.notify();
  }

  // Files a packet from the network, as the session's media receive does.
  void receive(ByteSpan message) {
    auto h = records::media_header_parse(message);
    if (!h || h->kind != records::MediaKind::kVoice) return;
    const auto now = clock_.now();
    MutexLock lock(rx_mu);
    voice_receive(rx, 1, h->seq, h->sent_us, records::media_body(message), now,
                  static_cast<uint64_t>(now.time_since_epoch().count() / 1000));
  }

  std::atomic<bool> sending{true};
  std::atomic<int> ticks{0};
  testing::Notifier ticked;
  std::atomic<float> last_mix_peak{0};
  std::function<void(ByteSpan)> network;
  Mutex rx_mu;
  VoiceReceiveTable rx;

 private:
  const Clock& clock_;
  std::unique_ptr<VoiceSender> sender_;
};

struct Member {
  Member(const Clock& clock, NullDeviceSpec mic, NullDeviceSpec out) {
    host->add_device(std::move(mic));
    host->add_device(std::move(out));
    session = std::make_shared<LoopSession>(clock);
  }
  void start(const Clock& clock) {
    VoiceAudioOptions o;
    o.clock = &clock;
    o.sleep = [](auto) { std::this_thread::yield(); };
    auto a = voice_audio_start(host, session, "", "", o);
    ASSERT_TRUE(a);
    audio = std::move(*a);
  }
  // One 20 ms device cycle: the microphone delivers, the round runs, the output plays.
  void step() {
    const int before = session->ticks.load();
    host->stream_of(mic_name)->pump();
    ASSERT_TRUE(session->ticked.wait([&] { return session->ticks.load(std::memory_order_acquire) != before; }));
    host->stream_of(out_name)->pump();
  }
  std::string mic_name = "Mic", out_name = "Out";
  std::shared_ptr<NullAudioHost> host = std::make_shared<NullAudioHost>();
  std::shared_ptr<LoopSession> session;
  std::unique_ptr<VoiceAudio> audio;
};

NullDeviceSpec device(const char* name, AudioDirection dir, uint32_t rate, SampleFormat format,
                      std::vector<float> input = {}) {
  NullDeviceSpec s = platform::null_device(name, dir, {rate, 1, format});
  s.buffer_frames = rate / 50;  // one 20 ms buffer per step
  s.input = std::move(input);
  return s;
}

std::vector<float> speech_44k() {
  auto wav = platform::wav_read(std::string(HV_AUDIO_TEST_DATA) + "/speech_44k.wav");
  EXPECT_TRUE(wav);
  if (!wav) return {};
  EXPECT_EQ(wav->sample_rate, 44100u);
  return wav->samples;
}

// RMS per 10 ms window.
std::vector<double> envelope(std::span<const float> x, size_t window) {
  std::vector<double> e;
  for (size_t i = 0; i + window <= x.size(); i += window) {
    double s = 0;
    for (size_t j = i; j < i + window; ++j) s += static_cast<double>(x[j]) * x[j];
    e.push_back(std::sqrt(s / window));
  }
  return e;
}

// The best normalised correlation of `b` against `a` over lags 0..max_lag windows.
double best_correlation(const std::vector<double>& a, const std::vector<double>& b, size_t max_lag,
                        size_t* lag_out) {
  double best = -1;
  for (size_t lag = 0; lag <= max_lag; ++lag) {
    const size_t n = std::min(a.size(), b.size() - std::min(b.size(), lag));
    if (n < 20) break;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= n, mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
      sab += (a[i] - ma) * (b[i + lag] - mb);
      saa += (a[i] - ma) * (a[i] - ma);
      sbb += (b[i + lag] - mb) * (b[i + lag] - mb);
    }
    const double c = sab / std::sqrt(std::max(saa * sbb, 1e-30));
    if (c > best) {
      best = c;
      *lag_out = lag;
    }
  }
  return best;
}

struct Loop {
  explicit Loop(std::vector<float> speech)
      : a(clock, device("Mic", AudioDirection::kInput, 44100, SampleFormat::kI16, std::move(speech)),
          device("Out", AudioDirection::kOutput, 44100, SampleFormat::kF32)),
        b(clock, device("Mic", AudioDirection::kInput, 48000, SampleFormat::kF32),
          device("Out", AudioDirection::kOutput, 48000, SampleFormat::kF32)) {
    a.session->network = [this](ByteSpan packet) {
      auto h = records::media_header_parse(packet);
      ASSERT_TRUE(h);
      seqs.push_back(h->seq);
      sent_us.push_back(h->sent_us);
      if (!drop || !drop(h->seq)) b.session->receive(packet);
    };
    a.start(clock);
    b.start(clock);
  }
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      a.step();
      b.step();
      clock.advance(20ms);
    }
  }
  VoiceReceiver& rx() { return *b.session->rx.receivers.at(1); }
  std::vector<float> heard() { return b.host->stream_of("Out")->recorded(); }

  testing::FakeClock clock;
  Member a, b;
  std::vector<uint32_t> seqs;
  std::vector<uint64_t> sent_us;
  std::function<bool(uint32_t)> drop;
};

TEST(VoiceLoopTest, SpeechCrossesTheLoopAndIsHeard) {
  auto speech = speech_44k();
  ASSERT_FALSE(speech.empty());
  Loop loop(speech);
  loop.run(115);  // 2 s of speech and a tail

  // One packet per 20 ms, consecutive sequence numbers, sender times 20 ms apart.
  ASSERT_EQ(loop.seqs.size(), 115u);
  for (size_t i = 1; i < loop.seqs.size(); ++i) {
    ASSERT_EQ(loop.seqs[i], loop.seqs[i - 1] + 1);
    ASSERT_EQ(loop.sent_us[i] - loop.sent_us[i - 1], 20000u);
  }
  auto& rx = loop.rx();
  EXPECT_GE(rx.decoded, 110u);
  EXPECT_EQ(rx.concealed, 0u);

  const auto heard = loop.heard();
  testing::TempDir dir;
  const std::string path = (dir.path() / "heard.wav").string();
  ASSERT_TRUE(platform::wav_write(path, 48000, 1, heard));
  auto back = platform::wav_read(path);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->samples.size(), 115u * 960);

  // What B heard follows what A said: the 10 ms envelopes correlate at the loop's delay.
  std::vector<float> speech48(speech.size() * 48000 / 44100);
  linear_resample_ends(speech, speech48);
  size_t lag = 0;
  const double c = best_correlation(envelope(speech48, 480), envelope(back->samples, 480), 30, &lag);
  std::printf("loop correlation %.3f at %zu ms\n", c, lag * 10);
  EXPECT_GT(c, 0.8);
  EXPECT_GE(lag * 10, 60u);  // at least the jitter buffer's 60 ms
  EXPECT_LE(lag * 10, 200u);
}

TEST(VoiceLoopTest, ScriptedLossIsFilledConcealedSilencedAndStopped) {
  // A steady tone keeps every frame audible, so gaps show in the output.
  std::vector<float> tone(44100 * 4);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2.0f * 3.14159265f * 330.0f * i / 44100.0f);
  Loop loop(tone);
  // Packet 20 is lost alone; packets 40..51 are lost together while later ones keep coming.
  loop.drop = [](uint32_t seq) { return seq == 20 || (seq >= 40 && seq <= 51); };
  loop.run(30);
  auto& rx = loop.rx();
  EXPECT_EQ(rx.fec_filled, 1u);  // the single loss came from packet 21's in-band data
  EXPECT_EQ(rx.concealed, 1u);
  EXPECT_TRUE(rx.playing);

  // The burst, round by round: misses 1-5 are concealed, 6-10 silent, and
  // the eleventh stops the playout, which then buffers again from the
  // smallest packet held.
  uint32_t max_misses = 0;
  for (int i = 0; i < 32; ++i) {
    loop.run(1);
    const uint32_t m = rx.misses;
    const float peak = loop.b.session->last_mix_peak.load();
    SCOPED_TRACE(m);
    if (m >= 1 && m <= 5) {
      EXPECT_GT(peak, 0.0f);
    } else if (m >= 6 && m <= 10) {
      EXPECT_EQ(peak, 0.0f);
    }
    if (m == 11) {
      EXPECT_EQ(peak, 0.0f);
      EXPECT_FALSE(rx.playing);
      ASSERT_FALSE(rx.packets.empty());
      EXPECT_EQ(rx.next_seq, rx.packets.smallest());
    }
    max_misses = std::max(max_misses, m);
  }
  EXPECT_EQ(max_misses, 11u);
  EXPECT_TRUE(rx.playing);  // and plays again

  // A goes quiet (muted): B drains, conceals, then stops and waits for a packet.
  loop.a.session->sending = false;
  loop.run(25);
  EXPECT_FALSE(rx.playing);
  EXPECT_FALSE(rx.next_seq);
  const auto heard = loop.heard();
  for (size_t i = heard.size() - 5 * 960; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f);

  // Unmuted, the next packets carry on the sequence without a gap.
  const size_t sent = loop.seqs.size();
  loop.a.session->sending = true;
  loop.run(5);
  ASSERT_EQ(loop.seqs.size(), sent + 5);
  EXPECT_EQ(loop.seqs[sent], loop.seqs[sent - 1] + 1);
  EXPECT_TRUE(rx.next_seq);
}

}  // namespace
}  // namespace hv::audio
