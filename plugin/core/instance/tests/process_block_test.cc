// The host's audio path of HalvernSession: pass-through, the send branch's
// mono count, the receive branch's mix and its level ramp, the test beep and
// offline renders; and no allocation on the audio thread.
#include <pthread.h>

#include <cmath>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "plugin/core/engine/session_engine.h"
#include "plugin/core/instance/tests/instance_fixture.h"
#include "plugin/service/session_client.h"
#include "plugin/service/session_link.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/alloc/no_alloc.h"

// The audio thread's locks and heap calls, counted while a test watches its
// own thread: pthread_mutex_lock through the linker's --wrap (every lock our
// code takes, std::mutex included), and malloc and free through the
// sanitizer's hooks (operator new and the C library alike).
namespace {
thread_local bool t_watching = false;
thread_local size_t t_locks = 0;
thread_local size_t t_heap_calls = 0;
}  // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* m);
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
  if (t_watching) ++t_locks;
  return __real_pthread_mutex_lock(m);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define HV_HEAP_HOOKS 1
namespace {
void on_malloc(const volatile void*, size_t) {
  if (t_watching) ++t_heap_calls;
}
void on_free(const volatile void*) {
  if (t_watching) ++t_heap_calls;
}
}  // namespace
#endif
#endif

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;

// Counts what the calling thread does between start and stop.
class RealtimeWatch {
 public:
  RealtimeWatch() {
#ifdef HV_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    EXPECT_TRUE(installed);
#endif
    t_locks = t_heap_calls = 0;
    t_watching = true;
  }
  ~RealtimeWatch() { t_watching = false; }
  size_t locks() const { return t_locks; }
  size_t heap_calls() const { return t_heap_calls; }
};

class ProcessBlockTest : public ::testing::Test, public InstanceFixture {
 protected:
  void prepare(double rate, int block) { plugin().reset_setup(rate, block); }
  void receive_mode() {
    plugin().set_param_from_host(kMode, 1.0);
    plugin().OnIdle();
  }
  // One block with `n_in` inputs and `n_out` outputs of `frames` frames.
  void run(int n_in, int n_out, int frames) {
    in_.assign(2, std::vector<float>(static_cast<size_t>(std::max(frames, 1)), 0.0f));
    out_.assign(2, std::vector<float>(static_cast<size_t>(std::max(frames, 1)), 7.0f));
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < frames; ++i) in_[c][i] = left_[i % left_.size()] * (c == 0 ? 1.0f : right_scale_);
    }
    float* ins[2] = {in_[0].data(), in_[1].data()};
    float* outs[2] = {out_[0].data(), out_[1].data()};
    plugin().process_block(kit::BlockArgs{ins, outs, n_in, n_out, frames, {}});
  }
  static bool all(const std::vector<float>& v, float x) {
    for (float s : v) if (s != x) return false;
    return true;
  }

  std::vector<float> left_ = {0.5f, -0.25f, 0.125f};
  float right_scale_ = 1.0f;
  std::vector<std::vector<float>> in_, out_;
};

TEST_F(ProcessBlockTest, TheWatchSeesLocksAndHeapCalls) {
  std::mutex mu;
  RealtimeWatch watch;
  { std::lock_guard lock(mu); }
  auto* p = new int(1);
  delete p;
  EXPECT_EQ(watch.locks(), 1u);
#ifdef HV_HEAP_HOOKS
  EXPECT_EQ(watch.heap_calls(), 2u);
#endif
}

TEST_F(ProcessBlockTest, NothingHappensWithoutFramesOrOutputs) {
  prepare(48000, 512);
  run(2, 0, 64);
  EXPECT_TRUE(all(out_[0], 7.0f));
  EXPECT_EQ(plugin().mOutputChannels.load(), 0);
  run(2, 2, 0);
  EXPECT_TRUE(all(out_[0], 7.0f));
  EXPECT_EQ(plugin().mInputChannels.load(), 2);
}

TEST_F(ProcessBlockTest, PassesThroughAndClearsWithoutInput) {
  prepare(48000, 512);
  run(1, 2, 64);  // one input feeds both outputs
  EXPECT_EQ(out_[0], in_[0]);
  EXPECT_EQ(out_[1], in_[0]);
  run(0, 2, 64);  // no input: outputs cleared, the receive branch adds silence
  EXPECT_TRUE(all(out_[0], 0.0f));
  EXPECT_TRUE(all(out_[1], 0.0f));
}

