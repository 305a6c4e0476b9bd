/*
 * Decodes H.264 access units with openh264 and converts each finished picture to RGBA. The factory
 * hands out a decoder only once it is initialized, and the decode call then uses that same
 * instance for each unit, since later pictures can depend on earlier ones. A result of false means
 * the data was accepted but no picture is ready, which is different from an error.
 */
#include "desktop/video/h264_decode.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <climits>

namespace hv::video {
namespace {

// BT.601 limited range to RGBA with the matrix in 16.16 fixed point, rounded
// to nearest: every channel within 1 of the exact value.
void i420_to_rgba(const uint8_t* y_plane, int y_stride, const uint8_t* u_plane, const uint8_t* v_plane,
                  int uv_stride, uint32_t w, uint32_t h, uint8_t* out) {
  // Luma 16 with neutral chroma gives 0, and luma 235 gives 76309 * 219 + 32768, which shifts down
  // to 255.
  constexpr int kY = 76309, kRv = 104597, kGu = 25675, kGv = 53279, kBu = 132201, kHalf = 32768;
  auto clamp8 = [](int v) { return static_cast<uint8_t>(std::clamp(v >> 16, 0, 255)); };
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* ys = y_plane + static_cast<ptrdiff_t>(row) * y_stride;
    const uint8_t* us = u_plane + static_cast<ptrdiff_t>(row / 2) * uv_stride;
    const uint8_t* vs = v_plane + static_cast<ptrdiff_t>(row / 2) * uv_stride;
    uint8_t* o = out + size_t{row} * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      // One chroma sample covers a 2x2 block of pixels, so column and row are halved; an odd last
      // column or row still has its own sample.
      const int c = kY * (ys[x] - 16) + kHalf, d = us[x / 2] - 128, e = vs[x / 2] - 128;
      o[4 * x] = clamp8(c + kRv * e);
      o[4 * x + 1] = clamp8(c - kGu * d - kGv * e);
      o[4 * x + 2] = clamp8(c + kBu * d);
      o[4 * x + 3] = 255;
    }
  }
}

}  // namespace

struct H264Decoder::Impl {
  ISVCDecoder* decoder = nullptr;
  ~Impl() {
    // The decoder must be uninitialized before it is destroyed. The pointer is not null here
    // because make() fills it right after creating the Impl.
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
};

H264Decoder::H264Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264Decoder::~H264Decoder() = default;

Result<std::unique_ptr<H264Decoder>, std::string> H264Decoder::make() {
  ISVCDecoder* d = nullptr;
  if (WelsCreateDecoder(&d) != 0 || d == nullptr) return Unexpected(std::string("WelsCreateDecoder failed"));
  int trace = 0;
  d->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (const long rc = d->Initialize(&param); rc != 0) {
    // No Impl owns the decoder yet, so this path has to destroy it by hand.
    WelsDestroyDecoder(d);
    return Unexpected("openh264 decoder Initialize failed: " + std::to_string(rc));
  }
  auto impl = std::make_unique<Impl>();
  impl->decoder = d;
  return std::unique_ptr<H264Decoder>(new H264Decoder(std::move(impl)));
}

Result<bool, std::string> h264_decode_rgba(H264Decoder& decoder, ByteSpan data, Bytes& rgba) {
  if (data.size() > INT_MAX) return Unexpected(std::string("access unit too large"));
  uint8_t* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE state = decoder.impl_->decoder->DecodeFrameNoDelay(data.data(), static_cast<int>(data.size()),
                                                                          planes, &info);
  if (state != dsErrorFree) return Unexpected("openh264 DecodeFrameNoDelay failed: " + std::to_string(state));
  // The caller's buffer and the stored size keep their earlier values here.
  if (info.iBufferStatus != 1) return false;

  const SSysMEMBuffer& pic = info.UsrData.sSystemBuffer;
  if (pic.iWidth <= 0 || pic.iHeight <= 0 || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) {
    return Unexpected(std::string("decoder gave an empty picture"));
  }
  const auto w = static_cast<uint32_t>(pic.iWidth), h = static_cast<uint32_t>(pic.iHeight);
  // The limits are checked before the buffer grows, so a stream's claimed size cannot force a huge
  // allocation. The product is taken in 64 bits to avoid wrapping.
  if (w > kMaxDecodedSide || h > kMaxDecodedSide || uint64_t{w} * h > kMaxDecodedPixels) {
    return Unexpected("picture " + std::to_string(w) + "x" + std::to_string(h) + " is larger than a capture");
  }
  rgba.resize(size_t{w} * h * 4);
  i420_to_rgba(planes[0], pic.iStride[0], planes[1], planes[2], pic.iStride[1], w, h, rgba.data());
  decoder.width_ = w;
  decoder.height_ = h;
  return true;
}

}  // namespace hv::video
