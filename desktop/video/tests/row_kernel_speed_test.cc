// The AVX2 row kernels convert pictures in no more CPU time than the 128-bit
// ones they replace where the processor has AVX2: a kernel built for the
// wrong target still gives the right bytes, so only its speed shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "desktop/video/bt601_rows.h"
#include "desktop/video/frame_convert.h"
#include "testing/cpu_time_order.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;

// AVX2 takes about half the 128-bit kernels' time on row pairs and 0.7 to
// 0.8 of it on a resampled picture; a kernel built for the wrong target
// takes several times as long.
constexpr double kRowKernelMargin = 1.5;

TEST(RowKernelSpeedTest, Avx2IsNotSlowerThan128Bit) {
  if (!bt601_avx2_enabled()) GTEST_SKIP() << "no AVX2 on this processor";
  if (!bt601_optimised()) GTEST_SKIP() << "the kernels are built without optimisation: their speeds say nothing";
  constexpr uint32_t kWidth = 1280, kHeight = 720;
  Bytes px(size_t{4} * kWidth * kHeight);
  std::mt19937 rng(5);
  for (uint8_t& b : px) b = static_cast<uint8_t>(rng());
  I420Frame out;
  std::vector<uint8_t> y(2 * kWidth), cb(kWidth / 2), cr(kWidth / 2);
  // The row pair alone, and a whole picture resampled by area (the filter
  // across a row and the row pair).
  auto rows = [&] {
    for (uint32_t j = 0; j + 1 < 16; j += 2) {
      bt601_row_pair(&px[size_t{4} * kWidth * j], &px[size_t{4} * kWidth * (j + 1)], kWidth / 2, PixelOrder::kBgra,
                     y.data(), y.data() + kWidth, cb.data(), cr.data());
    }
  };
  auto picture = [&] { ASSERT_TRUE(video_frame_convert(px, kWidth, kHeight, size_t{4} * kWidth, 960, 540, out)); };
  const struct {
    const char* what;
    std::function<void()> work;
    bool mostly_kernels;  // false: other code takes much of the time
  } kWork[] = {{"row pairs", rows, true}, {"area resampling", picture, false}};
  for (const auto& w : kWork) {
    // Under AddressSanitizer the checked scalar code around the filter takes
    // nearly all of a picture's time, and both forms take the same.
    if (!w.mostly_kernels && hv::testing::kAddressSanitized) {
      std::printf("%s: not compared under AddressSanitizer, whose checks hide the kernels' share\n", w.what);
      continue;
    }
    auto kernels = [&w](bool avx2) {
      return [&w, avx2] {
        bt601_allow_avx2(avx2);
        w.work();
      };
    };
    const hv::testing::TimedForm forms[] = {{"128-bit", kernels(false)}, {"avx2", kernels(true)}};
    const std::vector<double> ns = hv::testing::least_cpu_ns(forms, 15, 1ms);
    bt601_allow_avx2(true);
    const hv::testing::OrderCheck order = hv::testing::check_speed_order(forms, ns, kRowKernelMargin);
    std::printf("%s, least CPU time a call:\n%s", w.what, order.table.c_str());
    EXPECT_TRUE(order.faults.empty()) << w.what << ": " << ::testing::PrintToString(order.faults);
  }
}

}  // namespace
}  // namespace hv::video
