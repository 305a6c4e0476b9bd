/*
 * Encodes I420 frames to H.264 in software with OpenH264. The factory functions obtain a raw
 * encoder object through an OpenH264Library and wrap it, but it is configured only when the first
 * frame arrives, since the frame size is not known before that. Each encode call first runs
 * initialize if the size changed or a new quantiser ceiling is waiting, then submits the picture
 * and joins the resulting layers into one buffer. Rate changes reach a running encoder without a
 * restart. A zero width_ means that no initialisation has succeeded yet, and the other methods
 * test it before they touch the encoder's options.
 */
#include "desktop/video/openh264_encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <thread>

#include "desktop/video/src/openh264_library.h"

namespace hv::video {
namespace {

constexpr int kMinQp = 10;
constexpr uint32_t kSliceSplitPixels = 1280 * 720;
constexpr int kMaxLayers = MAX_LAYER_NUM_OF_FRAME;  // 128

// 1.25 x the target in single precision, truncated, saturating at INT_MAX.
int max_bitrate(uint32_t bps) {
  // The literal 2147483647.0f rounds to 2147483648, so every float below it fits an int and the
  // cast stays defined. A target of 2,000,000 gives 2,500,000; targets from about 1.72 billion
  // upwards give INT_MAX.
  const float m = 1.25f * static_cast<float>(bps);
  return m >= 2147483647.0f ? INT_MAX : static_cast<int>(m);
}

int saturating_int(uint32_t v) { return v > uint32_t{INT_MAX} ? INT_MAX : static_cast<int>(v); }

// A positive request is taken as it is. Otherwise the core count decides, capped at 4: 16 cores
// give 4 and one core gives 1. hardware_concurrency may return 0 when the count is unknown, which
// becomes 2.
int worker_threads(int asked) {
  if (asked > 0) return asked;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : static_cast<int>(std::min(n, 4u));
}

class OpenH264Encoder final : public VideoEncoder {
 public:
  OpenH264Encoder(OpenH264Library library, ISVCEncoder* encoder, const OpenH264Settings& s)
      : library_(std::move(library)),
        encoder_(encoder),
        info_(std::make_unique<SFrameBSInfo>()),
        bitrate_(s.bitrate),
        fps_(s.fps),
        applied_bitrate_(s.bitrate),
        qp_ceiling_(s.qp_ceiling),
        clip_mode_(s.clip_mode),
        threads_(worker_threads(s.threads)) {}

  ~OpenH264Encoder() override {
    // Uninitialize pairs with a successful InitializeExt, so an encoder that never saw a frame
    // goes straight to destroy.
    if (width_ != 0) encoder_->Uninitialize();
    library_.destroy(encoder_);
  }

  std::string name() const override { return kOpenH264Name; }
  bool is_hardware() const override { return false; }

