// Every kernel set this processor runs does the codec's work in no more CPU
// time than each simpler one (available_kernels() lists them from portable
// to best): a set compiled for the wrong instruction set still gives the
// right bytes, so only its speed shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "desktop/fec/kernels.h"
#include "desktop/fec/rs_codec.h"
#include "desktop/fec/tests/codec_fixture.h"
#include "testing/cpu_time_order.h"

namespace hv::fec {
namespace {

using namespace std::chrono_literals;

// A faster set may take up to this many times the CPU time of a simpler one:
// sets next to each other run within a few tenths of each other at worst, a
// set compiled for the wrong target ten times slower.
constexpr double kMargin = 1.5;

TEST(KernelSpeedTest, NoKernelSetIsSlowerThanASimplerOne) {
  if (hv::testing::kAddressSanitized) {
    GTEST_SKIP() << "AddressSanitizer's checks of every load and store hide the kernels' speed";
  }
  const auto sets = available_kernels();
  if (sets.size() < 2) GTEST_SKIP() << "only the portable kernel set runs here";
  // A small picture's encode and a decode over several strips.
  const testing::Code kWork[] = {{37, 10, 1152}, {128, 64, 8192}};
  for (const testing::Code& code : kWork) {
    SCOPED_TRACE(::testing::Message() << "n " << code.n << " k " << code.k << " len " << code.len);
    RsWorkspace ws;
    std::vector<std::unique_ptr<testing::CodeBuffers>> buffers;
    std::vector<hv::testing::TimedForm> encode, decode;
    for (const Kernels* k : sets) {
      auto& b = *buffers.emplace_back(std::make_unique<testing::CodeBuffers>(code, *k));
      encode.push_back({k->name, [&b, &ws] { b.encode(ws); }});
      decode.push_back({k->name, [&b, &ws] { b.decode(ws); }});
    }
    for (const auto* forms : {&encode, &decode}) {
      const std::vector<double> ns = hv::testing::least_cpu_ns(*forms, 15, 1ms);
      const hv::testing::OrderCheck order = hv::testing::check_speed_order(*forms, ns, kMargin);
      std::printf("%s n %zu k %zu len %zu, least CPU time a call:\n%s", forms == &encode ? "encode" : "decode", code.n,
                  code.k, code.len, order.table.c_str());
      EXPECT_TRUE(order.faults.empty()) << (forms == &encode ? "encode" : "decode") << ", least CPU time a call:\n"
                                        << order.table << ::testing::PrintToString(order.faults);
    }
  }
}

}  // namespace
}  // namespace hv::fec
