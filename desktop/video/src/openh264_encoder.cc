#include "desktop/video/openh264_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>

namespace hv::video {
namespace {

uint32_t clamp_qp(uint32_t qp) { return std::clamp<uint32_t>(qp, 20, 44); }
float sane_fps(float fps) { return std::isfinite(fps) ? std::clamp(fps, 1.0f, 60.0f) : 15.0f; }
int sane_bps(uint32_t bps) { return static_cast<int>(std::clamp<uint32_t>(bps, 64'000, 100'000'000)); }

class OpenH264Encoder final : public VideoEncoder {
 public:
  OpenH264Encoder(ISVCEncoder* enc, uint32_t bps, float fps, uint32_t qp)
      : enc_(enc), bps_(sane_bps(bps)), fps_(sane_fps(fps)), qp_(clamp_qp(qp)) {}
  ~OpenH264Encoder() override {
    if (width_ != 0) enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }

  std::string name() const override { return kSoftwareEncoderName; }
  bool is_hardware() const override { return false; }

  void set_rate(uint32_t bps, float fps) override {
    // Options are set only on a change: OpenH264 may restart its rate control on each.
    if (sane_bps(bps) == bps_ && sane_fps(fps) == fps_) return;
    bps_ = sane_bps(bps);
    fps_ = sane_fps(fps);
    if (width_ == 0) return;
    SBitrateInfo rate{};
    rate.iLayer = SPATIAL_LAYER_ALL;
    rate.iBitrate = bps_;
    enc_->SetOption(ENCODER_OPTION_BITRATE, &rate);
    rate.iLayer = SPATIAL_LAYER_0;
    enc_->SetOption(ENCODER_OPTION_MAX_BITRATE, &rate);
    enc_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps_);
  }

  void set_qp_ceiling(uint32_t qp) override {
    qp = clamp_qp(qp);
    if (qp == qp_) return;
    qp_ = qp;
    if (width_ != 0) reinitialize_ = true;
  }

  EncodeResult encode(const I420Frame& frame, bool key, uint64_t timestamp_ms) override {
    if (frame.width < 16 || frame.height < 16 || frame.planes.size() < size_t{frame.width} * frame.height * 3 / 2) {
      return Unexpected(std::string("bad picture size"));
    }
    if (frame.width != width_ || frame.height != height_ || reinitialize_) {
      if (!initialize(frame.width, frame.height)) return Unexpected(std::string("encoder set-up failed"));
      key = true;
    }
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(frame.width);
    pic.iPicHeight = static_cast<int>(frame.height);
    pic.iStride[0] = static_cast<int>(frame.width);
    pic.iStride[1] = pic.iStride[2] = static_cast<int>(frame.width / 2);
    pic.pData[0] = const_cast<uint8_t*>(frame.y());
    pic.pData[1] = const_cast<uint8_t*>(frame.u());
    pic.pData[2] = const_cast<uint8_t*>(frame.v());
    pic.uiTimeStamp = static_cast<long long>(timestamp_ms);
    if (key) enc_->ForceIntraFrame(true);
    SFrameBSInfo info{};
    if (enc_->EncodeFrame(&pic, &info) != cmResultSuccess) return Unexpected(std::string("encode failed"));
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
      return std::optional<EncodedPicture>();
    }
    EncodedPicture out;
    out.key = info.eFrameType == videoFrameTypeIDR;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t len = 0;
      for (int n = 0; n < layer.iNalCount; ++n) len += static_cast<size_t>(layer.pNalLengthInByte[n]);
      out.bytes.insert(out.bytes.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    return std::optional<EncodedPicture>(std::move(out));
  }

 private:
  bool initialize(uint32_t width, uint32_t height) {
    if (width_ != 0) enc_->Uninitialize();
    width_ = height_ = 0;
    reinitialize_ = false;
    SEncParamExt p{};
    if (enc_->GetDefaultParams(&p) != cmResultSuccess) return false;
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    p.iTargetBitrate = bps_;
    p.iMaxBitrate = bps_;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = fps_;
    p.iMaxQp = static_cast<int>(qp_);
    p.iMinQp = std::min(static_cast<int>(qp_), 12);
    p.uiIntraPeriod = 0;  // key pictures only when asked
    p.bEnableAdaptiveQuant = false;         // not available for screen content
    p.bEnableBackgroundDetection = false;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = p.iPicWidth;
    p.sSpatialLayers[0].iVideoHeight = p.iPicHeight;
    p.sSpatialLayers[0].fFrameRate = fps_;
    p.sSpatialLayers[0].iSpatialBitrate = bps_;
    p.sSpatialLayers[0].iMaxSpatialBitrate = bps_;
    if (enc_->InitializeExt(&p) != cmResultSuccess) return false;
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    width_ = width;
    height_ = height;
    return true;
  }

  ISVCEncoder* enc_;
  int bps_;
  float fps_;
  uint32_t qp_;
  uint32_t width_ = 0, height_ = 0;
  bool reinitialize_ = false;
};

}  // namespace

std::unique_ptr<VideoEncoder> openh264_encoder_create(uint32_t bps, float fps, uint32_t qp_ceiling) {
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || enc == nullptr) return nullptr;
  int trace = WELS_LOG_ERROR;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  return std::make_unique<OpenH264Encoder>(enc, bps, fps, qp_ceiling);
}

}  // namespace hv::video
