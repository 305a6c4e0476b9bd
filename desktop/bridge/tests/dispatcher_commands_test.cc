/*
 * Sends commands from the main window through the whole bridge and compares the answer text, then
 * looks at the effect each one left behind. Those effects are addresses the fixture recorded as
 * opened, the cancel flag of a download, and the permission file on disk. State is put straight
 * into the App (a sign-in, a current session, a pending pairing) so no service or relay is
 * involved. An answer of null says only that the call was accepted, which is why the effects are
 * checked separately.
 */
#include "desktop/bridge/dispatcher_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/permission_state.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;

using hv::testing::answer_text;

// Signed out, the account is empty and the session fields are null. Afterwards the same command
// reports the account key and the session. The surplus `ignored` key in the payload changes
// nothing.
TEST(DispatcherCommandsTest, AnswersAuthStatus) {
  BridgeFixture f;
  EXPECT_EQ(answer_text(f.invoke("main", "auth_status")), R"({"acct":"","joined":null,"signed_in":false,"title":null})");
  f.sign_in();
  f.app().current_session.set(shell::CurrentSession{"abcdefghijklmnopqrstuv", "Band"});
  const std::string acct = shell::account_key(*f.app().device_token.get());
  EXPECT_EQ(acct.size(), 16u);
  EXPECT_EQ(answer_text(f.invoke("main", "auth_status", R"({"ignored": 1})")),
            R"({"acct":")" + acct + R"(","joined":"abcdefghijklmnopqrstuv","signed_in":true,"title":"Band"})");
}

// A missing or negative `peer` is reported as an argument error even though there is no session,
// so arguments are read first. `permissions_status` needs no session at all.
TEST(DispatcherCommandsTest, AnswersTheSessionCommandsWithoutASession) {
  BridgeFixture f;
  const struct {
    const char* name;
    const char* payload;
    const char* want;
  } kCases[] = {
      {"host_ask", "{}", "error: not in a session"},
      {"cancel_control_request", "{}", "error: not in a session"},
      {"give_host", R"({"peer": 3})", "error: not in a session"},
      {"give_host", "{}",
       "error: invalid args `peer` for command `give_host`: command give_host missing required key peer"},
      {"give_host", R"({"peer": -1})",
       "error: invalid args `peer` for command `give_host`: invalid value: integer `-1`, expected u32"},
      {"permissions_status", R"({"x": 1})", R"({"required":false,"screen":true,"accessibility":true})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_text(f.invoke("main", c.name, c.payload)), c.want);
  }
}

TEST(DispatcherCommandsTest, OpensOnlyAllowedWebAddresses) {
  BridgeFixture f;
  const struct {
    const char* url;
    const char* want;
  } kCases[] = {
      {"file:///etc/passwd", "error: scheme file not allowed"},
      {"javascript:alert(1)", "error: not a URL"},
      {"http://hv.test/x", "error: host hv.test:80 not allowed"},
      {"https://elsewhere.example/x", "error: host elsewhere.example:443 not allowed"},
      {"https://hv.test/help?a=1&b=$(id)", "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(answer_text(f.invoke("main", "open_halvern_url", nlohmann::json{{"url", c.url}}.dump())), c.want);
  }
  EXPECT_EQ(answer_text(f.invoke("main", "open_halvern_url", "{}")),
            "error: invalid args `url` for command `open_halvern_url`: command open_halvern_url missing required key "
            "url");

  // Opening is waited for, as it may come after the answer. Only the last address of the table may
  // have opened.
  ASSERT_TRUE(f.wait_opened(1));

  // Without a pending sign-in nothing opens; with one, its page (when the
  // address policy allows it).
  EXPECT_EQ(answer_text(f.invoke("main", "open_verify_url")), "null");
  f.app().signin_state.set(service::PairStart{"https://hv.test/pair?code=AB-CD", "AB-CD", "secret", 2, 600});
  EXPECT_EQ(answer_text(f.invoke("main", "open_verify_url")), "null");
  ASSERT_TRUE(f.wait_opened(2));
  // The pending page now uses http, which the policy refuses. The command still answers null and
  // opens nothing. The address opened right after it serves as a marker: had the http page opened
  // too, it would appear before the last entry in the list.
  f.app().signin_state.set(service::PairStart{"http://hv.test/pair", "AB-CD", "secret", 2, 600});
  EXPECT_EQ(answer_text(f.invoke("main", "open_verify_url")), "null");
  EXPECT_EQ(answer_text(f.invoke("main", "open_halvern_url", R"({"url": "https://hv.test/last"})")), "null");
  ASSERT_TRUE(f.wait_opened(3));
  // The whole list is compared, which also shows that the address with `&` and `$(id)` reaches the
  // opener unchanged as one argument.
  const std::vector<std::vector<std::string>> want = {
      {"https://hv.test/help?a=1&b=$(id)"}, {"https://hv.test/pair?code=AB-CD"}, {"https://hv.test/last"}};
  EXPECT_EQ(f.opened(), want);
}

// `start` returns the flag that the running download watches. Cancelling another id answers null
// and leaves this flag alone; cancelling "f1" sets it.
TEST(DispatcherCommandsTest, CancelsRunningChatDownloads) {
  BridgeFixture f;
  auto download = f.app().chat->downloads.start("f1");
  EXPECT_EQ(answer_text(f.invoke("main", "chat_download_cancel", R"({"fid": "other"})")), "null");
  EXPECT_FALSE(download->load());
  EXPECT_EQ(answer_text(f.invoke("main", "chat_download_cancel", R"({"fid": "f1"})")), "null");
  EXPECT_TRUE(download->load());
  EXPECT_EQ(answer_text(f.invoke("main", "chat_download_cancel", R"({"fid": 1})")),
            "error: invalid args `fid` for command `chat_download_cancel`: invalid type: integer `1`, expected a "
            "string");
}

TEST(DispatcherCommandsTest, RecordsPermissionState) {
  BridgeFixture f;
  std::filesystem::create_directories(shell::perm_state_path().parent_path());
  // The file starts as valid JSON that is not an object. Recording the intro must replace it with
  // a new object, not fail on the array.
  ASSERT_TRUE(write_file_atomic(shell::perm_state_path(), R"(["not an object"])"));
  EXPECT_EQ(answer_text(f.invoke("main", "permission_intro_done")), "null");
  EXPECT_EQ(read_file(shell::perm_state_path(), 4096).value_or(""), R"({"intro":true})");
  // All four kinds answer null, but only two leave a trace: "accessibility" is recorded under the
  // name "control" and "screen" under its own. "camera" and "bogus" record nothing, hence the size
  // of 2 below.
  for (const char* kind : {"accessibility", "screen", "camera", "bogus"}) {
    EXPECT_EQ(answer_text(f.invoke("main", "open_permission_settings", nlohmann::json{{"kind", kind}}.dump())),
              "null");
  }
  const nlohmann::json state = shell::perm_state_read();
  // The earlier intro mark must survive the later writes to the same file.
  EXPECT_EQ(state["intro"], true);
  ASSERT_TRUE(state["asked"].is_object());
  EXPECT_EQ(state["asked"].size(), 2u);
  EXPECT_TRUE(state["asked"].contains("control"));
  EXPECT_TRUE(state["asked"].contains("screen"));
}

}  // namespace
}  // namespace hv::bridge
