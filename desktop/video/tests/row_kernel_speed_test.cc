// The AVX2 row kernels convert pictures in no more CPU time than the 128-bit
// ones they replace where the processor has AVX2: a kernel built for the
// wrong target still gives the right bytes, so only its speed shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "desktop/video/bt601_rows.h"
#include "desktop/video/frame_convert.h"
#include "testing/cpu_time_order.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;

// As in the erasure code's kernel check: noise stays within a few tenths,
// a kernel built for the wrong target is several times slower.
constexpr double kRowKernelMargin = 1.5;

TEST(RowKernelSpeedTest, Avx2IsNotSlowerThan128Bit) {
  if (hv::testing::kAddressSanitized) {
    GTEST_SKIP() << "AddressSanitizer's checks of every load and store hide the kernels' speed";
  }
  if (!bt601_avx2_enabled()) GTEST_SKIP() << "no AVX2 on this processor";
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
  for (const auto& [what, work] : {std::pair<const char*, std::function<void()>>{"row pairs", rows},
                                   {"area resampling", picture}}) {
    auto kernels = [&work](bool avx2) {
      return [&work, avx2] {
        bt601_allow_avx2(avx2);
        work();
      };
    };
    const hv::testing::TimedForm forms[] = {{"128-bit", kernels(false)}, {"avx2", kernels(true)}};
    const std::vector<double> ns = hv::testing::least_cpu_ns(forms, 15, 1ms);
    bt601_allow_avx2(true);
    const hv::testing::OrderCheck order = hv::testing::check_speed_order(forms, ns, kRowKernelMargin);
    std::printf("%s, least CPU time a call:\n%s", what, order.table.c_str());
    EXPECT_TRUE(order.faults.empty()) << what << ", least CPU time a call:\n"
                                      << order.table << ::testing::PrintToString(order.faults);
  }
}

}  // namespace
}  // namespace hv::video
