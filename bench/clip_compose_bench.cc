// The clip and reels pictures. compose_i420 draws one frame from a source
// of the frame's own size (so the sampling is one to one) beside libyuv's
// ABGRToI420 converting the same RGBA pixels; a reels frame (compose of a
// screen and two cameras, then the encode at 720 x 1280, 30 per second, an
// IDR picture every 2 s) beside OpenH264 encoding the same frame alone with
// the same settings on 2 threads. An iteration is one frame.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <wels/codec_api.h>

#include <random>

#include "desktop/recording/composer.h"
#include "desktop/video/i420_frame.h"

namespace {

using hv::recording::Composer;
const hv::Clock::TimePoint kNow{std::chrono::seconds(100)};

hv::Bytes picture(uint32_t w, uint32_t h) {
  hv::Bytes b(size_t{w} * h * 4);
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &b[(size_t{y} * w + x) * 4];
      const auto base = static_cast<uint8_t>(((x / 53) * 40 + (y / 31) * 25) & 0xFF);
      p[0] = base;
      p[1] = static_cast<uint8_t>(base + 60);
      p[2] = static_cast<uint8_t>((x % 7 == 0) ? rng() : base + 120);
      p[3] = 255;
    }
  }
  return b;
}

void add_source(Composer& c, hv::recording::SourceKey key, uint32_t w, uint32_t h) {
  hv::recording::PictureSource s;
  s.width = w;
  s.height = h;
  s.time = kNow;
  s.rgba = picture(w, h);
  c.sources[key] = std::move(s);
}

void BM_ComposeI420(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  Composer c(w, h, h > w);
  add_source(c, hv::recording::kScreenSource, w, h);
  auto frame = hv::video::i420_black_frame(w, h);
  for (auto _ : state) {
    hv::recording::compose_i420(c, frame, kNow);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComposeI420)->Args({640, 360})->Args({720, 1280});

void BM_LibyuvABGRToI420(benchmark::State& state) {
  const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const hv::Bytes px = picture(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  auto frame = hv::video::i420_black_frame(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  const int cw = static_cast<int>(frame.chroma_width());
  for (auto _ : state) {
    libyuv::ABGRToI420(px.data(), w * 4, frame.y(), w, frame.u(), cw, frame.v(), cw, w, h);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibyuvABGRToI420)->Args({640, 360})->Args({720, 1280});

void BM_ReelsFrame(benchmark::State& state) {
  hv::recording::Composer* c = nullptr;
  auto enc = hv::recording::composer_encoder_new(true, 720, 1280, 30.0f, 5'000'000, std::chrono::seconds(2), kNow, c);
  if (!enc) {
    state.SkipWithError(enc.error().c_str());
    return;
  }
  add_source(*c, hv::recording::kScreenSource, 1280, 720);
  add_source(*c, hv::recording::camera_source(1), 640, 480);
  add_source(*c, hv::recording::camera_source(2), 640, 480);
  auto t = kNow;
  (void)hv::video::clip_video_encode(**enc, t);  // the first IDR picture stays out of the figure
  size_t bytes = 0;
  for (auto _ : state) {
    t += std::chrono::milliseconds(34);
    for (auto& [key, s] : c->sources) s.time = t;
    auto f = hv::video::clip_video_encode(**enc, t);
    if (f) bytes += f->data.size();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReelsFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenH264EncodeAlone(benchmark::State& state) {
  ISVCEncoder* e = nullptr;
  if (WelsCreateSVCEncoder(&e) != 0 || !e) {
    state.SkipWithError("no encoder");
    return;
  }
  SEncParamExt p{};
  e->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = 720;
  p.iPicHeight = 1280;
  p.iTargetBitrate = 5'000'000;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = 30;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.sSpatialLayers[0].iVideoWidth = 720;
  p.sSpatialLayers[0].iVideoHeight = 1280;
  p.sSpatialLayers[0].fFrameRate = 30;
  p.sSpatialLayers[0].iSpatialBitrate = 5'000'000;
  p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
  p.sSpatialLayers[0].sSliceArgument.uiSliceNum = 2;
  p.iMultipleThreadIdc = 2;
  p.iMaxQp = 40;
  p.bEnableFrameSkip = true;
  p.uiIntraPeriod = 0;
  e->InitializeExt(&p);
  // The same picture the reels composer draws.
  Composer c(720, 1280, true);
  add_source(c, hv::recording::kScreenSource, 1280, 720);
  add_source(c, hv::recording::camera_source(1), 640, 480);
  add_source(c, hv::recording::camera_source(2), 640, 480);
  auto frame = hv::video::i420_black_frame(720, 1280);
  hv::recording::compose_i420(c, frame, kNow);
  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = 720;
  pic.iPicHeight = 1280;
  pic.iStride[0] = 720;
  pic.iStride[1] = pic.iStride[2] = 360;
  pic.pData[0] = frame.y();
  pic.pData[1] = frame.u();
  pic.pData[2] = frame.v();
  int64_t ms = 0;
  SFrameBSInfo first{};
  e->EncodeFrame(&pic, &first);
  // An IDR picture every 2 s, as the reels encoder asks for one.
  int n = 0;
  for (auto _ : state) {
    ms += 34;
    pic.uiTimeStamp = ms;
    if (++n % 59 == 0) e->ForceIntraFrame(true);
    SFrameBSInfo info{};
    benchmark::DoNotOptimize(e->EncodeFrame(&pic, &info));
  }
  e->Uninitialize();
  WelsDestroySVCEncoder(e);
}
BENCHMARK(BM_OpenH264EncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
