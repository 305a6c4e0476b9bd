// The settings and the order of the library calls, through a stand-in for
// the library's encoder object that records what it is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/str_cat.h"
#include "desktop/video/src/openh264_library.h"

namespace hv::video {
namespace {

// Writes each call it is interested in as one line of text, so a test can compare whole sequences.
// The public fields script what the next calls return, and can be changed between frames.
class RecordingEncoder final : public ISVCEncoder {
 public:
  std::vector<std::string> calls;
  // Copies of the parameters, one for each initialisation, because the pointer passed in is not
  // kept.
  std::vector<SEncParamExt> inits;
  // 0 is success for this and encode_result; other values must turn up in the encoder's error
  // text.
  int init_result = 0;
  int encode_result = 0;
  EVideoFrameType frame_type = videoFrameTypeP;
  // Matches the two layers of three bytes that EncodeFrame hands out. At 0 the encoder must report
  // no picture.
  int frame_size = 6;

  // The encoder is expected to use InitializeExt, so this one fails and is not recorded.
  // EncodeParameterSets and GetOption do the same.
  int EXTAPI Initialize(const SEncParamBase*) override { return 1; }
  int EXTAPI InitializeExt(const SEncParamExt* p) override {
    calls.push_back("InitializeExt");
    inits.push_back(*p);
    return init_result;
  }
  int EXTAPI GetDefaultParams(SEncParamExt* p) override {
    calls.emplace_back("GetDefaultParams");
    p->iLtrMarkPeriod = 77;  // a default the encoder must leave alone
    // Neither this nor the mark period is the encoder's to set. The parameter test finds both
    // unchanged in InitializeExt, which shows that the defaults are read first and then written
    // over in part.
    p->iComplexityMode = MEDIUM_COMPLEXITY;
    return 0;
  }
  int EXTAPI Uninitialize() override {
    calls.push_back("Uninitialize");
    return 0;
  }
  int EXTAPI EncodeFrame(const SSourcePicture* pic, SFrameBSInfo* info) override {
    // A 64 x 48 frame at time 5 is recorded as "EncodeFrame 64x48 64/32 t5": size, luma and chroma
    // stride, timestamp.
    calls.push_back("EncodeFrame " + std::to_string(pic->iPicWidth) + "x" + std::to_string(pic->iPicHeight) + " " +
                    std::to_string(pic->iStride[0]) + "/" + std::to_string(pic->iStride[1]) + " t" +
                    std::to_string(pic->uiTimeStamp));
    info->eFrameType = frame_type;
    info->iFrameSizeInBytes = frame_size;
    info->iLayerNum = 2;
    for (int l = 0; l < 2; ++l) {
      info->sLayerInfo[l].iNalCount = 1;
      // Both layers share one length, and all the pointers lead into this object, so the output is
      // valid while it lives.
      info->sLayerInfo[l].pNalLengthInByte = &nal_len_;
      info->sLayerInfo[l].pBsBuf = bitstream_[l];
    }
    return encode_result;
  }
  int EXTAPI EncodeParameterSets(SFrameBSInfo*) override { return 1; }
  int EXTAPI ForceIntraFrame(bool idr, int) override {
    calls.push_back(str_cat({"ForceIntraFrame ", idr ? "1" : "0"}));
    return 0;
  }
  int EXTAPI SetOption(ENCODER_OPTION id, void* v) override {
    // The type behind v depends on the option, so each case casts for itself. std::to_string
    // prints floats with six decimals, hence "FRAME_RATE 15.000000" in the expected lists.
    switch (id) {
      case ENCODER_OPTION_TRACE_LEVEL: calls.push_back("TRACE_LEVEL " + std::to_string(*static_cast<int*>(v))); break;
      case ENCODER_OPTION_DATAFORMAT: calls.push_back("DATAFORMAT " + std::to_string(*static_cast<int*>(v))); break;
      case ENCODER_OPTION_FRAME_RATE: calls.push_back("FRAME_RATE " + std::to_string(*static_cast<float*>(v))); break;
      case ENCODER_OPTION_BITRATE:
      case ENCODER_OPTION_MAX_BITRATE: {
        const auto* r = static_cast<SBitrateInfo*>(v);
        calls.push_back(std::string(id == ENCODER_OPTION_BITRATE ? "BITRATE " : "MAX_BITRATE ") +
                        std::to_string(r->iLayer) + " " + std::to_string(r->iBitrate));
        break;
      }
      // Options nobody expects are recorded too, so that an extra one breaks the comparison.
      default: calls.push_back("option " + std::to_string(id));
    }
    return 0;
  }
  int EXTAPI GetOption(ENCODER_OPTION, void*) override { return 1; }