TEST_F(ProcessBlockTest, MonoCountFollowsTheSentChannels) {
  prepare(48000, 512);
  run(2, 2, 100);  // identical channels above the level
  run(2, 2, 100);
  EXPECT_EQ(plugin().mMonoSamples.load(), 200u);
  run(1, 2, 100);  // a mono input sends its left channel twice
  EXPECT_EQ(plugin().mMonoSamples.load(), 300u);
  left_ = {0.0001f};  // level 100 x 0.0002 = 0.02, not above 0.1: left alone
  run(2, 2, 100);
  EXPECT_EQ(plugin().mMonoSamples.load(), 300u);
  left_ = {0.5f};
  right_scale_ = 0.5f;
  run(2, 2, 100);
  EXPECT_EQ(plugin().mMonoSamples.load(), 0u);
}

TEST_F(ProcessBlockTest, BeepLastsItsLengthAcrossBlocks) {
  prepare(48000, 512);
  receive_mode();
  left_ = {0.0f};
  plugin().playTestBeep();
  int blocks_with_sound = 0;
  for (int b = 0; b < 114; ++b) {
    run(2, 2, 512);
    bool sound = false;
    for (float s : out_[0]) sound |= s != 0.0f;
    blocks_with_sound += sound;
    if (b == 112) {  // 57600 = 112 x 512 + 256
      bool tail = false;
      for (int i = 256; i < 512; ++i) tail |= out_[0][i] != 0.0f;
      EXPECT_FALSE(tail);
      EXPECT_EQ(out_[0], out_[1]);
    }
  }
  EXPECT_EQ(blocks_with_sound, 113);
}

// Arming the beep again mid-beep starts it afresh on the audio thread:
// the same fade-in and phase as the first block of a fresh beep.
TEST_F(ProcessBlockTest, BeepArmedAgainStartsAfresh) {
  prepare(48000, 512);
  receive_mode();
  left_ = {0.0f};
  plugin().playTestBeep();
  run(2, 2, 512);
  const std::vector<float> first = out_[0];
  for (int b = 0; b < 3; ++b) run(2, 2, 512);
  EXPECT_NE(out_[0], first);
  plugin().playTestBeep();
  run(2, 2, 512);
  EXPECT_EQ(out_[0], first);
}

TEST_F(ProcessBlockTest, BeepGoesToTheOneOutputAndPlaysBeforeAnyReset) {
  receive_mode();  // no OnReset yet: nothing to mix, but the beep plays
  left_ = {0.0f};
  plugin().playTestBeep();
  run(0, 1, 2000);
  float peak = 0;
  for (int i = 0; i < 2000; ++i) peak = std::max(peak, std::fabs(out_[0][i]));
  EXPECT_GT(peak, 0.1f);
  EXPECT_LE(peak, 0.125f);
  EXPECT_TRUE(all(out_[1], 7.0f));
}

TEST_F(ProcessBlockTest, OfflineRenderOnlyPassesThrough) {
  prepare(48000, 512);
  plugin().set_offline(true);
  plugin().playTestBeep();
  run(2, 2, 256);
  EXPECT_EQ(out_[0], in_[0]);
  EXPECT_EQ(plugin().mMonoSamples.load(), 0u);
}

TEST_F(ProcessBlockTest, AudioThreadNeitherAllocatesNorLocks) {
  for (double rate : {44100.0, 48000.0}) {
    for (int block : {32, 128, 512, 2048}) {
      for (double mode : {0.0, 1.0}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz, " << block << " frames, mode " << mode);
        plugin().set_param_from_host(kMode, mode);
        plugin().OnIdle();
        prepare(rate, block);
        plugin().playTestBeep();
        std::vector<float> l(static_cast<size_t>(block), 0.25f), r(static_cast<size_t>(block), -0.25f);
        float* ins[2] = {l.data(), r.data()};
        std::vector<float> o0(static_cast<size_t>(block)), o1(static_cast<size_t>(block));
        float* outs[2] = {o0.data(), o1.data()};
        const kit::BlockArgs args{ins, outs, 2, 2, block, {}};
        ::hv::testing::NoAllocScope guard;
        RealtimeWatch watch;
        for (int i = 0; i < 20; ++i) plugin().process_block(args);
        EXPECT_EQ(guard.count(), 0u);
        EXPECT_EQ(watch.heap_calls(), 0u);
        EXPECT_EQ(watch.locks(), 0u);
      }
    }
  }
}

