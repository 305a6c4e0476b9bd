// The viewer's media receive path for a 1080p screen stream: 30 pictures a
// second, a 250 kB key picture every 5 s and 10 to 40 kB pictures between,
// cut into 1,100-byte fragments with parity for 5 % loss, of which 5 % of all
// messages (data and parity) are lost (and, for comparison, none). Each run
// feeds 10 s of the stream to
// media_receive of a session whose frame sink counts what it is given, with
// the 5 ms pump run between pictures. Reports pictures/s and MB/s of media
// messages taken.
#include <benchmark/benchmark.h>

#include <random>

#include "base/media_clock.h"
#include "desktop/records/parity_message.h"
#include "desktop/records/video_fragment.h"
#include "desktop/session/media/parity_budget.h"
#include "desktop/session/src/picture_release.h"
#include "desktop/session/src/session_impl.h"
#include "testing/session/manual_session_runtime.h"
#include "testing/session/scripted_link.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kHost = 1;
constexpr int kFps = 30;
constexpr int kPictures = 10 * kFps;
constexpr uint64_t kFrameUs = 1000000 / kFps;
constexpr double kParityLoss = 0.05;  // the loss the sender protects against

class CountingSink final : public FrameSink {
 public:
  void picture(ReceivedPicture p) override {
    ++pictures;
    bytes += p.picture.data.size();
  }
  void camera(uint32_t, records::CompletedPicture) override {}
  void tiles(ByteSpan) override {}
  void stream_ended(PictureStream) override {}
  uint64_t pictures = 0;
  uint64_t bytes = 0;
};

Bytes stamped(Bytes m) {
  for (size_t i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(kHost >> (8 * i));
  return m;
}

// Each picture's messages as they arrive: data then parity, the lost ones left out.
std::vector<std::vector<Bytes>> make_stream(uint64_t start_us, double loss, uint64_t& fed_bytes) {
  std::mt19937 rng(15);
  std::uniform_int_distribution<size_t> small_len(10000, 40000);
  std::bernoulli_distribution lost(loss);
  std::vector<std::vector<Bytes>> stream;
  uint32_t seq = 0, parity_seq = 0;
  fed_bytes = 0;
  for (int i = 0; i < kPictures; ++i) {
    const bool key = i % (5 * kFps) == 0;
    Bytes picture(key ? 250000 : small_len(rng));
    picture[3] = 1;
    picture[4] = key ? 0x65 : 0x41;
    for (size_t b = 5; b < picture.size(); ++b) picture[b] = static_cast<uint8_t>(b * 131 + i);
    std::vector<Bytes> data = records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, uint32_t(i),
                                                             key ? records::kFlagKeyframe : 0, 1920, 1080, 1, seq,
                                                             start_us + i * kFrameUs, records::kQuicChunk);
    const std::vector<ByteSpan> views(data.begin(), data.end());
    std::vector<Bytes> parity = records::fec_encode_parity(views, fec_parity_count(data.size(), kParityLoss, 1.0), parity_seq);
    std::vector<Bytes> arriving;
    for (std::vector<Bytes>* part : {&data, &parity}) {
      for (Bytes& m : *part) {
        if (lost(rng)) continue;
        fed_bytes += m.size();
        arriving.push_back(stamped(std::move(m)));
      }
    }
    stream.push_back(std::move(arriving));
  }
  return stream;
}

void BM_MediaReceiveScreenStream(benchmark::State& state) {
  testing::ManualSessionRuntime runtime;
  relay::RelayRuntime relay_runtime(runtime.fake_clock(), SystemRandom::instance(), relay::NetEnvironment{});
  testing::ScriptedLink link(relay_runtime);
  SessionDeps deps;
  deps.tickets = link.tickets();
  auto started = session_start_on_link(runtime, JoinConfig{}, link.link(), std::move(deps));
  if (!started) {
    state.SkipWithError("session did not start");
    return;
  }
  std::shared_ptr<Session> s = *started;
  uint64_t now_us = 1000000;
  s->media_slots.media_now = [&] { return now_us; };
  auto sink = std::make_shared<CountingSink>();
  session_set_frame_sink(*s, sink);
  {
    RoomLock lock(*s);
    s->room.ui.status = "live";
    s->room.ui.me = 2;
    room_set_host(s->room, kHost, "Host");
  }

  uint64_t fed_bytes = 0;
  const uint64_t start_us = now_us;
  const std::vector<std::vector<Bytes>> stream = make_stream(start_us, double(state.range(0)) / 1000.0, fed_bytes);
  uint64_t pictures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      RoomLock lock(*s);
      records::video_rx_reset(s->room.media_reassembly);
      s->room.recv = MediaReceiveState{};
    }
    std::vector<std::vector<Bytes>> run = stream;  // the link hands its messages over
    const uint64_t shown_before = sink->pictures;
    now_us = start_us + 1000;  // each picture arrives 1 ms after it was sent
    state.ResumeTiming();
    for (size_t i = 0; i < run.size(); ++i) {
      for (Bytes& m : run[i]) media_receive(*s, std::move(m));
      now_us += kFrameUs;
      runtime.fake_clock().advance(std::chrono::microseconds(kFrameUs));
      session_media_pump(*s);
      session_picture_release_tick(*s);
    }
    pictures += sink->pictures - shown_before;
  }
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  state.counters["shown"] = benchmark::Counter(double(pictures) / double(state.iterations()));
  state.counters["MB/s"] =
      benchmark::Counter(double(fed_bytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  {
    RoomLock lock(*s);
    s->room.ui.status = "stopped";
  }
  session_stop(*s);
  session_wait_finished(*s, 5s);
}
BENCHMARK(BM_MediaReceiveScreenStream)->ArgName("loss_pm")->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::session
BENCHMARK_MAIN();
