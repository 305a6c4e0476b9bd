// Two music hosts on one machine, each with a test flavour of the plug-in
// (the CLAP bundle sends, the VST3 bundle receives), against the service,
// relay and desktop doubles, on a private session bus with its own keyring:
// pairing, the token in the keyring, the session list, the join and host
// role, the stream (bit-exact PCM and FLAC frames, Opus above its SNR, the
// tones' pitch at 44.1 kHz, the stream level) at the other bundle and at the
// desktop program's DAW receive link, "transport" at the desktop's app link,
// and a saved project restored and rejoined.
//
// The hosts run as a DAW does: their idle timers every 20 ms and one audio
// block per block's worth of real time, since the plug-in's engine, jitter
// buffer and sign-in run on the real clock.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/env.h"
#include "base/file_io.h"
#include "base/mutex.h"
#include "base/random.h"
#include "desktop/audio/daw/relay_daw_link.h"
#include "desktop/audio/sound_decoder.h"
#include "desktop/relay/relay_runtime.h"
#include "plugin/core/codec.h"
#include "testing/applink/app_link_double.h"
#include "testing/desktop/child_process.h"
#include "testing/plugin_host/plugin_host.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/temp_dir.h"
#include "testing/test_sid.h"

namespace hv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using hv::testing::kTestSid;
constexpr uint32_t kMode = 0, kQuality = 1, kAutoQuality = 3, kBuffer = 4, kStreamLevel = 5;
constexpr double kTones[2] = {440.0, 1250.0};

// The parent: the children below on a private bus of their own.
TEST(TwoHostsTest, PairJoinStreamReportAndRejoin) {
  HV_REQUIRE_TOOLS("dbus-run-session", "gnome-keyring-daemon");
  TempDir dir;
  const auto end = run_self_on_private_bus(dir.path(), "*TwoHostsChild*.DISABLED_*", true);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(passed_tests(end.output, 5)) << end.output;
}

// Two tones at 0.2 each, quantised to 24 bits so that a lossless codec
// gives back exactly these values; the right channel a little quieter.
float sample(int channel, uint64_t n, double rate) {
  double v = 0;
  for (double f : kTones) v += 0.2 * std::sin(2 * M_PI * f * double(n) / rate);
  if (channel == 1) v *= 0.75;
  return static_cast<float>(std::lround(v * 8388608.0)) / 8388608.0f;
}

