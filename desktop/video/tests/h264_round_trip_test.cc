// Our encoder's pictures through two decoders: libavcodec's and ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "desktop/video/h264_decode.h"
#include "desktop/video/nal_split.h"
#include "desktop/video/openh264_encoder.h"
#include "desktop/video/sei.h"
#include "desktop/video/tests/test_card.h"
#include "testing/video/avcodec/av_h264_decoder.h"

namespace hv::video {
namespace {

// Lowest PSNR, in dB, accepted between the test card and what libavcodec decodes from our stream.
constexpr double kPsnrFloor = 32;

// Lists the NAL unit types in stream order, so that tests can ask which kinds of unit a picture
// carries.
std::vector<int> types(ByteSpan au) {
  std::vector<int> out;
  for (const NalUnit& n : nal_split(au)) out.push_back(nal_type(au, n));
  return out;
}

bool has(const std::vector<int>& v, int t) { return std::find(v.begin(), v.end(), t) != v.end(); }

// The picture as RGBA by the BT.601 limited-range matrix, unrounded.
void expect_rgba_near(const I420Frame& f, const Bytes& rgba) {
  // The size check comes first because the loops index rgba by the picture's size. A failed ASSERT
  // leaves just this helper; the calling test goes on.
  ASSERT_EQ(rgba.size(), f.luma_len() * 4);
  double worst = 0;
  for (uint32_t row = 0; row < f.height; ++row) {
    for (uint32_t col = 0; col < f.width; ++col) {
      const double y = f.y()[size_t{row} * f.width + col] - 16.0;
      // One chroma sample serves a 2 x 2 block of pixels, hence the halved row and column. The
      // nearest sample is taken, without interpolation between neighbours.
      const double u = f.u()[(row / 2) * f.chroma_width() + col / 2] - 128.0;
      const double v = f.v()[(row / 2) * f.chroma_width() + col / 2] - 128.0;
      // The luma factor is 255 / 219, which stretches 16 through 235 to the full range: y = 235
      // gives 219 * 1.1643835 = 255.
      const double want[3] = {1.1643835 * y + 1.5960267 * v, 1.1643835 * y - 0.39176223 * u - 0.81296754 * v,
                              1.1643835 * y + 2.017232 * u};
      const uint8_t* got = &rgba[(size_t{row} * f.width + col) * 4];
      for (int c = 0; c < 3; ++c) {
        // Decoded samples can lie outside the RGB cube, so the expected value is clamped as a byte
        // result has to be. Keeping the maximum gives one failure at the end instead of one for
        // each pixel.
        worst = std::max(worst, std::fabs(got[c] - std::clamp(want[c], 0.0, 255.0)));
      }
      ASSERT_EQ(got[3], 255);
    }
  }
  // One step of tolerance leaves room for the rounding of an integer conversion.
  EXPECT_LE(worst, 1.0);
}

TEST(H264RoundTripTest, PicturesDecodeAboveTheFloorWithKeyFlagsAsWritten) {
  auto made = openh264_encoder_make({.bitrate = 1'500'000, .fps = 15, .qp_ceiling = 31});
  ASSERT_TRUE(made) << made.error();
  VideoEncoder& enc = **made;
  auto ours = H264Decoder::make();
  ASSERT_TRUE(ours) << ours.error();
  testing::AvH264Decoder theirs;
  Bytes rgba(10, 0xEE);  // larger pictures shrink it to the exact size

  // Each step: the size, a change before the picture, and whether it is an IDR picture.
  const struct {
    uint32_t w, h;
    const char* change;
    bool idr;
  } kSteps[] = {
      {320, 240, "first", true},        {320, 240, "", false},
      {320, 240, "set_rate", false},    {320, 240, "", false},
      {336, 256, "new size", true},     {336, 256, "", false},
      {336, 256, "new ceiling", true},  {336, 256, "keyframe", true},
      {336, 256, "set_rate", false},
  };
  uint32_t n = 0;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(n);
    const std::string change = s.change;
    if (change == "set_rate") enc.set_rate(n % 2 ? 900'000 : 2'000'000, n % 2 ? 15.f : 20.f);
    if (change == "new ceiling") {
      // The new ceiling makes the encoder set its library up again before the next picture, so
      // that picture is IDR although no key picture is requested.
      EXPECT_EQ(enc.set_qp_ceiling(28), 28);
    }
    const I420Frame card = test_card(s.w, s.h, n);
    auto r = enc.encode(card, change == "keyframe", n * 66);
    // There are two layers to check: an error makes r false, and a picture the encoder left out
    // makes the inner optional empty.
    ASSERT_TRUE(r && r->has_value());
    const EncodedFrame& out = **r;
    const std::vector<int> t = types(out.data);
    EXPECT_EQ(out.keyframe, s.idr);
    // In H.264, type 5 is an IDR slice, 7 a sequence parameter set and 8 a picture parameter set.
    // The key flag has to agree with the units really written, and the parameter sets have to come
    // along so that a decoder can start at that picture.
    EXPECT_EQ(has(t, 5), s.idr);
    EXPECT_EQ(has(t, 7) && has(t, 8), s.idr);

    const std::optional<I420Frame> decoded = theirs.decode(out.data);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, s.w);
    ASSERT_EQ(decoded->height, s.h);
    EXPECT_GT(testing::psnr(decoded->planes, card.planes), kPsnrFloor);

    auto got = h264_decode_rgba(**ours, out.data, rgba);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*ours)->width(), s.w);
    EXPECT_EQ((*ours)->height(), s.h);
    // Our RGBA is compared with libavcodec's picture and not with the card, so the loss from
    // compression drops out and what remains is decoding and colour conversion.
    expect_rgba_near(*decoded, rgba);
    ++n;
  }
}

