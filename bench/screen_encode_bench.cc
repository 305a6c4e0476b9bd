// 1080p screen content through OpenH264 (as the session sets it up) on 2 and
// 4 threads, beside x264 (libavcodec's libx264, ultrafast, zerolatency) on
// the same threads, pictures and rate. An iteration is one picture; the
// "fps" counter is pictures per second of wall time.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <vector>

#include "desktop/video/openh264_encoder.h"

namespace {

// The bit rate leaves 6,000,000 / 30 = 200 kbit for each picture; kFrames is how many distinct
// pictures are drawn before the sequence repeats.
constexpr uint32_t kW = 1920, kH = 1080, kBps = 6'000'000, kFrames = 30;
constexpr float kFps = 30;

// A desktop with a title bar, text rows and a window that moves a little
// each picture.
const std::vector<hv::video::I420Frame>& screen_frames() {
  // Built on the first call and kept, so both encoders get identical pictures and later calls cost
  // no drawing.
  static const std::vector<hv::video::I420Frame> frames = [] {
    std::vector<hv::video::I420Frame> out;
    for (uint32_t n = 0; n < kFrames; ++n) {
      hv::video::I420Frame f = hv::video::i420_black_frame(kW, kH);
      for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
          uint8_t v = 200;
          // Later rules overwrite earlier ones: text also lands on the title bar, and the window
          // covers both.
          if (y < 32) v = 50;
          if (y % 18 < 12 && x % 9 < 6 && (x / 300 + y / 200) % 3 == 0) v = 30;
          // The window shifts 8 pixels a picture, from x = 400 to x = 632 in the last, then jumps
          // back when the sequence wraps. Its values run from 90 to 97: at x = 401, y = 200 the
          // XOR is 345, 345 % 8 is 1, so v is 91.
          if (x >= 400 + n * 8 && x < 1200 + n * 8 && y >= 200 && y < 700) v = static_cast<uint8_t>(90 + (x ^ y) % 8);
          // Only luma is written; both chroma planes stay as i420_black_frame left them.
          f.y()[size_t{y} * kW + x] = v;
        }
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return frames;
}

void BM_OpenH264(benchmark::State& state) {
  auto enc = hv::video::openh264_encoder_make(
      {.bitrate = kBps, .fps = kFps, .qp_ceiling = 31, .threads = static_cast<int>(state.range(0))});
  if (!enc) {
    state.SkipWithError(enc.error().c_str());
    return;
  }
  uint64_t n = 0, bytes = 0;
  for (auto _ : state) {
    // Time stamps are in milliseconds, 33 apart for about 30 pictures a second. A failed or empty
    // result adds no bytes, yet the picture still counts in n.
    auto r = (*enc)->encode(screen_frames()[n % kFrames], false, n * 33);
    if (r && r->has_value()) bytes += (**r).data.size();
    ++n;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["kbit_per_picture"] = static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(n);
}

void BM_X264(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    state.SkipWithError("libavcodec has no libx264");
    return;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one picture, which is why pts below can simply be n.
  ctx->time_base = {1, static_cast<int>(kFps)};
  ctx->framerate = {static_cast<int>(kFps), 1};
  ctx->bit_rate = kBps;
  // Far more than the 120 pictures encoded, so the interval never forces a keyframe mid-run.
  ctx->gop_size = 100000;
  ctx->thread_count = static_cast<int>(state.range(0));
  // Private codec options take effect only if set before avcodec_open2.
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(ctx, codec, nullptr) != 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("avcodec_open2 failed");
    return;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kW;
  frame->height = kH;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  int64_t n = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const hv::video::I420Frame& src = screen_frames()[static_cast<size_t>(n) % kFrames];
    // The encoder may still hold a reference to the last picture's buffer; this swaps in a fresh
    // one in that case, so the copy below can't alter it.
    av_frame_make_writable(frame);
    const uint8_t* planes[3] = {src.y(), src.u(), src.v()};
    const size_t widths[3] = {kW, kW / 2, kW / 2}, heights[3] = {kH, kH / 2, kH / 2};
    for (int p = 0; p < 3; ++p) {
      for (size_t row = 0; row < heights[p]; ++row) {
        // Copied row by row because linesize may include padding, while the source rows are
        // packed.
        std::memcpy(frame->data[p] + row * static_cast<size_t>(frame->linesize[p]), planes[p] + row * widths[p],
                    widths[p]);
      }
    }
    frame->pts = n++;
    avcodec_send_frame(ctx, frame);
    // One sent picture can give no packet or several, so this drains until the encoder wants more
    // input.
    while (avcodec_receive_packet(ctx, packet) == 0) {
      bytes += static_cast<uint64_t>(packet->size);
      av_packet_unref(packet);
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["kbit_per_picture"] = static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(n);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}

// 120 iterations play the 30 pictures four times. Wall time is used because encoder threads' work
// doesn't show in the calling thread's CPU time.
BENCHMARK(BM_OpenH264)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);
BENCHMARK(BM_X264)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

}  // namespace

BENCHMARK_MAIN();