 private:
  int nal_len_ = 3;
  // The first layer is just a start code and the second starts with an IDR slice header, so
  // together they make a single NAL unit.
  uint8_t bitstream_[2][3] = {{0, 0, 1}, {0x65, 0xaa, 0xbb}};
};

// Connects a RecordingEncoder to the encoder under test through the create and destroy hooks. The
// hooks hold a pointer to this object, so it must outlive the encoder; the tests declare it first
// for that reason. The destroy hook deletes lib, after which lib must not be used.
struct StandIn {
  RecordingEncoder* lib = new RecordingEncoder;
  bool destroyed = false;
  std::unique_ptr<VideoEncoder> make(OpenH264Settings s) {
    auto made = openh264_encoder_make(s, {[this] { return lib; }, [this](ISVCEncoder* e) {
                                            EXPECT_EQ(e, lib);
                                            destroyed = true;
                                            delete e;
                                          }});
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  // Hands over the calls so far and leaves the list empty, so the next comparison starts from
  // here.
  std::vector<std::string> take() { return std::exchange(lib->calls, {}); }
};

const OpenH264Settings kSession{.bitrate = 1'000'000, .fps = 15, .qp_ceiling = 31, .threads = 4};
// The calls of one complete set-up, in order. 23 is OpenH264's code for I420 input, and the last
// call makes the next picture an IDR picture.
const std::vector<std::string> kSetUp = {"GetDefaultParams", "InitializeExt", "TRACE_LEVEL 0", "DATAFORMAT 23",
                                         "ForceIntraFrame 1"};

std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OpenH264SettingsTest, WritesTheParametersAtEachInitialisation) {
  // At 1280 x 720 and above these cases expect one slice for each thread, so that threads can
  // share a picture. One row less gives a single slice, as does a single thread at any size here.
  const struct {
    const char* name;
    OpenH264Settings settings;
    uint32_t width, height;
    SliceModeEnum slice_mode;
    unsigned slices;
  } kCases[] = {
      {"720p on 4 threads", kSession, 1280, 720, SM_FIXEDSLCNUM_SLICE, 4},
      {"one row short", kSession, 1280, 719, SM_SINGLE_SLICE, 1},
      {"1080p on 2 threads", {.bitrate = 1'000'000, .fps = 15, .qp_ceiling = 31, .threads = 2}, 1920, 1080,
       SM_FIXEDSLCNUM_SLICE, 2},
      {"one thread", {.bitrate = 1'000'000, .fps = 15, .qp_ceiling = 31, .threads = 1}, 1920, 1080, SM_SINGLE_SLICE, 1},
      {"clip mode",
       {.bitrate = 500'000, .fps = 10, .qp_ceiling = 40, .clip_mode = true, .threads = 4}, 640, 360, SM_SINGLE_SLICE, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    auto enc = s.make(c.settings);
    ASSERT_TRUE(enc->encode(i420_black_frame(c.width, c.height), false, 0));
    // One frame must cause exactly one initialisation, and the index below relies on it.
    ASSERT_EQ(s.lib->inits.size(), 1u);
    const SEncParamExt& p = s.lib->inits[0];
    const SSpatialLayerConfig& l = p.sSpatialLayers[0];
    const int bps = static_cast<int>(c.settings.bitrate);
    EXPECT_EQ(p.iUsageType, c.settings.clip_mode ? CAMERA_VIDEO_REAL_TIME : SCREEN_CONTENT_REAL_TIME);
    EXPECT_EQ(p.iPicWidth, static_cast<int>(c.width));
    EXPECT_EQ(p.iPicHeight, static_cast<int>(c.height));
    EXPECT_EQ(p.iTargetBitrate, bps);
    EXPECT_EQ(p.iRCMode, RC_BITRATE_MODE);
    EXPECT_EQ(p.fMaxFrameRate, c.settings.fps);
    EXPECT_EQ(p.iTemporalLayerNum, 1);
    EXPECT_EQ(p.iSpatialLayerNum, 1);
    EXPECT_EQ(l.iVideoWidth, static_cast<int>(c.width));
    EXPECT_EQ(l.iVideoHeight, static_cast<int>(c.height));
    EXPECT_EQ(l.fFrameRate, c.settings.fps);
    EXPECT_EQ(l.iSpatialBitrate, bps);
    // The maximum is a quarter above the target: 1,000,000 gives 1,250,000, and the clip mode
    // case's 500,000 gives 625,000.
    EXPECT_EQ(l.iMaxSpatialBitrate, bps / 4 * 5);
    EXPECT_EQ(p.iMaxBitrate, bps / 4 * 5);
    EXPECT_EQ(l.uiProfileIdc, PRO_BASELINE);
    EXPECT_EQ(l.uiLevelIdc, LEVEL_5_1);
    EXPECT_EQ(l.sSliceArgument.uiSliceMode, c.slice_mode);
    EXPECT_EQ(l.sSliceArgument.uiSliceNum, c.slices);
    // In H.264, format 5 is unspecified and the three 6s stand for BT.601. With the full range
    // flag off, they tell a player to use the limited-range matrix that the round trip test
    // computes with.
    EXPECT_TRUE(l.bVideoSignalTypePresent);
    EXPECT_EQ(l.uiVideoFormat, 5);
    EXPECT_FALSE(l.bFullRange);
    EXPECT_TRUE(l.bColorDescriptionPresent);
    EXPECT_EQ(l.uiColorPrimaries, 6);
    EXPECT_EQ(l.uiTransferCharacteristics, 6);
    EXPECT_EQ(l.uiColorMatrix, 6);
    // No key pictures at intervals: they come from a set-up, a request or the scene change
    // detection enabled below.
    EXPECT_EQ(p.uiIntraPeriod, 0u);
    EXPECT_EQ(p.eSpsPpsIdStrategy, CONSTANT_ID);
    // Clip mode alone may drop frames to hold its rate.
    EXPECT_EQ(p.bEnableFrameSkip, c.settings.clip_mode);
    EXPECT_EQ(p.iMaxQp, c.settings.qp_ceiling);
    EXPECT_EQ(p.iMinQp, 10);
    EXPECT_FALSE(p.bEnableLongTermReference);
    // The thread count is passed on even where the picture has a single slice.
    EXPECT_EQ(p.iMultipleThreadIdc, c.settings.threads);
    EXPECT_EQ(p.iLoopFilterDisableIdc, 0);
    EXPECT_FALSE(p.bEnableDenoise);
    EXPECT_FALSE(p.bEnableBackgroundDetection);
    EXPECT_FALSE(p.bEnableAdaptiveQuant);
    EXPECT_TRUE(p.bEnableSceneChangeDetect);
    EXPECT_EQ(p.iLtrMarkPeriod, 77u);
    EXPECT_EQ(p.iComplexityMode, MEDIUM_COMPLEXITY);
  }
}

TEST(OpenH264SettingsTest, CallOrderForRatesCeilingsAndSizes) {
  const std::string encode_64 = "EncodeFrame 64x48 64/32 t5";
  // The order of the two rate calls keeps the target from exceeding the maximum at any moment.
  // Raising to 2,000,000 first would pass the old maximum of 1,250,000; lowering the maximum to
  // 500,000 first would fall below the old target of 1,000,000. The frame rate is sent along with
  // any change, while a difference under 0.01 at the same bitrate causes no calls.
  const struct {
    const char* name;
    std::function<void(VideoEncoder&)> after_first;  // after one 64 x 48 frame at 1 Mbit/s, 15 fps
    std::vector<std::string> want;                   // the calls it makes, a second 64 x 48 frame included
  } kCases[] = {
      {"nothing changes", [](VideoEncoder&) {}, {encode_64}},
      {"keyframe asked", [](VideoEncoder&) {}, {}},  // filled below
      {"same rate, frame rate within 0.01", [](VideoEncoder& e) { e.set_rate(1'000'000, 15.009f); }, {encode_64}},
      {"frame rate 0.01 off",
       [](VideoEncoder& e) { e.set_rate(1'000'000, 15.01f); },
       {"FRAME_RATE 15.010000", "MAX_BITRATE 0 1250000", "BITRATE 0 1000000", encode_64}},
      {"raised: maximum first",
       [](VideoEncoder& e) { e.set_rate(2'000'000, 15); },
       {"FRAME_RATE 15.000000", "MAX_BITRATE 0 2500000", "BITRATE 0 2000000", encode_64}},
      {"lowered: target first",
       [](VideoEncoder& e) { e.set_rate(400'000, 15); },
       {"FRAME_RATE 15.000000", "BITRATE 0 400000", "MAX_BITRATE 0 500000", encode_64}},
      {"lowered, then raised below the first",
       [](VideoEncoder& e) {
         // The second call is a raise over 400,000 although it stays below the first rate of
         // 1,000,000, so the comparison has to be with the latest rate and the maximum goes first
         // again.
         e.set_rate(400'000, 15);
         e.set_rate(800'000, 15);
       },
       {"FRAME_RATE 15.000000", "BITRATE 0 400000", "MAX_BITRATE 0 500000", "FRAME_RATE 15.000000",
        "MAX_BITRATE 0 1000000", "BITRATE 0 800000", encode_64}},
      {"maximum saturates",
       [](VideoEncoder& e) { e.set_rate(4'000'000'000u, 15); },
       {"FRAME_RATE 15.000000", "MAX_BITRATE 0 2147483647", "BITRATE 0 2147483647", encode_64}},
      {"new ceiling", [](VideoEncoder& e) { EXPECT_EQ(e.set_qp_ceiling(40), 40); },
       then(then({"Uninitialize"}, kSetUp), {encode_64})},
      {"ceiling already in force", [](VideoEncoder& e) { EXPECT_EQ(e.set_qp_ceiling(31), 31); }, {encode_64}},
      {"ceiling clamped to the one in force", [](VideoEncoder& e) { EXPECT_EQ(e.set_qp_ceiling(12), 20);
                                                                    // The 12 becomes 20, which differs from 31 and needs
                                                                    // a new set-up. Asking for 20 afterwards changes
                                                                    // nothing, so one Uninitialize is expected.
                                                                    EXPECT_EQ(e.set_qp_ceiling(20), 20); },
       then(then({"Uninitialize"}, kSetUp), {encode_64})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The row is found by its name, so renaming it in the table alone would drop the request. Its
    // own list of calls is not used.
    const bool ask_key = std::string(c.name) == "keyframe asked";
    StandIn s;
    auto enc = s.make(kSession);
    ASSERT_TRUE(enc->encode(i420_black_frame(64, 48), false, 1));
    // Emptying the list here removes the first set-up, so the table need not repeat it.
    ASSERT_EQ(s.take(), then(kSetUp, {"EncodeFrame 64x48 64/32 t1"}));
    c.after_first(*enc);
    ASSERT_TRUE(enc->encode(i420_black_frame(64, 48), ask_key, 5));
    // A requested key picture costs one extra call before the frame and no new set-up.
    const std::vector<std::string> keyed = {"ForceIntraFrame 1", encode_64};
    EXPECT_EQ(s.take(), ask_key ? keyed : c.want);
  }
}

TEST(OpenH264SettingsTest, RateBeforeTheFirstFrameIsUsedAtInitialisation) {
  StandIn s;
  auto enc = s.make(kSession);
  enc->set_rate(600'000, 24);
  ASSERT_TRUE(enc->encode(i420_black_frame(33, 17), true, 0));
  // No rate options appear, because the new rate went into the parameters. The key request adds no
  // second ForceIntraFrame to the one in the set-up. Chroma rows of a 33 wide picture have 17
  // samples.
  EXPECT_EQ(s.take(), then(kSetUp, {"EncodeFrame 33x17 33/17 t0"}));
  EXPECT_EQ(s.lib->inits[0].iTargetBitrate, 600'000);
  EXPECT_EQ(s.lib->inits[0].iMaxBitrate, 750'000);
  EXPECT_EQ(s.lib->inits[0].fMaxFrameRate, 24);
  // The rate in force at initialisation is the base of the next comparison.
  enc->set_rate(500'000, 24);
  const std::vector<std::string> lowered = {"FRAME_RATE 24.000000", "BITRATE 0 500000", "MAX_BITRATE 0 625000"};
  // Once the library is set up, a rate change reaches it at once, without waiting for a frame.
  EXPECT_EQ(s.take(), lowered);
}

TEST(OpenH264SettingsTest, QpCeilingIsClampedTo20Through44) {
  // Values outside the range move to the nearer end: -5 becomes 20 and 50 becomes 44.
  const struct { int32_t in, want; } kCases[] = {{-5, 20}, {10, 20}, {20, 20}, {21, 21}, {30, 30}, {44, 44}, {50, 44}};
  for (const auto& c : kCases) EXPECT_EQ(openh264_qp_clamp(c.in), c.want) << c.in;
}

TEST(OpenH264SettingsTest, SizeChangeReinitialisesAndForcesIdr) {
  StandIn s;
  auto enc = s.make(kSession);
  ASSERT_TRUE(enc->encode(i420_black_frame(1280, 720), false, 0));
  s.take();
  ASSERT_TRUE(enc->encode(i420_black_frame(1280, 719), false, 40));
  // The library object is kept and set up again from its defaults. The frame asked for no key
  // picture, but the set-up forces one.
  EXPECT_EQ(s.take(), then(then({"Uninitialize"}, kSetUp), {"EncodeFrame 1280x719 1280/640 t40"}));
  // The slice count is chosen anew from the new size: 719 rows are below the multi-slice case.
  // This must be read before the reset, which deletes lib.
  EXPECT_EQ(s.lib->inits[1].sSpatialLayers[0].sSliceArgument.uiSliceNum, 1u);
  enc.reset();
  EXPECT_TRUE(s.destroyed);
}

TEST(OpenH264SettingsTest, FailedReinitialisationIsRetriedAtTheNextFrame) {
  // Both rows end with a 16 x 16 frame, the size that worked before the failure. An encoder that
  // still took the old set-up as valid would skip the initialisation and encode on a library that
  // is not ready.
  const struct {
    const char* name;
    std::function<I420Frame(VideoEncoder&)> refused;  // after one 16 x 16 frame; the frame whose set-up fails
  } kCases[] = {
      {"size change", [](VideoEncoder&) { return i420_black_frame(32, 32); }},
      {"new ceiling", [](VideoEncoder& e) { e.set_qp_ceiling(40); return i420_black_frame(16, 16); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    auto enc = s.make(kSession);
    ASSERT_TRUE(enc->encode(i420_black_frame(16, 16), false, 1));
    s.take();
    // Set before the change is made, so the very first attempt to apply it fails.
    s.lib->init_result = 3;
    const I420Frame refused = c.refused(*enc);
    ASSERT_FALSE(enc->encode(refused, false, 2));
    // Drops the calls of the failed attempt; the comparison below covers the retry alone.
    s.take();
    s.lib->init_result = 0;
    ASSERT_TRUE(enc->encode(i420_black_frame(16, 16), false, 3));
    // The retry starts with Uninitialize again and runs the whole set-up, not just the step that
    // failed.
    EXPECT_EQ(s.take(), then(then({"Uninitialize"}, kSetUp), {"EncodeFrame 16x16 16/8 t3"}));
  }
}

TEST(OpenH264SettingsTest, OutputsAndErrors) {
  {
    SCOPED_TRACE("layers are joined; the frame type gives the key flag");
    StandIn s;
    auto enc = s.make(kSession);
    s.lib->frame_type = videoFrameTypeIDR;
    auto r = enc->encode(i420_black_frame(16, 16), false, 0);
    ASSERT_TRUE(r && r->has_value());
    // Both layers' bytes follow each other with nothing between them.
    EXPECT_EQ((*r)->data, (Bytes{0, 0, 1, 0x65, 0xaa, 0xbb}));
    EXPECT_TRUE((*r)->keyframe);
  }
  const struct {
    const char* name;
    std::function<void(RecordingEncoder&)> script;
    std::optional<std::string> error;  // none: no picture
  } kCases[] = {
      {"skipped", [](RecordingEncoder& l) { l.frame_type = videoFrameTypeSkip; }, std::nullopt},
      {"empty", [](RecordingEncoder& l) { l.frame_size = 0; }, std::nullopt},
      {"encode fails", [](RecordingEncoder& l) { l.encode_result = 5; }, "openh264 EncodeFrame failed: 5"},
      {"set-up fails", [](RecordingEncoder& l) { l.init_result = 3; }, "openh264 InitializeExt 16x16 failed: 3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    auto enc = s.make(kSession);
    // The script is applied before the first frame, so it also covers the set-up that this frame
    // triggers.
    c.script(*s.lib);
    auto r = enc->encode(i420_black_frame(16, 16), false, 0);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_FALSE(r->has_value());
    }
  }
  StandIn s;
  auto enc = s.make(kSession);
  I420Frame short_frame = i420_black_frame(16, 16);
  // One byte less than 16 x 16 needs.
  short_frame.planes.pop_back();
  auto r = enc->encode(short_frame, false, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "I420 frame shorter than its size");
  // The length is checked before the library is touched, so not even the set-up has run.
  EXPECT_TRUE(s.take().empty());

  // When the library returns no object, the failure comes from making the encoder and not from its
  // first frame.
  auto failed = openh264_encoder_make(kSession, {[] { return nullptr; }, [](ISVCEncoder*) {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "WelsCreateSVCEncoder failed");
}

}  // namespace
}  // namespace hv::video