// A session link to the relay double for member `uid`.
std::string relayLink(int uid) {
  const std::string claims = R"({"sid":"ABCDEFGHIJKLMNOPQRSTUV","v":1,"uid":)" + std::to_string(uid) + "}";
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".sig";
  return makeSessionLink(token, "wss://relay1.hv.test/session/ws", "hv.test");
}

// A steady 0.5 from a sending engine, heard by a Receive instance in 20 ms
// blocks: a change of "Stream level" ramps linearly across the next block
// (one chunk) and holds exactly from the block after.
TEST_F(ProcessBlockTest, ALevelChangeRampsAcrossTheNextBlock) {
  testing::TestCa ca;
  testing::RelayDouble relay(ca, {.plugin = testing::PluginRelayScript{}});
  const ServiceNet net{"hv.test", {{"hv.test", 1}, {"relay1.hv.test", relay.port()}}, ca.ca_pem()};
  InstanceInfo i = info();
  i.engine.net = net;
  HalvernSession listener(i);
  SessionEngine host(EngineEnvironment{.clock = clock_, .net = net, .startThread = false});
  constexpr int kFrames = 960;
  listener.reset_setup(48000, kFrames);
  const auto level = [&](double db) {
    listener.set_param_from_host(kStreamLevel, (db + 60) / 66);
    listener.OnIdle();
  };
  listener.set_param_from_host(kMode, 1.0);
  level(0);
  host.configure({.receive = 0, .codec = 0, .bufferMs = 100});
  std::string error;
  ASSERT_TRUE(host.join(relayLink(5), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return host.client().iAmHost.load(); }, 20s));
  ASSERT_TRUE(listener.joinLink(relayLink(6), error)) << error;
  ASSERT_TRUE(relay.wait_until([&] { return listener.engine().client().welcomed.load(); }, 20s));

  const std::vector<float> steady(kFrames, 0.5f);
  std::vector<float> in(kFrames), left(kFrames), right(kFrames);
  // One block sent and one heard, silence in: the outputs are the stream alone.
  const auto block = [&] {
    host.pushSend(steady.data(), steady.data(), kFrames);
    clock_.advance(20ms);
    host.runPass(nowMs(clock_));
    // The listener's queue fills on its own thread, which tells the double nothing.
    EXPECT_TRUE(relay.wait_until([&] { return listener.engine().queuedFrames() > 0; }, 20s, 1ms));
    listener.engine().runPass(nowMs(clock_));
    std::fill(in.begin(), in.end(), 0.0f);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {left.data(), right.data()};
    listener.process_block(kit::BlockArgs{ins, outs, 2, 2, kFrames, {}});
  };
  // The stream passes the drift resampler: steady within 0.1 %.
  constexpr float kNear = 5e-4f;
  const auto holds = [&](float value) {
    for (int n = 0; n < kFrames; ++n)
      if (std::fabs(left[n] - value) > kNear || std::fabs(right[n] - value) > kNear) return false;
    return true;
  };
  bool playing = false;
  for (int b = 0; b < 60 && !playing; ++b) {
    block();
    playing = holds(0.5f);
  }
  ASSERT_TRUE(playing) << "the stream never played steadily";

  level(-6);
  const float target = std::pow(10.0f, -6.0f / 20.0f);
  block();
  for (int n = 0; n < kFrames; ++n) {
    const float gain = 1.0f + (target - 1.0f) * static_cast<float>(n + 1) / kFrames;
    ASSERT_NEAR(left[n], 0.5f * gain, kNear) << n;
    ASSERT_NEAR(right[n], 0.5f * gain, kNear) << n;
  }
  block();
  EXPECT_TRUE(holds(0.5f * target));
  listener.stopStream();
  host.leave();
}

}  // namespace
}  // namespace hv::plugin
