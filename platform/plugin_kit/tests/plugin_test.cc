/*
 * Drives the plug-in base class as a host layer would and checks what reaches the host, the audio
 * buffers and the overrides. Small subclasses record events in a log or a counter, so the tests
 * can compare order as well as outcome. The idle timer is tested with a real thread, waiting on a
 * notifier instead of sleeping for a fixed time.
 */
#include "platform/plugin_kit/plugin.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/plugin_gui/editor.h"
#include "platform/plugin_kit/idle_timer.h"
#include "testing/notifier.h"

namespace hv::kit {
namespace {

// Stands in for a host layer and writes each edit call down as text, so that one comparison covers
// order, index and value.
struct Edits : HostEdits {
  std::vector<std::string> log;
  void begin_edit(int i) override { log.push_back("begin " + std::to_string(i)); }
  void perform_edit(int i, double n) override { log.push_back("set " + std::to_string(i) + " " + std::to_string(n)); }
  void end_edit(int i) override { log.push_back("end " + std::to_string(i)); }
};

struct Probe : Plugin {
  // Its range of 100 to 1500 makes the normalised ends easy to tell apart: 1.0 is 1500 and 0.0 is
  // 100.
  Probe() : Plugin(PluginConfig{}) {
    params().emplace_back(ParamSpec{"Buffer", ParamKind::kInt, 100, 1500, 450, 1, "ms", {}});
  }
  void OnReset() override { resets++; }
  int resets = 0;
};

TEST(PluginTest, UserChangeReachesTheHostInOrder) {
  Probe p;
  Edits edits;
  p.set_host_edits(&edits);
  p.begin_user_change(0);
  p.set_param_from_user(0, 1.0);
  p.end_user_change(0);
  // std::to_string writes a double with six decimals.
  EXPECT_EQ(edits.log, (std::vector<std::string>{"begin 0", "set 0 1.000000", "end 0"}));
  EXPECT_EQ(p.param(0).value(), 1500);
  p.set_param_from_host(0, 0.0);  // no echo
  EXPECT_EQ(edits.log.size(), 3u);
  EXPECT_EQ(p.param(0).value(), 100);
}

TEST(PluginTest, DispatchPassesThroughAndKeepsBlockFacts) {
  Probe p;
  EXPECT_EQ(TimeInfo{}, (TimeInfo{120.0, 0.0, false, false, 4, 4}));
  // The second output starts at 9, so a zero there proves that the block was written and not
  // merely left alone.
  float in0[4] = {1, 2, 3, 4}, out0[4] = {}, out1[4] = {9, 9, 9, 9};
  float* ins[2] = {in0, nullptr};
  float* outs[2] = {out0, out1};
  // Two inputs and two outputs connected, 4 frames; the second input is connected although its
  // pointer is null.
  BlockArgs block{ins, outs, 2, 2, 4, TimeInfo{90, 8, true, true, 3, 8}};
  p.process_block(block);
  EXPECT_EQ(out0[3], 4);
  EXPECT_EQ(out1[0], 0);  // an absent input channel counts as silence
  EXPECT_EQ(p.time_info().tempo, 90);
  EXPECT_EQ(p.connected_inputs(), 2);
  p.reset_setup(44100, 256);
  EXPECT_EQ(p.resets, 1);
  EXPECT_EQ(p.sample_rate(), 44100);
  EXPECT_EQ(p.block_size(), 256);
  p.set_host_name("Bitwig Studio");
  EXPECT_EQ(p.host_name(), "bitwig studio");
}

// A control that notes its own end, to show the editor's controls go first.
struct NotingControl final : gui::Control {
  // Holds a reference to the log, which must outlive the control.
  explicit NotingControl(std::vector<std::string>& log) : Control({0, 0, 10, 10}), log(log) {}
  ~NotingControl() override { log.push_back("control gone"); }
  void Draw(gui::Canvas&) override {}
  std::vector<std::string>& log;
};

struct ClosingProbe final : Plugin {
  ClosingProbe() : Plugin(PluginConfig{}) {}
  void OnUIClose() override { log.push_back("ui closed"); }
  std::vector<std::string> log;
};

TEST(PluginTest, EditorOpensOnlyWithBothHooksAndClosesControlsFirst) {
  ClosingProbe p;
  // Without hooks there is nothing to open.
  EXPECT_EQ(p.open_editor(), nullptr);
  p.close_editor();  // none open: no close reported
  EXPECT_TRUE(p.log.empty());
  SystemClock& clock = SystemClock::instance();
  int made = 0;
  void* laid_out = nullptr;
  p.set_editor_hooks({[&] {
                        ++made;
                        return std::make_unique<gui::Editor>(560, 760, 1.0f, clock);
                      },
                      [&](void* g) {
                        laid_out = g;
                        static_cast<gui::Editor*>(g)->attach_control(std::make_unique<NotingControl>(p.log));
                      }});
  gui::Editor* editor = p.open_editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(made, 1);
  // The layout hook receives the same editor that the caller gets back.
  EXPECT_EQ(laid_out, editor);
  EXPECT_EQ(p.graphics(), editor);
  EXPECT_EQ(editor->pixel_size(), (gui::PixelSize{560, 760}));
  // Opening again replaces the editor, closing the first one.
  ASSERT_NE(p.open_editor(), nullptr);
  // Just the first editor has closed so far, its control going before the plug-in is told.
  EXPECT_EQ(p.log, (std::vector<std::string>{"control gone", "ui closed"}));
  // Needed for more than the check: the log belongs to the derived class and is destroyed before
  // the base's editor, so a control still alive then would write to a dead vector.
  p.close_editor();
  EXPECT_EQ(p.graphics(), nullptr);
  // Two closes with two entries each.
  EXPECT_EQ(p.log.size(), 4u);
  // A maker that makes nothing opens nothing.
  p.set_editor_hooks({[] { return std::unique_ptr<gui::Editor>(); }, [&](void*) { ++made; }});
  EXPECT_EQ(p.open_editor(), nullptr);
  // Still 2 from the earlier opens: this layout hook would have raised it, so it did not run.
  EXPECT_EQ(made, 2);
}

TEST(IdleTimerTest, TicksRepeatedly) {
  testing::Notifier notifier;
  std::atomic<int> ticks{0};
  // Declared last and so destroyed first: its destructor joins the thread before the counter and
  // notifier used by the tick go away.
  IdleTimer timer(std::chrono::milliseconds(1), [&] { ticks++; notifier.notify(); });
  EXPECT_TRUE(notifier.wait([&] { return ticks.load() >= 3; }));
}

}  // namespace
}  // namespace hv::kit