  void set_rate(uint32_t bps, float fps) override {
    // With the bitrate unchanged, a frame rate within 0.01 of the stored one is ignored: 30 to
    // 30.005 does nothing, 30 to 29.97 goes through. The stored rate is left alone, so slow drift
    // adds up until it counts.
    if (bps == bitrate_ && std::fabs(fps - fps_) < 0.01f) return;
    bitrate_ = bps;
    fps_ = fps;
    if (width_ == 0) return;  // used at the first initialisation
    encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
    // The target never stands above the maximum in force between the two calls.
    SBitrateInfo target{SPATIAL_LAYER_0, saturating_int(bps)};
    SBitrateInfo maximum{SPATIAL_LAYER_0, max_bitrate(bps)};
    // Going from 4,000,000 to 2,000,000, the target drops first and the maximum then follows from
    // 5,000,000 to 2,500,000; the other order would leave a target of 4,000,000 above it. Going up
    // to 8,000,000, the maximum is raised to 10,000,000 first.
    if (bps < applied_bitrate_) {
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &target);
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &maximum);
    } else {
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &maximum);
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &target);
    }
    applied_bitrate_ = bps;
  }

  // Returns the ceiling after clamping, so the caller learns the value in force. The encoder gets
  // it in initialize, so a change only sets a flag for the next encode; several changes between
  // two frames cost one restart. Requests of 50 and then 60 both clamp to 44, and the second
  // changes nothing.
  int32_t set_qp_ceiling(int32_t qp) override {
    const int32_t c = openh264_qp_clamp(qp);
    if (c != qp_ceiling_) {
      qp_ceiling_ = c;
      if (width_ != 0) reinit_ = true;  // one re-initialisation and one IDR picture
    }
    return c;
  }

  // There are three outcomes: an error text, an empty optional when the encoder produced no
  // picture, and an encoded frame. Callers must not take the empty optional for a failure.
  EncodeResult encode(const I420Frame& frame, bool keyframe, uint64_t timestamp_ms) override {
    // The sides are cast to int further down, hence the INT_MAX limit. The length check must come
    // before the plane pointers are handed over, because the encoder reads whole planes through
    // them.
    if (frame.width == 0 || frame.height == 0 || frame.width > INT_MAX || frame.height > INT_MAX ||
        frame.planes.size() < frame.byte_len()) {
      return Unexpected(std::string("I420 frame shorter than its size"));
    }
    bool idr = keyframe;
    if (width_ == 0 || frame.width != width_ || frame.height != height_ || reinit_) {
      if (auto failed = initialize(frame.width, frame.height)) return Unexpected(std::move(*failed));
      // A freshly initialised encoder has no earlier picture to refer to, so its first output must
      // stand alone even when the caller asked for no keyframe.
      idr = true;
    }

    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iStride[0] = static_cast<int>(frame.width);
    pic.iStride[1] = pic.iStride[2] = static_cast<int>(frame.chroma_width());
    // SSourcePicture takes non-const plane pointers, while the frame is const here.
    pic.pData[0] = const_cast<uint8_t*>(frame.y());
    pic.pData[1] = const_cast<uint8_t*>(frame.u());
    pic.pData[2] = const_cast<uint8_t*>(frame.v());
    pic.iPicWidth = static_cast<int>(frame.width);
    pic.iPicHeight = static_cast<int>(frame.height);
    // Limiting the value before the cast keeps a timestamp above LLONG_MAX from turning negative.
    pic.uiTimeStamp = static_cast<long long>(std::min<uint64_t>(timestamp_ms, LLONG_MAX));

    if (idr) encoder_->ForceIntraFrame(true);
    const int rc = encoder_->EncodeFrame(&pic, info_.get());
    if (rc != 0) return Unexpected("openh264 EncodeFrame failed: " + std::to_string(rc));
    const SFrameBSInfo& info = *info_;
    if (info.eFrameType == videoFrameTypeSkip || info.iFrameSizeInBytes <= 0) return std::optional<EncodedFrame>();

    EncodedFrame out;
    out.data.reserve(static_cast<size_t>(info.iFrameSizeInBytes));
    // The count is used as an index into the fixed sLayerInfo array, so it is held within the
    // array's size.
    const int layers = std::clamp(info.iLayerNum, 0, kMaxLayers);
    for (int l = 0; l < layers; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t len = 0;
      // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the number
      // of bytes to copy: lengths of 12, 8 and 3000 copy 3020 bytes. Negative lengths count as
      // zero.
      for (int n = 0; n < layer.iNalCount; ++n) len += static_cast<size_t>(std::max(layer.pNalLengthInByte[n], 0));
      if (len > 0) out.data.insert(out.data.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    // Taken from what the encoder reports and not from the request, so an IDR picture it chose by
    // itself is marked too.
    out.keyframe = info.eFrameType == videoFrameTypeIDR;
    return std::optional<EncodedFrame>(std::move(out));
  }

 private:
  // The error text when InitializeExt refuses; the stored size then stays
  // and the next frame tries again.
  std::optional<std::string> initialize(uint32_t width, uint32_t height) {
    // Cleared before the attempt and set again on failure, so a pending quantiser change is used
    // up only by a successful set-up.
    reinit_ = false;
    if (width_ != 0) encoder_->Uninitialize();

    SEncParamExt p{};
    encoder_->GetDefaultParams(&p);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    p.iUsageType = clip_mode_ ? CAMERA_VIDEO_REAL_TIME : SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = w;
    p.iPicHeight = h;
    p.iTargetBitrate = saturating_int(bitrate_);
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = fps_;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = w;
    layer.iVideoHeight = h;
    layer.fFrameRate = fps_;
    layer.iSpatialBitrate = saturating_int(bitrate_);
    layer.iMaxSpatialBitrate = max_bitrate(bitrate_);
    p.iMaxBitrate = max_bitrate(bitrate_);
    layer.uiProfileIdc = PRO_BASELINE;
    layer.uiLevelIdc = LEVEL_5_1;
    // The product is taken in 64 bits because two 32-bit sides can overflow. 1280x720 is 921,600
    // pixels and just reaches the limit, so it is split into one slice per thread; smaller
    // pictures, or a single thread, use one slice.
    if (threads_ >= 2 && uint64_t{width} * height >= kSliceSplitPixels) {
      layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
      layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(threads_);
    } else {
      layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
      layer.sSliceArgument.uiSliceNum = 1;
    }
    // BT.601 limited range, as every producer in the program writes it.
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_SMPTE170M;
    layer.uiTransferCharacteristics = TRC_SMPTE170M;
    layer.uiColorMatrix = CM_SMPTE170M;
    // Zero turns periodic intra pictures off. Keyframes then come from a request, a
    // re-initialisation or the scene change detection enabled below.
    p.uiIntraPeriod = 0;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // In clip mode the rate control may drop pictures; encode reports such a drop as an empty
    // optional.
    p.bEnableFrameSkip = clip_mode_;
    p.iMaxQp = qp_ceiling_;
    p.iMinQp = kMinQp;
    p.bEnableLongTermReference = false;
    p.iMultipleThreadIdc = static_cast<unsigned short>(threads_);
    p.iLoopFilterDisableIdc = 0;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableSceneChangeDetect = true;

    if (const int rc = encoder_->InitializeExt(&p); rc != 0) {
      reinit_ = true;  // the encoder is down now: the next frame sets it up whatever its size
      return "openh264 InitializeExt " + std::to_string(width) + "x" + std::to_string(height) +
             " failed: " + std::to_string(rc);
    }
    int trace = 0;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    // The size is stored only after success. If the very first set-up fails, width_ stays 0 and
    // the next frame tries again.
    width_ = width;
    height_ = height;
    applied_bitrate_ = bitrate_;
    return std::nullopt;
  }

  // Kept for the encoder's whole life, because the destructor needs its destroy function.
  OpenH264Library library_;
  // Owned: made by library_.create and released by library_.destroy, which is why it is not a
  // smart pointer.
  ISVCEncoder* encoder_;
  uint32_t width_ = 0;  // 0: not initialised
  uint32_t height_ = 0;
  std::unique_ptr<SFrameBSInfo> info_;  // zeroed once, handed to every EncodeFrame
  uint32_t bitrate_;
  float fps_;
  // The bitrate the running encoder was last given; set_rate compares with it to order its two
  // calls. It differs from bitrate_ while a rate set before the first initialisation is waiting.
  uint32_t applied_bitrate_;
  int32_t qp_ceiling_;
  bool clip_mode_;
  bool reinit_ = false;
  int threads_;
};

}  // namespace

