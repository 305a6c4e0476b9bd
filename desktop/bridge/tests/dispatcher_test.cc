/*
 * Covers the path of a call from a page to its entry and back. The window's grants are checked
 * first, then the entry is looked up, and then the entry answers through its Request, which lets
 * one answer through. The other half is registration: a Dispatcher starts with an empty slot for
 * each row of the command table, `set_entry` fills or replaces one, and `empty_entries` and
 * `registration_faults` compare the slots with the table. Some tests use the fixture's full
 * bridge, others a bare Dispatcher.
 */
#include "desktop/bridge/core/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "desktop/bridge/dispatcher_commands.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/alloc/no_alloc.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;

// An entry that answers with the name of its window.
void answer_window(Request request) { request.answer_json_text("\"" + request.window() + "\""); }

// Folds both outcomes into one string. The "ok: " prefix keeps an answer apart from a failure with
// the same words.
std::string failure(const platform::CommandReply& r) { return r.ok() ? "ok: " + *r : std::string(r.error()); }

TEST(DispatcherTest, RunsTheShellStepsInOrder) {
  BridgeFixture f;
  // With these entries in place, a refusal in the table below comes from the grants and not from a
  // missing entry.
  for (const char* name : {"translate_set", "revoke_control", "overlay_info"}) f.dispatcher().set_entry(name, answer_window);
  const struct {
    const char* window;
    const char* name;
    const char* want;  // the answer, or the failure text
  } kCases[] = {
      {"main", "translate_set", "ok: \"main\""},
      {"control-request", "translate_set", "Command translate_set not allowed by ACL"},
      {"control-banner", "revoke_control", "ok: \"control-banner\""},
      {"main", "revoke_control", "ok: \"main\""},
      {"share-frame", "revoke_control", "Command revoke_control not allowed by ACL"},
      {"share-frame", "overlay_info", "ok: \"share-frame\""},
      {"control-edge", "overlay_info", "Command overlay_info not allowed by ACL"},
      {"control-edge", "auth_status", "Command auth_status not allowed by ACL"},
      {"main", "Join", "Command Join not allowed by ACL"},
      {"main", "join ", "Command join  not allowed by ACL"},
      {"main", "no_such_command", "Command no_such_command not allowed by ACL"},
      {"main", "translate_room", "Command translate_room not allowed by ACL"},
      {"elsewhere", "auth_status", "Command auth_status not allowed by ACL"},
      // Granted, but nothing answers it yet.
      {"main", "join", "Command join not found"},
      {"control-request", "allow_control", "Command allow_control not found"},
  };
  // Grants are checked before the entry: a name that does not exist gets the ACL text, and only a
  // granted command without an entry is "not found". Names match exactly, so "Join" and "join "
  // with a trailing space are refused. An unknown window has no grants.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.name);
    EXPECT_EQ(failure(f.invoke(c.window, c.name)), c.want);
  }
}

TEST(DispatcherTest, RefusesPagesOfAnotherOrigin) {
  BridgeFixture f;
  platform::CommandCall call{"main", "auth_status", "{}"};
  // The two calls differ only in this flag, so the refusal is due to the page's origin, although
  // the window is "main" in both.
  call.own_page = false;
  EXPECT_EQ(failure(f.invoke_call(call)), "Command auth_status not allowed by ACL");
  call.own_page = true;
  EXPECT_TRUE(f.invoke_call(call).ok());
}

TEST(DispatcherTest, ListsTheCommandsWithoutEntry) {
  Dispatcher d;
  EXPECT_EQ(d.empty_entries().size(), kNumCommands);
  add_dispatcher_commands(d);
  const std::vector<std::string_view> empty = d.empty_entries();
  // The shared registration fills ten slots, and the loop below checks that they are the right
  // ones: a command has an entry exactly when its row routes it to the dispatcher.
  EXPECT_EQ(empty.size(), kNumCommands - 10);
  for (const CommandInfo& c : command_table()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::find(empty.begin(), empty.end(), c.name) == empty.end(), c.route() == Route::kDispatcher);
  }
  // A name outside the table has no slot, so installing it reports false.
  EXPECT_FALSE(d.set_entry("no_such_command", answer_window));
}

