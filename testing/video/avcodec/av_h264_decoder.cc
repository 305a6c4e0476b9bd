/*
 * Feeds access units to libavcodec one at a time and copies each picture that comes out into a
 * tightly packed I420 frame. One codec context lives as long as the decoder object and holds the
 * reference pictures, so access units must come in stream order. A separate measure compares two
 * byte runs by their squared difference.
 */
#include "testing/video/avcodec/av_h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace hv::testing {

// The libavcodec free functions accept null, so a constructor that throws halfway still releases
// what it had made.
struct AvH264Decoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
};

AvH264Decoder::AvH264Decoder() : impl_(std::make_unique<Impl>()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) throw std::runtime_error("libavcodec has no H.264 decoder");
  impl_->ctx = avcodec_alloc_context3(codec);
  impl_->ctx->thread_count = 1;  // one picture out per access unit
  impl_->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(impl_->ctx, codec, nullptr) != 0) throw std::runtime_error("avcodec_open2 failed");
  impl_->packet = av_packet_alloc();
  impl_->frame = av_frame_alloc();
}

AvH264Decoder::~AvH264Decoder() = default;

std::optional<video::I420Frame> AvH264Decoder::decode(ByteSpan au) {
  if (av_new_packet(impl_->packet, static_cast<int>(au.size())) != 0) return std::nullopt;
  std::memcpy(impl_->packet->data, au.data(), au.size());
  const int sent = avcodec_send_packet(impl_->ctx, impl_->packet);
  // The decoder has its own reference by now. Without this the buffer would leak, as the next
  // av_new_packet overwrites the packet's fields.
  av_packet_unref(impl_->packet);
  if (sent != 0 || avcodec_receive_frame(impl_->ctx, impl_->frame) != 0) return std::nullopt;
  const AVFrame& f = *impl_->frame;
  std::optional<video::I420Frame> out;
  if (f.format == AV_PIX_FMT_YUV420P || f.format == AV_PIX_FMT_YUVJ420P) {
    out = video::i420_black_frame(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height));
    uint8_t* dst[3] = {out->y(), out->u(), out->v()};
    const size_t widths[3] = {out->width, out->chroma_width(), out->chroma_width()};
    const size_t heights[3] = {out->height, out->chroma_height(), out->chroma_height()};
    for (int p = 0; p < 3; ++p) {
      for (size_t row = 0; row < heights[p]; ++row) {
        // Source rows may be padded: with width 100 and linesize 128, row 2 is read at byte 256
        // and written at byte 200.
        std::memcpy(dst[p] + row * widths[p], f.data[p] + row * static_cast<size_t>(f.linesize[p]), widths[p]);
      }
    }
  }
  av_frame_unref(impl_->frame);
  return out;
}

// Unequal or empty runs give 0. Four byte pairs that are each 5 apart sum to 100, so 65,025 × 4 /
// 100 = 2,601, about 34.15 dB.
double psnr(ByteSpan a, ByteSpan b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

}  // namespace hv::testing