// Power of `x` at `freq` (Goertzel).
double tonePower(const std::vector<float>& x, double freq, double rate) {
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

double rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// Whether every block of `x` holds sound.
bool playsThroughout(const std::vector<float>& x, size_t block) {
  const std::span<const float> all(x);
  for (size_t at = 0; at + block <= all.size(); at += block) {
    if (rms(all.subspan(at, block)) < 0.01) return false;
  }
  return true;
}

// The sender's frames in the order they came, each decoded by `decode`
// (codec bytes after the 24-byte header, into 1920 values): interleaved
// 48 kHz stereo. Frames follow each other without a gap.
std::vector<float> decodeInOrder(const std::vector<Bytes>& frames, CodecId codec,
                                 const std::function<bool(const uint8_t*, size_t, float*)>& decode) {
  std::vector<float> out;
  std::vector<float> block(plugin::kBlockSamples);
  uint32_t expected = 0;
  bool first = true;
  for (const Bytes& f : frames) {
    if (f.size() < 24 || f[0] != 0x48) continue;
    EXPECT_EQ(f[1], 1);
    EXPECT_EQ(f[2], uint8_t(codec));
    const uint32_t seq = uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16 | uint32_t(f[11]) << 24;
    if (first) expected = seq;
    first = false;
    EXPECT_EQ(seq, expected++);
    EXPECT_TRUE(decode(f.data() + 24, f.size() - 24, block.data()));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// The desktop program's DAW receive link as a third member of the room: a
// relay link of its own in receive mode, every frame it receives kept as it
// came, its playout rendered block by block as an output device at the
// hosts' rate takes it.
class DesktopListener {
 public:
  DesktopListener(const TestCa& ca, uint16_t relayPort, const std::filesystem::path& reportDir, double rate, int block)
      : runtime_(SystemClock::instance(), SystemRandom::instance(), relay_test_net(relayPort, ca.ca_pem())),
        received_(std::make_shared<Received>()),
        device_(size_t(2 * block)) {
    const std::string claims = R"({"uid":900})";
    const std::string token =
        base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".c2ln";
    audio::DawLinkOptions options;
    options.report_dir = reportDir;  // no plug-in's playout report there
    link_ = audio::daw_link_start(
        runtime_, std::make_shared<ScriptedTicketSource>(relay::RelayTicket{test_relay_url(), token}), "desktop-1",
        "", true, std::move(options));
    audio::daw_link_configure(*link_, [r = received_](ByteSpan frame, int64_t) {
      Bytes copy(frame.begin(), frame.end());
      {
        MutexLock lock(r->mu);
        r->frames.push_back(copy);
      }
      return std::vector<Bytes>{std::move(copy)};
    });
    render_ = link_->attach(uint32_t(rate), uint32_t(block), 0ms);
  }
  ~DesktopListener() { link_->stop(); }

  audio::DawLinkStatus status() { return link_->snapshot(); }
  // One device block of the playout; keeps its left channel.
  void render() {
    std::fill(device_.begin(), device_.end(), 0.0f);
    render_.playout->render_add(device_, 2, 1.0f);
    for (size_t i = 0; i < device_.size(); i += 2) heard_.push_back(device_[i]);
  }
  const std::vector<float>& heard() const { return heard_; }
  std::vector<Bytes> frames() {
    MutexLock lock(received_->mu);
    return received_->frames;
  }

 private:
  struct Received {
    Mutex mu;
    std::vector<Bytes> frames GUARDED_BY(mu);
  };
  relay::RelayRuntime runtime_;
  std::shared_ptr<Received> received_;
  std::shared_ptr<audio::RelayDawLink> link_;
  audio::DawRender render_;
  std::vector<float> device_;
  std::vector<float> heard_;
};

class TwoHostsChild : public ::testing::Test {
 protected:
  TwoHostsChild() {
    static const bool keyring = [] {
      const auto daemon = run_child({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, {}, "test-pass");
      return daemon.exit_code == 0;
    }();
    EXPECT_TRUE(keyring);
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    service_.claims_tokens = true;
    service_.pending_polls = 1;
    const auto caPath = dir_.path() / "ca.pem";
    EXPECT_TRUE(write_file_atomic(caPath, ca_.ca_pem()));
    seam_ = "service=hv.test\nloopback=hv.test:" + std::to_string(service_.port()) +
            "\nloopback=relay1.hv.test:" + std::to_string(relay_.port()) + "\nca=" + caPath.string() +
            "\ntokens=keyring\n";
  }

  std::unique_ptr<PluginHost> open(const char* bundle) {
    std::string error;
    auto host = openPlugin(bundle, error, seam_);
    EXPECT_TRUE(host) << error;
    return host;
  }
  static std::string call(PluginHost& host, const std::string& request) {
    const auto reply = host.testCall(request);
    EXPECT_TRUE(reply) << request;
    return reply.value_or("");
  }
  static json snapshot(PluginHost& host, const char* which) { return json::parse(call(host, which)); }

  // The hosts' main loop until `done` holds: their timers every 20 ms.
  [[nodiscard]] bool pump(const std::vector<PluginHost*>& hosts, const std::function<bool()>& done,
                          std::chrono::seconds limit = 20s) {
    const auto end = Clock::now() + limit;
    for (auto tick = Clock::now(); tick < end; tick += 20ms) {
      for (PluginHost* h : hosts) h->runTimers();
      if (done()) return true;
      std::this_thread::sleep_until(tick + 20ms);
    }
    return false;
  }

  // Signed in from the keyring, or by pairing when the keyring holds nothing.
  [[nodiscard]] bool signIn(PluginHost& host) {
    call(host, "sign-in");
    const auto signedIn = [&] { return snapshot(host, "account")["state"] == 3; };
    if (pump({&host}, signedIn, 3s)) return true;
    call(host, "pair");
    return pump({&host}, [&] { return signedIn() && snapshot(host, "account")["sessionsLoaded"] == true; });
  }

  // A sender and a listener at `rate`, both in the session; the sender holds the host role.
  void joinBoth(double rate, int block, double quality) {
    sender_ = open(HV_CLAP_TEST_BUNDLE);
    listener_ = open(HV_VST3_TEST_BUNDLE);
    ASSERT_TRUE(sender_ && listener_);
    ASSERT_TRUE(sender_->activate(rate, block) && listener_->activate(rate, block));
    sender_->setParam(kQuality, quality);
    sender_->setParam(kAutoQuality, 0);
    listener_->setParam(kMode, 1);
    listener_->setParam(kBuffer, 200);
    block_ = block;
    silence_.assign(2, std::vector<float>(size_t(block), 0.0f));
    for (PluginHost* h : {sender_.get(), listener_.get()}) {
      std::vector<float> out0(static_cast<size_t>(block)), out1(static_cast<size_t>(block));
      float* in[2] = {silence_[0].data(), silence_[1].data()};
      float* out[2] = {out0.data(), out1.data()};
      ASSERT_TRUE(h->process(in, out, block, {}));
      ASSERT_TRUE(signIn(*h));
    }
    call(*sender_, "join " + std::string(kTestSid));
    ASSERT_TRUE(pump({sender_.get()}, [&] { return snapshot(*sender_, "engine")["hosting"] == true; }));
    call(*listener_, "join " + std::string(kTestSid));
    ASSERT_TRUE(pump({listener_.get()}, [&] { return snapshot(*listener_, "engine")["state"] == 2; }));
    ASSERT_EQ(relay_.connection_count(), 2u);
    EXPECT_EQ(relay_.connection(0).query["mode"], "send");
    EXPECT_EQ(relay_.connection(1).query["mode"], "recv");
  }

  // `seconds` of the two tones into the sender while the listener plays;
  // returns the listener's left output.
  std::vector<float> stream(double rate, double seconds) {
    std::vector<float> heard;
    std::vector<float> l(static_cast<size_t>(block_)), r(static_cast<size_t>(block_)), o0(static_cast<size_t>(block_)), o1(static_cast<size_t>(block_));
    const auto period = std::chrono::duration<double>(block_ / rate);
    auto tick = Clock::now();
    const int blocks = int(seconds * rate / block_);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < block_; ++i) {
        l[size_t(i)] = sample(0, sent_ + uint64_t(i), rate);
        r[size_t(i)] = sample(1, sent_ + uint64_t(i), rate);
      }
      sent_ += uint64_t(block_);
      float* in[2] = {l.data(), r.data()};
      float* out[2] = {o0.data(), o1.data()};
      EXPECT_TRUE(sender_->process(in, out, block_, HostTransport{true, 98, double(b) * 0.1, true, false, 4, 4}));
      float* quiet[2] = {silence_[0].data(), silence_[1].data()};
      EXPECT_TRUE(listener_->process(quiet, out, block_, {}));
      heard.insert(heard.end(), o0.begin(), o0.end());
      if (desktop_) desktop_->render();
      sender_->runTimers();
      listener_->runTimers();
      tick += std::chrono::duration_cast<Clock::duration>(period);
      std::this_thread::sleep_until(tick);
    }
    return heard;
  }

  // The sender's frames as the relay got them, decoded by the plug-in's decoder.
  std::vector<float> decodedAtRelay(CodecId codec) {
    auto decoder = plugin::makeDecoder(codec);
    return decodeInOrder(relay_.connection(0).binaries, codec, [&](const uint8_t* data, size_t len, float* out) {
      return decoder->decode(data, len, out);
    });
  }
  // The frames the desktop's link received, decoded by the desktop's decoder.
  std::vector<float> decodedAtDesktop(CodecId codec) {
    auto decoder = audio::sound_decoder_new(codec);
    return decodeInOrder(desktop_->frames(), codec, [&](const uint8_t* data, size_t len, float* out) {
      return decoder && decoder->decode(ByteSpan(data, len), std::span<float>(out, plugin::kBlockSamples));
    });
  }

  // Decoded 48 kHz frames against the input, from whichever block they
  // start at: lossless codecs give it back exactly, Opus above its SNR.
  void expectCarriesTheInput(const std::vector<float>& carried, CodecId codec) {
    std::vector<float> input;
    for (uint64_t n = 0; n < sent_; ++n) {
      input.push_back(sample(0, n, 48000));
      input.push_back(sample(1, n, 48000));
    }
    if (codec != CodecId::kOpus) {
      size_t at = 0;
      bool found = false;
      for (; at + carried.size() <= input.size() && !found; at += 2) {
        found = std::equal(carried.begin(), carried.begin() + 1920, input.begin() + long(at));
      }
      ASSERT_TRUE(found);
      at -= 2;
      EXPECT_TRUE(std::equal(carried.begin(), carried.end(), input.begin() + long(at)));
      return;
    }
    // Opus delays its output: the SNR at the best alignment, found on a
    // sparse sum and then taken over every sample. The sums run over plain
    // arrays: the test code is built without optimisation, and the search
    // takes 8000 of them.
    const auto snrAt = [&](long offset, size_t stride) {
      const float* in = input.data();
      const float* out = carried.data();
      const long inputLen = long(input.size());
      double sig = 0, err = 0;
      for (size_t i = 20 * 1920; i < carried.size(); i += stride) {
        const long j = long(i) + offset;
        if (j < 0 || j >= inputLen) continue;
        const double a = in[j], d = in[j] - out[i];
        sig += a * a;
        err += d * d;
      }
      return 10 * std::log10(sig / std::max(err, 1e-20));
    };
    long bestOffset = 0;
    double coarse = -1000;
    for (long offset = -8000; offset < 8000; offset += 2) {
      const double snr = snrAt(offset, 74);
      if (snr > coarse) coarse = snr, bestOffset = offset;
    }
    const double best = snrAt(bestOffset, 1);
    EXPECT_GT(best, 30.0);  // 44 dB measured at 320 kbit/s, 312 samples of delay
  }

  // Half a second of a player's output from 0.3 s after its first sound:
  // both tones at their pitch and level.
  static void expectTheTones(const std::vector<float>& heard, double rate) {
    size_t start = 0;
    while (start < heard.size() && heard[start] == 0.0f) ++start;
    ASSERT_LT(start + size_t(rate), heard.size());
    const std::vector<float> window(heard.begin() + long(start + size_t(rate * 0.3)),
                                    heard.begin() + long(start + size_t(rate * 0.8)));
    for (double f : kTones) {
      SCOPED_TRACE(f);
      const double at = tonePower(window, f, rate);
      EXPECT_GT(at, 50 * tonePower(window, f * 1.02, rate));
      EXPECT_GT(at, 50 * tonePower(window, f * 0.98, rate));
    }
    EXPECT_NEAR(20 * std::log10(rms(window) / 0.2), 0.0, 1.0);  // two tones of 0.2: RMS 0.2
  }

  TempDir dir_;
  TestCa ca_;
  ServiceDouble service_{ca_, "hv.test"};
  RelayDouble relay_{ca_, {.plugin = PluginRelayScript{}}};
  std::string seam_;
  std::unique_ptr<PluginHost> sender_, listener_;
  std::unique_ptr<DesktopListener> desktop_;
  std::vector<std::vector<float>> silence_;
  int block_ = 0;
  uint64_t sent_ = 0;
};

// Pairing stores the token in the keyring, where the other bundle's
// instance finds it; the sender's transport reaches the desktop's app link;
// a project saved in the session joins it again when it is loaded.
TEST_F(TwoHostsChild, DISABLED_PairsReportsTransportAndRejoinsFromTheProject) {
  AppLinkDouble desktop(app_data_dir());
  sender_ = open(HV_CLAP_TEST_BUNDLE);
  ASSERT_TRUE(sender_);
  call(*sender_, "sign-out");  // an empty keyring: this instance pairs
  ASSERT_TRUE(sender_->activate(48000, 960));
  ASSERT_TRUE(signIn(*sender_));
  EXPECT_EQ(service_.request_count("/session/api/pair/start"), 1u);
  json account = snapshot(*sender_, "account");
  EXPECT_EQ(account["userName"], "Ada");
  EXPECT_EQ(account["tokenStore"], "Secret Service keyring");
  EXPECT_EQ(account["viaApp"], false);
  ASSERT_EQ(account["sessions"].size(), 1u);
  EXPECT_EQ(account["sessions"][0]["title"], "Jam");

  listener_ = open(HV_VST3_TEST_BUNDLE);
  ASSERT_TRUE(listener_ && signIn(*listener_));
  EXPECT_EQ(service_.request_count("/session/api/pair/start"), 1u);  // the keyring's token

  call(*sender_, "join " + std::string(kTestSid));
  ASSERT_TRUE(pump({sender_.get()}, [&] { return snapshot(*sender_, "engine")["hosting"] == true; }));
  EXPECT_EQ(sender_->latency(), 0u);
  block_ = 960;
  silence_.assign(2, std::vector<float>(960, 0.0f));
  listener_.reset();  // the stream goes nowhere; the transport is what counts here
  std::vector<float> l(960), o(960);
  float* io[2] = {l.data(), l.data()};
  float* out[2] = {o.data(), o.data()};
  const auto transportSeen = [&] {
    for (const auto& line : desktop.lines()) {
      if (line.find(R"("op":"transport")") != std::string::npos && line.find(R"("bpm":98)") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  int b = 0;
  ASSERT_TRUE(pump({sender_.get()}, [&] {
    EXPECT_TRUE(sender_->process(io, out, 960, HostTransport{true, 98, 0.04 * b++, true, false, 3, 4}));
    return transportSeen();
  }));

  const std::vector<uint8_t> project = sender_->saveState();
  ASSERT_EQ(project.size(), 48u + 4u + 4u + 22u + 4u);  // parameters, version, id length, id, flag
  EXPECT_EQ(std::string(project.begin() + 56, project.begin() + 78), kTestSid);
  EXPECT_EQ(project[78], 1);
  sender_.reset();
  ASSERT_TRUE(relay_.wait_until([&] { return !relay_.connection(0).open; }));

  sender_ = open(HV_CLAP_TEST_BUNDLE);
  ASSERT_TRUE(sender_ && sender_->activate(48000, 960));
  ASSERT_TRUE(sender_->loadState(project));
  ASSERT_TRUE(pump({sender_.get()}, [&] { return snapshot(*sender_, "engine")["state"] == 2; }));
  ASSERT_EQ(relay_.connection_count(), 2u);
  EXPECT_EQ(relay_.connection(1).query["mode"], "send");
  EXPECT_EQ(snapshot(*sender_, "account")["selectedSid"], kTestSid);
  EXPECT_EQ(snapshot(*sender_, "engine")["hosting"], false);  // a restore never claims the host role
  call(*sender_, "leave");
  EXPECT_TRUE(relay_.wait_until([&] { return !relay_.connection(1).open; }));
}

struct StreamCase {
  const char* name;
  double quality;  // the "Quality" parameter
  CodecId codec;
  double rate;
  int block;
};

class TwoHostsChildStream : public TwoHostsChild, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TwoHostsChildStream, DISABLED_TheSendersTonesPlayAtTheListeners) {
  const StreamCase& c = GetParam();
  joinBoth(c.rate, c.block, c.quality);
  if (HasFatalFailure()) return;
  // The desktop program of a member in the room, its output device at the hosts' rate.
  desktop_ = std::make_unique<DesktopListener>(ca_, relay_.port(), dir_.path() / "desktop", c.rate, c.block);
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 3u; }));
  EXPECT_EQ(relay_.connection(2).query["mode"], "recv");
  ASSERT_TRUE(pump({sender_.get(), listener_.get()}, [&] {
    const audio::DawLinkStatus st = desktop_->status();
    return st.welcomed && st.host_peer == relay_.connection(0).member_id;
  }));
  const std::vector<float> heard = stream(c.rate, 3.0);

  // What the relay carried and what the desktop received, against the 48 kHz input.
  const std::vector<float> carried = decodedAtRelay(c.codec);
  ASSERT_GE(carried.size(), 60 * plugin::kBlockSamples);
  const std::vector<float> atDesktop = decodedAtDesktop(c.codec);
  ASSERT_GE(atDesktop.size(), 60 * plugin::kBlockSamples);
  if (c.rate == 48000) {
    {
      SCOPED_TRACE("relay");
      expectCarriesTheInput(carried, c.codec);
    }
    {
      SCOPED_TRACE("desktop");
      expectCarriesTheInput(atDesktop, c.codec);
    }
  }

  // What each listener plays.
  {
    SCOPED_TRACE("listener");
    expectTheTones(heard, c.rate);
  }
  {
    SCOPED_TRACE("desktop");
    expectTheTones(desktop_->heard(), c.rate);
  }

  if (c.codec == CodecId::kPcm24 && c.rate == 48000) {
    // The stream level: -60 dB is silence, +6 dB twice the amplitude.
    listener_->setParam(kStreamLevel, -60);
    const std::vector<float> muted = stream(c.rate, 0.3);
    EXPECT_TRUE(std::all_of(muted.end() - 4800, muted.end(), [](float v) { return v == 0.0f; }));
    listener_->setParam(kStreamLevel, 6);
    (void)stream(c.rate, 0.4);
    // The next 200 ms that play without a gap: a listener short of processor
    // time underruns now and then, and a gap is not the level.
    std::vector<float> loud;
    for (int tries = 0; tries < 15 && loud.empty(); ++tries) {
      std::vector<float> part = stream(c.rate, 0.2);
      if (playsThroughout(part, size_t(c.block))) loud = std::move(part);
    }
    ASSERT_FALSE(loud.empty()) << "no 200 ms without a gap in 3 s";
    EXPECT_NEAR(20 * std::log10(rms(loud) / 0.2), 6.0, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoHostsChildStream,
                         ::testing::Values(StreamCase{"Pcm48k", 2, CodecId::kPcm24, 48000, 960},
                                           StreamCase{"Flac48k", 1, CodecId::kFlac, 48000, 960},
                                           StreamCase{"Opus48k", 0, CodecId::kOpus, 48000, 960},
                                           StreamCase{"Pcm44k", 2, CodecId::kPcm24, 44100, 882}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::testing
