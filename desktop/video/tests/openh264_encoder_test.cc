/*
 * Runs the encoder on the real OpenH264 library and looks at the bytes and flags it returns. The
 * tests follow one encoder over several pictures, since a key picture depends on what came before:
 * a first or resized picture is one by itself, a later one when asked for. A small scanner finds
 * the NAL unit types in the output, independently of the project's own splitter.
 */
#include "desktop/video/openh264_encoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace hv::video {
namespace {

// NAL unit types in an Annex B access unit.
std::vector<int> nal_types(ByteSpan au) {
  std::vector<int> out;
  // Adding to i instead of subtracting from the size keeps short and empty input from wrapping
  // around. A four-byte start code matches at its last three bytes.
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    // The type is the low five bits of the byte after the start code: 0x65 gives 5, an IDR slice,
    // and 0x67 gives 7.
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) out.push_back(au[i + 3] & 0x1F);
  }
  return out;
}

TEST(OpenH264EncoderTest, KeyPictureCarriesParameterSetsAndIdr) {
  auto enc = openh264_encoder_create(1'000'000, 15, 31);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->name(), "OpenH264 (software)");
  EXPECT_FALSE(enc->is_hardware());
  const I420Frame frame = i420_black_frame(64, 48);
  auto first = enc->encode(frame, false, 0);  // a new size always starts with a key picture
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->keyframe);
  const std::vector<int> types = nal_types((*first)->data);
  EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end());

  // Rate and ceiling change between two sizes, and the picture after them must still come out as a
  // key picture.
  enc->set_rate(500'000, 10);
  enc->set_qp_ceiling(40);
  auto resized = enc->encode(i420_black_frame(32, 32), false, 100);
  ASSERT_TRUE(resized && resized->has_value());
  EXPECT_TRUE((*resized)->keyframe);
}

TEST(OpenH264EncoderTest, KeyPicturesOnlyWhenAsked) {
  auto enc = openh264_encoder_create(1'000'000, 15, 31);
  ASSERT_TRUE(enc);
  std::vector<bool> keys;
  for (int i = 0; i < 4; ++i) {
    // A band of two rows moves down by two rows with each picture and gets brighter, from 40 to
    // 130.
    I420Frame frame = i420_black_frame(64, 48);
    // A small change, as a screen has: a whole new picture would be coded as a key picture.
    std::fill_n(frame.planes.begin() + 64 * 2 * i, 64 * 2, static_cast<uint8_t>(40 + 30 * i));
    // The values already in force are set again before each picture. Were that taken as a change
    // of ceiling, the library would be set up anew and the pictures for i = 1 and 2 would be key
    // pictures.
    enc->set_qp_ceiling(31);
    enc->set_rate(1'000'000, 15);
    auto r = enc->encode(frame, i == 3, static_cast<uint64_t>(i) * 66);
    ASSERT_TRUE(r && r->has_value());
    keys.push_back((*r)->keyframe);
  }
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true}));
}

TEST(OpenH264EncoderTest, RefusesPictureBelowMinimumSize) {
  auto enc = openh264_encoder_create(1'000'000, 15, 31);
  ASSERT_TRUE(enc);
  // A picture this small is an error, not an empty result, even when a key picture is asked for.
  EXPECT_FALSE(enc->encode(i420_black_frame(8, 8), true, 0));
}

}  // namespace
}  // namespace hv::video
