// Fragmenting and reassembling screen pictures: a stream of 1 MB keyframes
// and a stream of small (12 kB) pictures at 30 a second, with 0, 2 and 10 %
// of the fragments dropped (they come back one picture later, as NACK repair
// would bring them) and the rest reordered within a few places.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "desktop/records/video_fragment.h"
#include "desktop/records/video_reassembler.h"

namespace hv::records {
namespace {

using namespace std::chrono_literals;

constexpr size_t kKeyLen = 1'000'000;
constexpr size_t kSmallLen = 12'000;

size_t picture_len(int64_t stream) { return stream == 0 ? kKeyLen : kSmallLen; }

// The screen sender's chunk rule for a usable QUIC path.
size_t chunk_for(size_t len) { return (len + kQuicChunk - 1) / kQuicChunk <= kMaxFragments ? kQuicChunk : kMaxChunk; }

Bytes make_picture(size_t len) {
  Bytes p(len);
  for (size_t i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(i * 31);
  return p;
}

void BM_Fragment(benchmark::State& state) {
  const Bytes picture = make_picture(picture_len(state.range(0)));
  uint32_t seq = 0, frame = 0;
  for (auto _ : state) {
    auto msgs = proto_fragment_encode(MediaKind::kScreenVideo, picture, frame++, kFlagKeyframe, 1920, 1080, 1, seq,
                                      0, chunk_for(picture.size()));
    benchmark::DoNotOptimize(msgs);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(picture.size()));
}
BENCHMARK(BM_Fragment)->ArgName("stream")->Arg(0)->Arg(1);

struct Delivery {
  std::vector<size_t> now;    // fragment indices delivered with the picture, in arrival order
  std::vector<size_t> later;  // dropped first, delivered after the next picture
};

Delivery plan(size_t count, int drop_pm, std::mt19937& rng) {
  Delivery d;
  std::uniform_int_distribution<int> pm(0, 999);
  for (size_t i = 0; i < count; ++i) (pm(rng) < drop_pm ? d.later : d.now).push_back(i);
  if (drop_pm > 0) {
    // Reorder: each fragment may swap with one up to three places ahead.
    std::uniform_int_distribution<size_t> hop(0, 3);
    for (size_t i = 0; i < d.now.size(); ++i) std::swap(d.now[i], d.now[std::min(d.now.size() - 1, i + hop(rng))]);
  }
  return d;
}

void BM_Reassemble(benchmark::State& state) {
  const int64_t stream = state.range(0);
  const int drop_pm = static_cast<int>(state.range(1));
  const Bytes picture = make_picture(picture_len(stream));
  uint32_t seq = 0;
  const auto msgs = proto_fragment_encode(MediaKind::kScreenVideo, picture, 0, kFlagKeyframe, 1920, 1080, 1, seq, 0,
                                          chunk_for(picture.size()));
  std::vector<FragmentView> views;
  for (const auto& m : msgs) views.push_back(*video_fragment_parse(m));

  std::mt19937 rng(1234);
  std::vector<Delivery> plans;
  for (int i = 0; i < 64; ++i) plans.push_back(plan(views.size(), drop_pm, rng));

  VideoReassembler r;
  auto now = Clock::TimePoint{} + 1h;
  uint32_t frame = 0;
  const Delivery* previous = nullptr;
  uint64_t delivered = 0;
  auto feed = [&](uint32_t id, size_t index, bool key) {
    FragmentView v = views[index];
    v.video.frame_id = id;
    v.media.flags = key ? kFlagKeyframe : 0;
    delivered += video_rx_fragment(r, v.media, v.video, v.payload, now).size();
  };
  for (auto _ : state) {
    const bool key = stream == 0 || frame == 0;
    const Delivery& d = plans[frame % plans.size()];
    for (size_t i : d.now) feed(frame, i, key);
    if (previous) {
      const bool prev_key = stream == 0 || frame == 1;
      for (size_t i : previous->later) feed(frame - 1, i, prev_key);
    }
    now += 33ms;
    const auto wait = video_rx_repair_wait(r, 40ms, now);
    auto nacks = video_rx_collect_nacks(r, now, 80ms, wait);
    benchmark::DoNotOptimize(nacks);
    auto expired = video_rx_expire(r, now, wait);
    delivered += expired.pictures.size();
    previous = &d;
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(picture.size()));
  state.counters["pending_at_end"] = double(r.num_pending());
  state.counters["delivered_pct"] = state.iterations() ? 100.0 * double(delivered) / double(state.iterations()) : 0;
}
BENCHMARK(BM_Reassemble)
    ->ArgNames({"stream", "drop_pm"})
    ->Args({0, 0})
    ->Args({0, 20})
    ->Args({0, 100})
    ->Args({1, 0})
    ->Args({1, 20})
    ->Args({1, 100});

}  // namespace
}  // namespace hv::records

BENCHMARK_MAIN();