// Values of 20 and below give 20, and values above 44 give 44: -1 becomes 20, 35 stays 35 and 51
// becomes 44.
int32_t openh264_qp_clamp(int32_t qp) { return std::min(qp >= 21 ? qp : 20, 44); }

OpenH264Library openh264_library() {
  return {[] {
            ISVCEncoder* e = nullptr;
            return WelsCreateSVCEncoder(&e) == 0 ? e : nullptr;
          },
          [](ISVCEncoder* e) { WelsDestroySVCEncoder(e); }};
}

// On success the returned object owns the encoder and the library functions. When create returns
// null there is nothing to release, so destroy is not called.
Result<std::unique_ptr<VideoEncoder>, std::string> openh264_encoder_make(const OpenH264Settings& settings,
                                                                         OpenH264Library library) {
  ISVCEncoder* encoder = library.create();
  if (encoder == nullptr) return Unexpected(std::string("WelsCreateSVCEncoder failed"));
  return std::unique_ptr<VideoEncoder>(std::make_unique<OpenH264Encoder>(std::move(library), encoder, settings));
}

Result<std::unique_ptr<VideoEncoder>, std::string> openh264_encoder_make(const OpenH264Settings& settings) {
  return openh264_encoder_make(settings, openh264_library());
}

// For callers that need only success or failure: the error text is dropped and a null pointer
// returned.
std::unique_ptr<VideoEncoder> openh264_encoder_create(uint32_t bps, float fps, int32_t qp_ceiling) {
  auto made = openh264_encoder_make({.bitrate = bps, .fps = fps, .qp_ceiling = qp_ceiling});
  return made ? std::move(*made) : nullptr;
}

}  // namespace hv::video
