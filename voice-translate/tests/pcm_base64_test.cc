#include "voice-translate/src/pcm_base64.h"

#include <gtest/gtest.h>

namespace hv::vt {
namespace {

TEST(PcmBase64Test, DecodesUpToTheFirstPadAndDropsPartialBits) {
  const struct {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"", true, {}},
      {"AAE=", true, {0x00, 0x01}},
      {"AAE", true, {0x00, 0x01}},          // no padding needed
      {"AAE=!!not base64", true, {0x00, 0x01}},  // nothing after "=" is looked at
      {"/+8A", true, {0xFF, 0xEF, 0x00}},
      {"QQ", true, {0x41}},                 // the 4 leftover bits are dropped
      {"Q", true, {}},
      {"AA E=", false, {}},
      {"AAE\n", false, {}},
      {"-_8A", false, {}},                  // the URL alphabet is not Base64 here
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(pcm_base64_decode(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    }
  }
}

}  // namespace
}  // namespace hv::vt
