// Every kernel set this processor runs does the codec's work in no more CPU
// time than each simpler one (available_kernels() lists them from portable
// to best): a set compiled for the wrong instruction set still gives the
// right bytes, so only its speed shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "desktop/fec/src/kernels.h"
#include "desktop/fec/rs_codec.h"
#include "desktop/fec/tests/codec_fixture.h"
#include "testing/cpu_time_order.h"

namespace hv::fec {
namespace {

using namespace std::chrono_literals;

// A faster set may take up to this many times the CPU time of a simpler one:
// each set here takes 0.7 to 0.95 times the time of the one before it, also
// under AddressSanitizer (the kernels' loads and stores are a few wide ones),
// and a set compiled for the wrong target about ten times more.
constexpr double kMargin = 1.5;

TEST(KernelSpeedTest, NoKernelSetIsSlowerThanASimplerOne) {
  const auto sets = available_kernels();
  if (sets.size() < 2) GTEST_SKIP() << "only the portable kernel set runs here";
  if (!kernels_optimised()) GTEST_SKIP() << "the kernels are built without optimisation: their speeds say nothing";
  // A small picture's encode and a decode over several strips.
  const testing::Code kWork[] = {{37, 10, 1152}, {128, 64, 4096}};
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
      EXPECT_TRUE(order.faults.empty()) << ::testing::PrintToString(order.faults);
    }
  }
}

}  // namespace
}  // namespace hv::fec