TEST(H264RoundTripTest, SeiInRealPicturesLeavesThePixelsAndComesBackOut) {
  auto made = openh264_encoder_make({.bitrate = 1'000'000, .fps = 15, .qp_ceiling = 31});
  ASSERT_TRUE(made);
  // Two decoders, because each needs its own unbroken history: the plain stream goes to one and
  // the stream with SEI to the other.
  testing::AvH264Decoder plain_decoder, sei_decoder;
  // The ids share their first eight characters, so telling the units apart takes the rest of the
  // id.
  const SeiId damage = sei_id("halvern-damage-1"), click = sei_id("halvern-clk2pic1");
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    auto r = (*made)->encode(test_card(160, 96, n), false, n * 66);
    ASSERT_TRUE(r && r->has_value());
    const Bytes plain = (**r).data;
    // Zero runs in both payloads, so that the units carry emulation prevention.
    const Bytes damage_payload = {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 3, static_cast<uint8_t>(n)};
    // For n = 0 these are 17 zero bytes. H.264 puts a 3 after two zeros when a byte of 0 to 3
    // follows, so the payload is longer in the stream than here, and the parser has to undo that.
    const Bytes click_payload(17, static_cast<uint8_t>(n));
    Bytes au = sei_insert(plain, sei_user_data_build(damage, damage_payload));
    au = sei_insert(au, sei_user_data_build(click, click_payload));

    const auto a = plain_decoder.decode(plain);
    const auto b = sei_decoder.decode(au);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->planes, b->planes);

    // Parsing also takes the unit out of au, so the decoding above has to come first. The unit
    // inserted last is read first, which shows that the other one survives the removal.
    EXPECT_EQ(sei_user_data_parse(au, click), click_payload);
    EXPECT_EQ(sei_user_data_parse(au, damage), damage_payload);
    // With both units gone, the access unit must match the encoder's output byte for byte.
    EXPECT_EQ(au, plain);
  }
}

TEST(H264DecodeTest, NoPictureYetErrorsAndOversizedPictures) {
  auto dec = H264Decoder::make();
  ASSERT_TRUE(dec);
  Bytes rgba = {1, 2, 3};
  // SPS and PPS alone complete no picture.
  auto made = openh264_encoder_make({.bitrate = 500'000, .fps = 15, .qp_ceiling = 31});
  ASSERT_TRUE(made);
  auto key = (*made)->encode(test_card(64, 64, 0), true, 0);
  ASSERT_TRUE(key && key->has_value());
  const Bytes& au = (**key).data;
  const std::vector<NalUnit> nals = nal_split(au);
  ASSERT_GE(nals.size(), 3u);
  // Units 0 and 1 are the parameter sets, so cutting at unit 2 leaves the slice for the second
  // call.
  const size_t slice_at = nals[2].start;
  // The result has three outcomes: an error, false for no picture yet, and true once rgba holds a
  // picture. In the first two the buffer keeps its old bytes.
  auto none = h264_decode_rgba(**dec, ByteSpan(au).first(slice_at), rgba);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(rgba, (Bytes{1, 2, 3}));
  EXPECT_EQ((*dec)->width(), 0u);
  // The slice completes it.
  auto done = h264_decode_rgba(**dec, ByteSpan(au).subspan(slice_at), rgba);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  EXPECT_EQ(rgba.size(), 64u * 64 * 4);

  // A picture above the capture's limits is refused before any pixel is kept.
  for (const auto& [w, h] : {std::pair{4112u, 16u}, std::pair{3856u, 2176u}}) {
    SCOPED_TRACE(w);
    auto big_enc = openh264_encoder_make({.bitrate = 500'000, .fps = 5, .qp_ceiling = 44, .threads = 1});
    ASSERT_TRUE(big_enc);
    auto big = (*big_enc)->encode(i420_black_frame(w, h), true, 0);
    ASSERT_TRUE(big && big->has_value()) << (big ? "" : big.error());
    auto fresh = H264Decoder::make();
    ASSERT_TRUE(fresh);
    Bytes kept = {7};
    auto refused = h264_decode_rgba(**fresh, (**big).data, kept);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "picture " + std::to_string(w) + "x" + std::to_string(h) + " is larger than a capture");
    EXPECT_EQ(kept, Bytes{7});
  }

  // A slice without its parameter sets is the decoder's error; the buffer stays.
  auto fresh = H264Decoder::make();
  ASSERT_TRUE(fresh);
  Bytes kept = {9};
  EXPECT_FALSE(h264_decode_rgba(**fresh, ByteSpan(au).subspan(slice_at), kept));
  EXPECT_EQ(kept, Bytes{9});
}

}  // namespace
}  // namespace hv::video
