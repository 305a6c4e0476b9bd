/*
 * Tests one plug-in instance from the outside: its parameters, the choices built on them, saving
 * and restoring the session, and the editor's life from open to close. Most session checks go
 * through a real save or a hand-built state chunk, so they cover the byte layout along with the
 * behaviour. The recent list in the per-user store decides how a restore acts, which is why some
 * tests fill it first.
 */
#include "plugin/core/instance/halvern_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plugin_gui/headless_platform.h"
#include "plugin/core/instance/src/saved_session.h"
#include "plugin/core/instance/tests/instance_fixture.h"
#include "plugin/core/instance/src/ui_store.h"
#include "plugin/ui/root_view.h"

namespace hv::plugin {
namespace {

constexpr char kHalvernSessionSid[] = "ABCDEFGHIJKLMNOPQRSTUV";
constexpr char kPendingNotice[] = "This project was in a Halvern session. Press Join in Your sessions to connect.";

// The fixture supplies the instance, its start-up data and the test clock; the two helpers below
// produce and take apart state chunks.
class HalvernSessionTest : public ::testing::Test, public InstanceFixture {
 protected:
  // The session part of a fresh save, after the six-double parameter block.
  SavedSession saved() {
    kit::Chunk c;
    EXPECT_TRUE(plugin().SerializeState(c));
    SavedSession s;
    // The session part starts at 48, after six 8-byte doubles. Comparing with the chunk's size
    // also proves that nothing follows it.
    EXPECT_EQ(readSavedSession(c, 48, s), static_cast<int>(c.size()));
    return s;
  }
  // Builds a state as a saved project would hold it, with the instance's current parameters and a
  // freely chosen session part.
  kit::Chunk chunk_with(std::string_view sid, bool in_session) {
    kit::Chunk c;
    EXPECT_TRUE(kit::serialize_params(plugin().params(), c));
    appendSavedSession(c, sid, in_session);
    return c;
  }
};

TEST_F(HalvernSessionTest, HasTheSixParametersAndEngineDefaults) {
  const std::vector<std::string> names = {"Mode", "Quality", "Opus bitrate", "Auto quality", "Buffer", "Stream level"};
  ASSERT_EQ(plugin().params().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(plugin().param(static_cast<int>(i)).spec().name, names[i]);
  EXPECT_TRUE(plugin().isSending());
  EXPECT_FALSE(plugin().isStandaloneApp());
  // The fields are receive, quality, bits per second, automatic quality and buffer. The bitrate
  // parameter counts in thousands, so 320 arrives as 320000.
  EXPECT_EQ(plugin().engine().settings(), (EngineConfig{0, 1, 320000, 1, 450}));
  EXPECT_EQ(plugin().hostQualityChoice(), 3);
  EXPECT_EQ(plugin().bufferChoice(), 1);
}

TEST_F(HalvernSessionTest, ParameterChangesReachTheEngineAtTheNextIdle) {
  plugin().set_param_from_host(kMode, 1.0);
  // The host sends normalized values: 1.0 is the top of the range, which is 2 for PCM, and the
  // engine numbers qualities the other way round, so it gets 0.
  plugin().set_param_from_host(kQuality, 1.0);  // PCM
  // Still the old value: a change from the host waits for the idle call.
  EXPECT_EQ(plugin().engine().settings().receive, 0);
  plugin().OnIdle();
  EXPECT_EQ(plugin().engine().settings(), (EngineConfig{1, 0, 320000, 1, 450}));
  EXPECT_FALSE(plugin().isSending());
}

TEST_F(HalvernSessionTest, QualityAndBufferChoices) {
  // Automatic quality wins over the rest and gives 3. Without it both lossless formats give 0, and
  // Opus splits at 240: 239 is choice 2, 240 is choice 1.
  const struct { const char* name; double quality, bitrate, autoq; int want; } quality[] = {
      {"auto", 0, 160, 1, 3}, {"pcm, auto off", 2, 320, 0, 0}, {"flac", 1, 320, 0, 0},
      {"opus 239", 0, 239, 0, 2}, {"opus 240", 0, 240, 0, 1},
  };
  for (const auto& c : quality) {
    SCOPED_TRACE(c.name);
    plugin().setParamFromUi(kQuality, c.quality);
    plugin().setParamFromUi(kOpusBitrate, c.bitrate);
    plugin().setParamFromUi(kAutoQuality, c.autoq);
    EXPECT_EQ(plugin().hostQualityChoice(), c.want);
  }
  // Applying a choice sets the parameters, and reading it back derives the choice from them, so
  // the two mappings must agree.
  for (int choice = 0; choice < 4; ++choice) {
    SCOPED_TRACE(choice);
    plugin().applyQualityChoice(choice);
    EXPECT_EQ(plugin().hostQualityChoice(), choice);
  }
  plugin().applyQualityChoice(9);
  EXPECT_EQ(plugin().hostQualityChoice(), 3);

  // Choice 3 is the custom buffer: it raises a smaller value to 600 and leaves 600 or more as it
  // is.
  const struct { const char* name; double before; int choice; int after; } buffer[] = {
      {"800", 450, 0, 800}, {"200", 450, 2, 200}, {"custom from 450", 450, 3, 600},
      {"custom from 200", 200, 3, 600}, {"custom keeps 600", 600, 3, 600}, {"custom keeps 1000", 1000, 3, 1000},
  };
  for (const auto& c : buffer) {
    SCOPED_TRACE(c.name);
    plugin().setParamFromUi(kBuffer, c.before);
    plugin().applyBufferChoice(c.choice);
    EXPECT_EQ(plugin().param(kBuffer).value(), c.after);
  }
}

// Logs the calls the host would receive, in order, so a test can check that a change is wrapped in
// a begin and an end.
struct Edits : kit::HostEdits {
  std::vector<std::string> log;
  void begin_edit(int i) override { log.push_back("begin " + std::to_string(i)); }
  void perform_edit(int, double n) override { log.push_back("set " + std::to_string(n)); }
  void end_edit(int i) override { log.push_back("end " + std::to_string(i)); }
};

TEST_F(HalvernSessionTest, UserChangesSnapClampAndReachTheHost) {
  Edits edits;
  plugin().set_host_edits(&edits);
  // Above the range, so it is clamped to the top, and the host sees the normalized value 1.
  plugin().setParamFromUi(kBuffer, 2000.5);
  // Snaps to 256 before it is normalized over 128 to 510: 128 / 382, about 0.335.
  plugin().setParamFromUi(kOpusBitrate, 255.5);
  EXPECT_EQ(edits.log, (std::vector<std::string>{"begin 4", "set 1.000000", "end 4", "begin 2",
                                                 "set " + std::to_string((256.0 - 128) / 382), "end 2"}));
  EXPECT_EQ(plugin().param(kOpusBitrate).value(), 256);
  // The log is a local that goes before the instance does, so it must be detached here.
  plugin().set_host_edits(nullptr);
}

TEST_F(HalvernSessionTest, PasteLinkExplainsAnEmptyClipboard) {
  std::string error;
  EXPECT_FALSE(plugin().pasteLink("", error));
  EXPECT_EQ(error, "The clipboard is empty. Copy the session link on hv.test first.");
  error.clear();
  EXPECT_FALSE(plugin().pasteLink("not a link", error));
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.find("clipboard"), 0u);
  // Refused text is not kept as the pasted link.
  EXPECT_EQ(plugin().pastedLink(), "");
}

TEST_F(HalvernSessionTest, JoinSessionTakesOnlyValidIdsAndRemembersThem) {
  // An invalid id leaves the instance without a session, even when asked to remember it.
  plugin().joinSession("short", true);
  EXPECT_EQ(saved(), (SavedSession{true, "", 0}));
  plugin().joinSession(kHalvernSessionSid, true);
  EXPECT_EQ(saved(), (SavedSession{true, kHalvernSessionSid, 1}));
  EXPECT_TRUE(isRecentSession(kHalvernSessionSid));
  plugin().stopStream();  // keeps the id, drops the flag
  EXPECT_EQ(saved(), (SavedSession{true, kHalvernSessionSid, 0}));
  plugin().leaveSession();
  EXPECT_EQ(saved(), (SavedSession{true, "", 0}));
}

// A restore connects on its own just to sessions this user joined here before; a project from
// someone else must wait for a press of Join. The return value is the end of the part: 48 bytes of
// parameters and 34 of session.
TEST_F(HalvernSessionTest, RestoreJoinsARecentSessionAndParksAStrangeOne) {
  // Not in this user's recent list: pending, with the notice, saved again as pending.
  EXPECT_EQ(plugin().UnserializeState(chunk_with(kHalvernSessionSid, true), 0), 48 + 34);
  EXPECT_EQ(plugin().savedSessionId(), kHalvernSessionSid);
  EXPECT_EQ(plugin().takeNotice(), kPendingNotice);
  // The flag must survive a save made while the session is still waiting, or the next restore
  // would not offer it again.
  EXPECT_EQ(saved(), (SavedSession{true, kHalvernSessionSid, 1}));

  // In the recent list: joined at once, without reordering the list.
  plugin().leaveSession();
  rememberRecentSession(kHalvernSessionSid);
  // Put in front on purpose: if the restore moved its own session up, the last check would see the
  // other id first.
  rememberRecentSession("BBBBBBBBBBBBBBBBBBBBBB");
  EXPECT_EQ(plugin().UnserializeState(chunk_with(kHalvernSessionSid, true), 0), 48 + 34);
  EXPECT_EQ(plugin().savedSessionId(), "");
  EXPECT_EQ(plugin().takeNotice(), "");
  EXPECT_EQ(saved(), (SavedSession{true, kHalvernSessionSid, 1}));
  EXPECT_EQ(loadRecentSessions().front(), "BBBBBBBBBBBBBBBBBBBBBB");
}

TEST_F(HalvernSessionTest, RestoreLeavesTheSessionAloneOtherwise) {
  // The sizes are 48 plus 12 bytes of fixed fields plus the id: 22 characters give 82, "ABC" gives
  // 63 and no id gives 60.
  const struct { const char* name; kit::Chunk chunk; int want; } cases[] = {
      {"flag 0", chunk_with(kHalvernSessionSid, false), 82},
      {"invalid id", chunk_with("ABC", true), 48 + 15},
      {"no session", chunk_with("", false), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin().UnserializeState(c.chunk, 0), c.want);
    EXPECT_EQ(plugin().savedSessionId(), "");
    EXPECT_EQ(plugin().takeNotice(), "");
  }
  kit::Chunk v4;
  ASSERT_TRUE(kit::serialize_params(plugin().params(), v4));
  // Version 4 is unknown, so reading stops right after it at 48 + 4 = 52 and the number that
  // follows stays unread.
  v4.put_i32(4);
  v4.put_i32(22);
  // Joined beforehand, to show that an unknown version does not end a session already chosen.
  plugin().joinSession(kHalvernSessionSid, false);
  EXPECT_EQ(plugin().UnserializeState(v4, 0), 52);
  EXPECT_EQ(saved(), (SavedSession{true, kHalvernSessionSid, 1}));

  kit::Chunk cut = chunk_with(kHalvernSessionSid, true);
  // Keeps the version, the length 22 and just 10 bytes of the id, so the declared text runs past
  // the end.
  EXPECT_EQ(plugin().UnserializeState(kit::Chunk(cut.bytes().first(48 + 8 + 10)), 0), -1);
  // 40 bytes hold five of the six parameters, so the restore already fails in the parameter block.
  EXPECT_EQ(plugin().UnserializeState(kit::Chunk(cut.bytes().first(40)), 0), -1);
}

TEST_F(HalvernSessionTest, RestoredParametersAreClampedAndReachTheEngine) {
  kit::Chunk c;
  // Plain values in parameter order, not normalized ones: mode, quality, bitrate, automatic
  // quality, buffer and level. The third and the last lie outside their ranges, and the fifth lies
  // between two steps.
  for (double v : {1.0, 0.0, 9999.0, 0.0, 200.4, -80.0}) c.put_f64(v);
  appendSavedSession(c, "", false);
  EXPECT_EQ(plugin().UnserializeState(c, 0), 60);
  EXPECT_EQ(plugin().param(kOpusBitrate).value(), 510);
  EXPECT_EQ(plugin().param(kBuffer).value(), 200);
  EXPECT_EQ(plugin().param(kStreamLevel).value(), -60);
  // No idle call comes before this check: a restore hands its parameters to the engine itself,
  // unlike a change from the host.
  EXPECT_EQ(plugin().engine().settings(), (EngineConfig{1, 2, 510000, 0, 200}));
}

TEST_F(HalvernSessionTest, EditorHandleIsNewOnEachOpenAndGoneOnClose) {
  EXPECT_EQ(plugin().editor(), nullptr);
  ASSERT_TRUE(plugin().open_editor());
  const hui::EditorHandle* first = plugin().editor();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->owner, &plugin().uiPort());
  EXPECT_NE(first->root, nullptr);
  plugin().OnIdle();  // refreshes the open editor's root view
  plugin().close_editor();
  EXPECT_EQ(plugin().editor(), nullptr);
  // An idle call with no editor open has to pass without a view to refresh.
  plugin().OnIdle();
  ASSERT_TRUE(plugin().open_editor());
  // The new handle is not compared with the first one's address, which the allocator may hand out
  // again.
  EXPECT_NE(plugin().editor(), nullptr);
}

TEST_F(HalvernSessionTest, LayoutBuildsTheRootViewAndCloseLetsGoOfItFirst) {
  // Stored before the layout, because the root view reads the scale while it is built and
  // refreshed.
  saveUiValue("scale", "1.50");
  // The second round shows that closing left nothing behind that would stop a new editor from
  // being laid out.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    gui::Editor editor(560, 760, 1, clock_);
    gui::HeadlessPlatform platform;
    editor.set_platform(&platform);
    plugin().layoutEditor(&editor);
    const hui::EditorHandle* handle = plugin().editor();
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->root, nullptr);
    EXPECT_EQ(handle->owner, &plugin().uiPort());
    for (const char* font : {"geist-head-600", "geist-400", "geist-500", "geist-600", "geist-mono-500",
                             "geist-mono-600"}) {
      EXPECT_TRUE(editor.fonts().has(font)) << font;
    }
    // The stored scale took effect at the layout's refresh: 840 x 1140.
    ASSERT_EQ(platform.resize_requests.size(), 1u);
    // The base size 560 x 760 times 1.5.
    EXPECT_EQ(platform.resize_requests[0], (gui::PixelSize{840, 1140}));
    // The request exceeds the largest scale, so it is held at twice the base size.
    EXPECT_EQ(editor.adjust_size(2000, 3000), (gui::PixelSize{1120, 1520}));  // scale range 1 .. 2
    EXPECT_EQ(handle->root->help.categories.size(), 9u);
    plugin().OnIdle();  // refreshes the view
    EXPECT_TRUE(editor.frame());
    // Must come before the end of the round destroys the editor, since the plug-in's handle points
    // to a view inside it.
    plugin().OnUIClose();
    EXPECT_EQ(plugin().editor(), nullptr);
    plugin().OnIdle();  // reaches no view; the editor then goes with it
  }
}

// A host may load the plug-in several times in one process, so engine and account must belong to
// the instance and not be shared.
TEST_F(HalvernSessionTest, TwoInstancesOwnTheirOwnEngines) {
  HalvernSession other(info());
  EXPECT_NE(&other.engine(), &plugin().engine());
  EXPECT_NE(&other.account(), &plugin().account());
}

}  // namespace
}  // namespace hv::plugin
