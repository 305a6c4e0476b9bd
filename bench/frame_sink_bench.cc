// The interface's frame sink: a 60 kB H.264 picture with a damage map as
// one channel message, beside a plain copy of its bytes (under 1.5 times);
// the 1080p software-decoding path beside the decoder alone (under 1.05
// times). The channel takes each message and drops it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "desktop/ui/frame_sink.h"
#include "desktop/video/openh264_encoder.h"

namespace hv::ui {
namespace {

// The message comes in by value, so its buffer is freed as the call ends, inside the timed region;
// that release is part of what the sink is measured for.
class DroppingChannel final : public platform::VideoChannel {
 public:
  uint64_t id() const override { return 1; }
  bool send(std::vector<uint8_t> message) override {
    benchmark::DoNotOptimize(message.data());
    return true;
  }
};

// Each call makes its own channel slot and software flag, so two benchmarks never share them; the
// last member is left empty.
FrameSinkParts parts(bool software) {
  FrameSinkParts p{std::make_shared<Slot<std::shared_ptr<platform::VideoChannel>>>(),
                   std::make_shared<std::atomic<bool>>(software), {}};
  p.channel->set(std::make_shared<DroppingChannel>());
  return p;
}

records::CompletedPicture picture_60k() {
  records::CompletedPicture p;
  p.data.assign(60'000, 0x5A);
  p.keyframe = false;
  p.width = 1920;
  p.height = 1080;
  p.frame_id = 7;
  // 1920 / 64 gives 30 columns and 1080 / 64 rounds up to 17 rows: 510 tiles at one bit each take
  // (510 + 7) / 8 = 64 bytes, and with the 8 bytes ahead of them the map is 72 bytes long.
  p.damage_map = Bytes(8 + (30 * 17 + 7) / 8, 0xFF);  // 30 x 17 tiles of 64 pixels
  return p;
}

void BM_FrameSinkPicture60k(benchmark::State& state) {
  auto sink = frame_sink(parts(false));
  const records::CompletedPicture source = picture_60k();
  for (auto _ : state) {
    state.PauseTiming();
    // The sink consumes the picture by move, so every iteration needs a new copy, made while the
    // clock is stopped.
    session::ReceivedPicture p{source, session::PictureCrop{}};
    state.ResumeTiming();
    sink->picture(std::move(p));
  }
  // Only the 60,000 picture bytes are counted, not the 72 of the damage map, so the rate compares
  // directly with that of the plain copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 60'000);
}
BENCHMARK(BM_FrameSinkPicture60k);

void BM_CopyOf60kBytes(benchmark::State& state) {
  const records::CompletedPicture source = picture_60k();
  for (auto _ : state) {
    state.PauseTiming();
    session::ReceivedPicture p{source, session::PictureCrop{}};
    state.ResumeTiming();
    // The destination is allocated inside the timed region, so the baseline is one allocation and
    // one copy.
    Bytes out(p.picture.data.size());
    std::memcpy(out.data(), p.picture.data.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 60'000);
}
BENCHMARK(BM_CopyOf60kBytes);

// Thirty 1080p pictures, a keyframe first, of a picture that changes a little each time.
const std::vector<records::CompletedPicture>& stream_1080p() {
  static const std::vector<records::CompletedPicture> pictures = [] {
    std::vector<records::CompletedPicture> out;
    auto enc = video::openh264_encoder_make({.bitrate = 6'000'000, .fps = 30, .qp_ceiling = 31});
    if (!enc) return out;
    video::I420Frame f = video::i420_black_frame(1920, 1080);
    for (uint32_t n = 0; n < 30; ++n) {
      // Touches every 97th luma sample with a value from 16 to 215. For i = 1940 (row 1) and n = 2
      // that is 16 + (1 + 18) % 200 = 35; the next picture adds 9 until the remainder wraps.
      for (size_t i = 0; i < f.luma_len(); i += 97) f.planes[i] = static_cast<uint8_t>(16 + (i / 1920 + n * 9) % 200);
      auto r = (*enc)->encode(f, false, n * 33);
      // A failed encode or one without output is passed over, so the list can be shorter than 30
      // and the frame ids can have gaps.
      if (!r || !r->has_value()) continue;
      records::CompletedPicture p;
      p.data = (*r)->data;
      p.keyframe = (*r)->keyframe;
      p.width = 1920;
      p.height = 1080;
      p.frame_id = n;
      out.push_back(std::move(p));
    }
    return out;
  }();
  return pictures;
}

void BM_FrameSinkSoftware1080p(benchmark::State& state) {
  const auto& pictures = stream_1080p();
  auto sink = frame_sink(parts(true));
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session::ReceivedPicture p{pictures[i], std::nullopt};
    state.ResumeTiming();
    sink->picture(std::move(p));
    // After the last picture the index returns to the keyframe at the front, from which decoding
    // can start again.
    i = (i + 1) % pictures.size();
  }
}
BENCHMARK(BM_FrameSinkSoftware1080p)->Iterations(300);

void BM_DecodeRgba1080p(benchmark::State& state) {
  const auto& pictures = stream_1080p();
  auto decoder = video::H264Decoder::make();
  Bytes rgba;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session::ReceivedPicture p{pictures[i], std::nullopt};
    state.ResumeTiming();
    benchmark::DoNotOptimize(video::h264_decode_rgba(**decoder, p.picture.data, rgba));
    i = (i + 1) % pictures.size();
  }
}
// The same fixed count as the sink's software benchmark, so both walk through the same sequence of
// pictures; with all thirty present that is ten rounds.
BENCHMARK(BM_DecodeRgba1080p)->Iterations(300);

}  // namespace
}  // namespace hv::ui

BENCHMARK_MAIN();
