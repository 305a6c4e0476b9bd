#include "testing/speech_signal.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hv::testing {
namespace {

// Whole-hertz tones repeat every second: an hour into a run (a soak's
// microphone) the signal is the one of its first second, not noise.
TEST(SpeechSignal, RepeatsEverySecondHoursIntoARun) {
  constexpr uint64_t kSecond = 48000;
  for (float base : {180.0f, 190.0f, 470.0f}) {
    for (uint64_t hours : {1u, 5u}) {
      SCOPED_TRACE(::testing::Message() << base << " Hz, " << hours << " h");
      float worst = 0.0f;
      for (uint64_t k = 0; k < kSecond; k += 7) {
        worst = std::max(worst, std::fabs(speech_sample(hours * 3600 * kSecond + k, base) - speech_sample(k, base)));
      }
      EXPECT_LT(worst, 1e-5f);
    }
  }
}

}  // namespace
}  // namespace hv::testing