TEST(DispatcherTest, NamesEachEntryMissingOrOfAnotherKindThanItsRow) {
  Dispatcher d;
  // Start from a complete table in which each entry has its row's own kind, so that every fault
  // seen later comes from the one entry changed.
  for (const CommandInfo& c : command_table()) ASSERT_TRUE(d.set_entry(c.name, c.kind, answer_window));
  EXPECT_EQ(d.registration_faults(), std::vector<std::string>{});
  const struct {
    const char* name;
    std::optional<EntryKind> kind;  // none: a stand-in stating no kind
    const char* fault;
  } kCases[] = {
      {"join", EntryKind::kTimed, "join: installed as timed, its row says own worker"},
      {"chat_upload_chunk", EntryKind::kUntimed, "chat_upload_chunk: installed as untimed, its row says timed"},
      {"signin_poll", EntryKind::kTimed, "signin_poll: installed as timed, its row says untimed"},
      {"auth_status", EntryKind::kSyncFrame, "auth_status: installed as sync frame, its row says dispatcher"},
      {"translate_set", EntryKind::kDispatcher, "translate_set: installed as dispatcher, its row says sync frame"},
      {"leave", EntryKind::kSyncFrame, "leave: installed as sync frame, its row says timed"},
      {"members", std::nullopt, "members: installed without a kind"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const EntryKind right = command_info(c.name)->kind;
    // Without a kind the shorter overload is used, which leaves the kind unstated and is a fault
    // of its own.
    if (c.kind) ASSERT_TRUE(d.set_entry(c.name, *c.kind, answer_window));
    else ASSERT_TRUE(d.set_entry(c.name, answer_window));
    EXPECT_EQ(d.registration_faults(), std::vector<std::string>{c.fault});
    // Installing again replaces the entry and clears the fault, so the next case starts from a
    // complete table.
    ASSERT_TRUE(d.set_entry(c.name, right, answer_window));
    EXPECT_EQ(d.registration_faults(), std::vector<std::string>{});
  }
  Dispatcher half;
  add_dispatcher_commands(half);
  // A missing entry is a fault too. With only the ten dispatcher commands installed, each other
  // command gives one, and `allow_control` is the first listed.
  const std::vector<std::string> faults = half.registration_faults();
  EXPECT_EQ(faults.size(), kNumCommands - 10);
  EXPECT_EQ(faults.front(), "allow_control: no entry");
  EXPECT_FALSE(d.set_entry("no_such_command", EntryKind::kSyncFrame, answer_window));
}

// A group passes its kind along with each entry it installs, so the caller states it once.
TEST(DispatcherTest, EntryGroupInstallsItsKind) {
  Dispatcher d;
  const EntryGroup sync(d, EntryKind::kSyncFrame);
  EXPECT_TRUE(sync.set_entry("translate_set", answer_window));
  EXPECT_FALSE(sync.set_entry("no_such_command", answer_window));
  // The other commands have no entry here and give faults of their own, so only those about
  // `translate_set` are counted.
  const auto about = [](const std::string& fault) { return fault.starts_with("translate_set"); };
  const std::vector<std::string> faults = d.registration_faults();
  EXPECT_EQ(std::count_if(faults.begin(), faults.end(), about), 0);
  // The second group writes to the same dispatcher and replaces the entry with one of the wrong
  // kind, which must give exactly one fault.
  const EntryGroup wrong(d, EntryKind::kUntimed);
  wrong.set_entry("translate_set", answer_window);
  const std::vector<std::string> after = d.registration_faults();
  EXPECT_EQ(std::count(after.begin(), after.end(), "translate_set: installed as untimed, its row says sync frame"), 1);
}

TEST(DispatcherTest, LeavesAnUnknownRequestUnansweredWithoutAllocating) {
  Dispatcher d;
  size_t answers = 0;
  auto shell = std::make_shared<platform::HeadlessShell>();
  auto app = shell->build({}, {});
  ASSERT_TRUE(app.ok());
  // Built before the guard below, so that allocations made in setting up the request are not
  // counted.
  Request request(*app, platform::CommandCall{"main", "join", "{}"}, [&](platform::CommandReply) { ++answers; });
  {
    hv::testing::NoAllocScope guard;
    // False means the handler did not take the request. Despite the `std::move` it is still whole
    // and unanswered, and the caller can answer it, as the lines below do.
    EXPECT_FALSE(d.invoke_handler(std::move(request)));
    EXPECT_EQ(guard.count(), 0u);
  }
  EXPECT_FALSE(request.answered());
  // The first failure is delivered and the second is ignored, so the callback runs once.
  request.fail("dropped");
  request.fail("twice");
  EXPECT_EQ(answers, 1u);
}

TEST(DispatcherTest, AnswersEveryCallOnce) {
  BridgeFixture f;
  // An entry that forgets to answer: the page still gets an answer.
  f.dispatcher().set_entry("join", [](Request) {});
  EXPECT_EQ(failure(f.invoke("main", "join")), kNoAnswer);
  // An entry that answers twice: the first answer counts.
  f.dispatcher().set_entry("leave", [](Request request) {
    request.answer_json_text("1");
    request.answer_json_text("2");
    request.fail("3");
  });
  EXPECT_EQ(failure(f.invoke("main", "leave")), "ok: 1");
  // An asynchronous entry answers later from another thread; two calls in
  // quick succession both start.
  std::atomic<int> started{0};
  // The request moves into the thread, because the entry returns before the answer is given. The
  // inner lambda is `mutable` so that it may answer through its own copy of the request.
  f.dispatcher().set_entry("signin_start", [&started](Request request) {
    ++started;
    std::thread([request = std::move(request)]() mutable { request.answer_json_text("null"); }).detach();
  });
  // Both calls are made before either result is awaited, so the second does not depend on the
  // first having been answered.
  auto a = f.shell().invoke("main", "signin_start", "{}");
  auto b = f.shell().invoke("main", "signin_start", "{}");
  EXPECT_EQ(a.get().value_or("?"), "null");
  EXPECT_EQ(b.get().value_or("?"), "null");
  // The count goes up before the answering thread starts, so once both answers are in it must be
  // 2.
  EXPECT_EQ(started.load(), 2);
}

}  // namespace
}  // namespace hv::bridge
