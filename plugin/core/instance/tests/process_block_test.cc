// The host's audio path of HalvernSession: pass-through, the send branch's
// mono count, the receive branch's mix, the test beep and offline renders;
// and no allocation on the audio thread.
#include <pthread.h>

#include <cmath>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/core/instance/tests/instance_fixture.h"
#include "testing/no_alloc.h"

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

}  // namespace
}  // namespace hv::plugin
