/*
 * Tests the app link from the inside out: the link file on disk, the request ops called directly,
 * then a running server over its loopback port. FakeHost and FakeHub play the program's side:
 * tests set their fields, the link calls them, and the recorded calls are compared afterwards.
 * ServerFixture reads the port and secret back from the link file, so its clients start from what
 * a plug-in would have. Server tests wait on a notifier for connection counts to change, because
 * accepting and closing happen on other threads.
 */
#include "desktop/audio/applink/applink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "base/file_io.h"
#include "testing/applink/applink_plugin_client.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/other_user_peer.h"
#include "testing/temp_dir.h"
#include "desktop/e2e/watch/watch_server.h"
#include "testing/watch/watch_plugin_client.h"

namespace hv::applink {
namespace {

using namespace std::chrono_literals;
using testing::AppLinkPluginClient;
namespace fs = std::filesystem;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQr_-01";  // 22 characters

// Holds the sending end of each watcher's channel and gives the receiving end to the caller. The
// lists are guarded by mu, since registrations arrive from the server's threads while the test
// reads them.
class FakeHub final : public e2e::WatchHub {
 public:
  std::optional<e2e::WatcherRegistration> register_watcher(bool, std::string_view sid) override {
    std::optional<e2e::WatcherRegistration> reg;
    {
      std::lock_guard lock(mu);
      auto [tx, rx] = e2e::statement_channel();
      senders.push_back(std::move(tx));
      sids.emplace_back(sid);
      // The size is read after the push, so ids start at 1: the first watcher gets 1, the
      // sixteenth 16.
      reg = e2e::WatcherRegistration{senders.size(), std::move(rx)};
    }
    // Notified after the lock is released: a waiter's condition calls registered(), which takes
    // the same non-recursive mutex.
    notifier.notify();
    return reg;
  }
  void watcher_message(uint64_t, const JsonValue&) override {}
  void unregister_watcher(uint64_t) override {}
  void plugin_version(std::string_view version, bool send_mode) override {
    std::lock_guard lock(mu);
    // Folds both arguments into one string to compare, so version 0.4.7 in send mode is kept as
    // "0.4.7/send".
    versions.emplace_back(std::string(version) + (send_mode ? "/send" : "/other"));
  }
  size_t registered() {
    std::lock_guard lock(mu);
    return senders.size();
  }
  std::mutex mu;
  std::vector<e2e::StatementSender> senders;
  std::vector<std::string> sids, versions;
  testing::Notifier notifier;
};

// Answers from its public fields, which a test sets before the request. A set failure applies to
// both service calls, sessions_list and session_token, and leaves the other answers alone.
class FakeHost final : public AppLinkHost {
 public:
  std::optional<AppLinkSignIn> sign_in() override {
    std::lock_guard lock(mu);
    return signed_in;
  }
  std::optional<AppLinkSession> current_session() override {
    std::lock_guard lock(mu);
    return session;
  }
  Result<nlohmann::json, service::ApiError> sessions_list(const std::string& token) override {
    std::lock_guard lock(mu);
    // Recorded before the failure is looked at, so a refused call still counts as one made to the
    // service.
    calls.push_back("sessions " + token);
    if (failure) return *failure;
    return nlohmann::json{{"user", {{"id", 7}}}, {"sessions", nlohmann::json::array()}};
  }
  Result<service::JoinInfo, service::ApiError> session_token(const std::string& token, std::string_view sid) override {
    std::lock_guard lock(mu);
    calls.push_back("token " + token + " " + std::string(sid));
    if (failure) return *failure;
    return join;
  }
  bool i_am_host() override {
    std::lock_guard lock(mu);
    return host;
  }
  void send_transport(const AppLinkTransport& t) override {
    std::lock_guard lock(mu);
    transports.push_back(t);
  }
  std::shared_ptr<e2e::WatchHub> watch_hub() override {
    std::lock_guard lock(mu);
    return hub;
  }

  std::mutex mu;
  std::optional<AppLinkSignIn> signed_in;
  std::optional<AppLinkSession> session;
  std::optional<service::ApiError> failure;
  // The negative expiry must come out of the replies as -5, which shows that it is passed on
  // without clamping.
  service::JoinInfo join{.token = "session-token", .ws = "wss://relay.example/ws", .exp = -5};
  bool host = true;
  std::shared_ptr<FakeHub> hub;
  std::vector<std::string> calls;
  std::vector<AppLinkTransport> transports;
};

// Bad JSON fails the test but does not stop it: the caller goes on with an empty value.
JsonValue parse(std::string_view text) {
  auto v = json_read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : JsonValue{};
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits and leaves the nine permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(AppLinkFile, OwnerOnlyFileInAPrivateFolder) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "data";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);  // narrowed on write
  const std::string secret = applink_secret_new(SystemRandom::instance());
  // 64 lower-case hex digits write out 32 bytes.
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(applink_file_write(dir, {.port = 40123, .secret = secret}, SystemRandom::instance()).ok());

  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(applink_file_path(dir)), 0600u);
  // Compares the whole text, so the key order, the lack of spaces and the lack of a final newline
  // are all part of the file's format.
  EXPECT_EQ(*read_file(applink_file_path(dir), 4096), R"({"port":40123,"secret":")" + secret + R"(","v":1})");
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  applink_file_remove(dir);
  EXPECT_FALSE(fs::exists(applink_file_path(dir)));
}

TEST(AppLinkFile, NeverFollowsALinkPlantedInTheFolder) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  const fs::path victim = tmp.path() / "victim";
  fs::create_directories(dir);
  std::ofstream(victim) << "keep";
  // A write that simply opened this name would go through the link and replace "keep" in the
  // victim file.
  fs::create_symlink(victim, dir / "applink.json.tmp");
  ASSERT_TRUE(applink_file_write(dir, {.port = 1, .secret = std::string(64, 'a')}, SystemRandom::instance()).ok());
  EXPECT_EQ(*read_file(victim, 100), "keep");
  // Both checks are needed: exists follows links, so a link whose target is gone would count as
  // absent.
  EXPECT_FALSE(fs::is_symlink(dir / "applink.json.tmp") || fs::exists(dir / "applink.json.tmp"));
  // symlink_status does not follow links, so a link to a regular file would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(applink_file_path(dir))));

  // A data folder that is itself a link is refused.
  const fs::path linked = tmp.path() / "linked";
  // The target is the folder that was just written to with success, so only the link in the path
  // can be the reason for the refusal.
  fs::create_symlink(dir, linked);
  EXPECT_FALSE(applink_file_write(linked, {.port = 1, .secret = std::string(64, 'a')}, SystemRandom::instance()).ok());
}

// The plug-in report is one value for the whole process. It is reset before and after each test,
// so that no test sees a report left by another, whatever order they run in.
struct ReportFixture : ::testing::Test {
  ReportFixture() { applink_plugin_report_reset(); }
  ~ReportFixture() override { applink_plugin_report_reset(); }
  testing::FakeClock clock;
};

TEST_F(ReportFixture, RecordsTheClientCleanedAndCut) {
  // Before any report the status has a null seen_ms and no other keys.
  EXPECT_EQ(applink_plugin_status(clock.now()), nlohmann::json({{"seen_ms", nullptr}}));
  const std::string daw = "Bitwig\tStudio" + std::string(37, 'x');  // 50 characters, a tab inside
  // The doubled backslash leaves an escape for the JSON parser, which turns it into a real tab.
  // Cleaning comes before cutting: without the tab 49 characters remain, cut to 40, which are the
  // 12 of "BitwigStudio" and 28 x. Cutting first would leave only 27 x. The version is cut to 16
  // characters, and "Send" becomes empty because modes match by exact case.
  applink_record_client(parse(R"({"daw":")" + std::string("Bitwig\\tStudio") + std::string(37, 'x') +
                              R"(","mode":"Send","ver":"1.2.3-beta.4567890123"})"),
                        clock.now());
  clock.advance(12ms);
  EXPECT_EQ(applink_plugin_status(clock.now()),
            nlohmann::json({{"seen_ms", 12},
                            {"daw", "BitwigStudio" + std::string(28, 'x')},
                            {"mode", ""},
                            {"ver", "1.2.3-beta.45678"}}));
  // A clock that reads earlier than the report gives 0.
  EXPECT_EQ(applink_plugin_status(clock.now() - 1s)["seen_ms"], 0);

  // A second report replaces the first as a whole. A value of the wrong type counts as empty and
  // does not reject the report, and U+0085, a control character outside ASCII, is removed like the
  // tab.
  applink_record_client(parse(R"({"daw":7,"mode":"receive","ver":"0.4.7\u0085"})"), clock.now());
  EXPECT_EQ(applink_plugin_report(), (PluginReport{.daw = "", .mode = "receive", .ver = "0.4.7", .seen = clock.now()}));
  (void)daw;
}

TEST(AppLinkClientSession, StateBodyIsWrittenWithSortedKeys) {
  FakeHost host;
  // The reply line ends in a newline, and signed out with no session it still has every key, with
  // empty strings for what is unknown.
  EXPECT_EQ(applink_reply_line(applink_client_session(host, "state", "", false)),
            R"({"body":{"app":"0.4.12","sid":"","signedIn":false,"title":"","user":{"handle":"","name":""}},"status":200})"
            "\n");
  host.signed_in = AppLinkSignIn{"device-token", "Ann"};
  host.session = AppLinkSession{kSid, "Friday jam"};
  EXPECT_EQ(applink_client_session(host, "state", "", false)["body"],
            nlohmann::json({{"app", "0.4.12"},
                            {"sid", kSid},
                            {"signedIn", true},
                            {"title", "Friday jam"},
                            {"user", {{"handle", ""}, {"name", "Ann"}}}}));
  // An unknown op and an empty one get the same answer, a bare status without a body.
  EXPECT_EQ(applink_client_session(host, "nope", "", false), nlohmann::json({{"status", 400}}));
  EXPECT_EQ(applink_client_session(host, "", "", false), nlohmann::json({{"status", 400}}));
}

TEST(AppLinkClientSession, TokenAndSessionsRows) {
  service::E2eCredentials e2e{.ticket = "t", .statement = "s", .required = true};
  // The first three rows are refused before the service is called: no sign-in, then ids of the
  // wrong length or with a character outside the set. The dotted id has the full 22 characters, so
  // only the dot can be at fault. An old client on an encrypted session gets 426 after the call,
  // because the service's answer is what tells that the session is encrypted. An HTTP status from
  // the service is passed on, as 503 is, while network and unexpected failures both become 502.
  const struct {
    const char* name;
    bool signed_in;
    std::string sid;
    bool encrypted;
    bool client_e2e;
    std::optional<service::ApiError> failure;
    nlohmann::json want;
    bool calls_service;
  } kCases[] = {
      {"signed out", false, kSid, false, true, std::nullopt, {{"status", 401}}, false},
      {"21 characters", true, std::string(kSid).substr(1), false, true, std::nullopt, {{"status", 400}}, false},
      {"a dot", true, "AbCdEfGhIjKlMnOpQr_-0.", false, true, std::nullopt, {{"status", 400}}, false},
      {"plain", true, kSid, false, false, std::nullopt,
       {{"status", 200}, {"body", {{"e2e", ""}, {"exp", -5}, {"token", "session-token"}, {"ws", "wss://relay.example/ws"}}}},
       true},
      {"encrypted, old client", true, kSid, true, false, std::nullopt, {{"status", 426}}, true},
      {"encrypted", true, kSid, true, true, std::nullopt,
       {{"status", 200},
        {"body", {{"e2e", "required"}, {"exp", -5}, {"token", "session-token"}, {"ws", "wss://relay.example/ws"}}}},
       true},
      {"refused token", true, kSid, false, true, service::ApiError::signed_out(), {{"status", 401}}, true},
      {"removed", true, kSid, false, true, service::ApiError::removed(), {{"status", 403}}, true},
      {"ended", true, kSid, false, true, service::ApiError::ended(), {{"status", 410}}, true},
      {"network", true, kSid, false, true, service::ApiError::network("down"), {{"status", 502}}, true},
      {"answered", true, kSid, false, true, service::ApiError::answered(503), {{"status", 503}}, true},
      {"unexpected", true, kSid, false, true, service::ApiError::unexpected("x"), {{"status", 502}}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each row, so the call count starts at zero.
    FakeHost host;
    if (c.signed_in) host.signed_in = AppLinkSignIn{"device-token", "Ann"};
    // The credentials are what marks the session as encrypted; the expected bodies carry
    // "required" but neither the ticket nor the statement.
    if (c.encrypted) host.join.e2e = e2e;
    host.failure = c.failure;
    EXPECT_EQ(applink_client_session(host, "token", c.sid, c.client_e2e), c.want);
    EXPECT_EQ(host.calls.size(), c.calls_service ? 1u : 0u);
  }
  FakeHost host;
  EXPECT_EQ(applink_client_session(host, "sessions", "", false), nlohmann::json({{"status", 401}}));
  host.signed_in = AppLinkSignIn{"device-token", "Ann"};
  EXPECT_EQ(applink_client_session(host, "sessions", "", false),
            nlohmann::json({{"status", 200}, {"body", {{"sessions", nlohmann::json::array()}, {"user", {{"id", 7}}}}}}));
  host.failure = service::ApiError::answered(429);
  EXPECT_EQ(applink_client_session(host, "sessions", "", false), nlohmann::json({{"status", 429}}));
  // Three requests but two calls: the signed-out one never reached the host's service call, while
  // the one answered with 429 did.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"sessions device-token", "sessions device-token"}));
}

// The token op over the real service calls, against the service double.
class ServiceHost final : public AppLinkHost {
 public:
  explicit ServiceHost(std::shared_ptr<const service::ApiClient> client) : client_(std::move(client)) {}
  std::optional<AppLinkSignIn> sign_in() override { return AppLinkSignIn{"device-token-1", "Ada"}; }
  std::optional<AppLinkSession> current_session() override { return std::nullopt; }
  Result<nlohmann::json, service::ApiError> sessions_list(const std::string&) override { return nlohmann::json{}; }
  Result<service::JoinInfo, service::ApiError> session_token(const std::string& token, std::string_view sid) override {
    // The one method with real work behind it: it sends the request through the API client, so the
    // reply parsing and error mapping are tested along with the op.
    return service::api_session_token(*client_, token, sid);
  }
  bool i_am_host() override { return false; }
  void send_transport(const AppLinkTransport&) override {}
  std::shared_ptr<e2e::WatchHub> watch_hub() override { return nullptr; }

 private:
  std::shared_ptr<const service::ApiClient> client_;
};

TEST(AppLinkClientSession, TokenFromTheServiceDouble) {
  static const testing::TestCa ca;
  testing::ServiceDouble double_service(ca, "hv.test");
  // The client is created for the name hv.test; the environment carries the double's port and the
  // certificate of the authority that the double was built with.
  const relay::NetEnvironment net = testing::service_test_net("hv.test", double_service.port(), 0, ca.ca_pem());
  ServiceHost host(*service::ApiClient::create("https://hv.test", net));

  const nlohmann::json plain = applink_client_session(host, "token", kSid, true);
  EXPECT_EQ(plain["status"], 200);
  EXPECT_EQ(plain["body"]["token"], "relay-token-1");
  EXPECT_EQ(plain["body"]["e2e"], "");

  // This one reply serves both requests below. The same encrypted session gives 426 to a client
  // without encryption and a token to one with it.
  double_service.reply("POST", "/session/api/sessions/",
                       {200, R"({"token":"t-2","ws":"wss://hv.test/session/ws","exp":99,"e2e":"required",)"
                             R"("e2e_ticket":"tkt.abc-1","e2e_statement":"st.abc-1"})"});
  EXPECT_EQ(applink_client_session(host, "token", kSid, false), nlohmann::json({{"status", 426}}));
  EXPECT_EQ(applink_client_session(host, "token", kSid, true),
            nlohmann::json({{"status", 200},
                            {"body", {{"e2e", "required"}, {"exp", 99}, {"token", "t-2"}, {"ws", "wss://hv.test/session/ws"}}}}));
  // Here the 410 comes from a real HTTP status, where the table above sets the error by hand.
  double_service.reply("POST", "/session/api/sessions/", {410, "{}"});
  EXPECT_EQ(applink_client_session(host, "token", kSid, true), nlohmann::json({{"status", 410}}));
}

// Tempo and position decide whether anything is sent: both must be numbers, and the tempo must lie
// from 1 to 999, ends included. The other fields are repaired instead: num 0 becomes 1, den 64
// becomes 32 and den -4 becomes 4. The flags count only as JSON true, so 1 and "yes" read as
// false.
TEST(AppLinkTransport, RangesAndDefaults) {
  const struct {
    const char* args;
    std::optional<AppLinkTransport> want;
  } kCases[] = {
      {R"("bpm":120,"ppq":3.5,"playing":true,"loop":true,"num":3,"den":8)",
       AppLinkTransport{.bpm = 120, .ppq = 3.5, .num = 3, .den = 8, .playing = true, .loop = true}},
      {R"("bpm":1,"ppq":-2,"num":0,"den":64,"playing":1)", AppLinkTransport{.bpm = 1, .ppq = -2, .num = 1, .den = 32}},
      {R"("bpm":999,"ppq":0,"num":4.0,"den":-4,"loop":"yes")", AppLinkTransport{.bpm = 999, .ppq = 0, .num = 4, .den = 4}},
      {R"("bpm":0.5,"ppq":0)", std::nullopt},
      {R"("bpm":1000,"ppq":0)", std::nullopt},
      {R"("bpm":120)", std::nullopt},
      {R"("bpm":"120","ppq":0)", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    FakeHost host;
    applink_transport(host, parse(std::string(R"({"op":"transport",)") + c.args + "}"));
    // A row without a wanted value expects an empty list, so a refused message must not reach the
    // host even in part.
    EXPECT_EQ(host.transports, c.want ? std::vector<AppLinkTransport>{*c.want} : std::vector<AppLinkTransport>{});
  }
  FakeHost guest;
  // The message is valid, so being a guest is the only reason that nothing is sent.
  guest.host = false;
  applink_transport(guest, parse(R"({"bpm":120,"ppq":0})"));
  EXPECT_TRUE(guest.transports.empty());
}

// A running server in a fresh data folder, and the link file it wrote.
struct ServerFixture : ::testing::Test {
  ServerFixture() {
    applink_plugin_report_reset();
    // The callback holds a pointer to this fixture and runs when the connection count changes, so
    // the fixture must outlive the connections.
    auto started = applink_start(host, {.data_dir = tmp.path() / "data", .count_changed = [this] { counted.notify(); }});
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    auto file = json_read(*read_file(applink_file_path(tmp.path() / "data"), 4096));
    port = static_cast<uint16_t>(file->find("port")->unsigned_value);
    secret = file->find("secret")->text;
  }
  // Connection threads run detached: each ends once its client is gone.
  ~ServerFixture() override {
    // Leaving earlier would let a late connection thread call the callback after the notifier is
    // gone. Watch connections are counted apart from the server's own, so both counts must reach
    // zero.
    EXPECT_TRUE(counted.wait([&] { return server->connections() == 0 && e2e::e2e_watch_conn_count() == 0; }));
    applink_plugin_report_reset();
  }
  // Opens the object and writes the secret; `rest` brings the other members and the closing brace,
  // as in "op":"sessions"}.
  std::string with_secret(std::string_view rest) { return R"({"secret":")" + secret + "\"," + std::string(rest); }

  testing::TempDir tmp;
  testing::Notifier counted;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // Declared after the folder, notifier and host, so it is destroyed before them.
  std::unique_ptr<AppLinkServer> server;
  uint16_t port = 0;
  std::string secret;
};

TEST_F(ServerFixture, AnswersEachOpAndKeepsTheClient) {
  EXPECT_EQ(port, server->port());
  // Set before the first request, whose "client" part is passed to the hub as well as kept in the
  // report.
  host->hub = std::make_shared<FakeHub>();
  EXPECT_EQ(AppLinkPluginClient::request(
                port, with_secret(R"("op":"state","v":1,"client":{"daw":"REAPER","mode":"send","ver":"0.4.7"}})")),
            R"({"body":{"app":"0.4.12","sid":"","signedIn":false,"title":"","user":{"handle":"","name":""}},"status":200})");
  EXPECT_EQ(applink_plugin_report()->daw, "REAPER");
  EXPECT_EQ(host->hub->versions, (std::vector<std::string>{"0.4.7/send"}));

  // Without "client" the report stays; "\r\n" ends a line too.
  EXPECT_EQ(AppLinkPluginClient::request(port, with_secret(R"("op":"transport","bpm":90,"ppq":1})") + "\r"),
            R"({"status":200})");
  EXPECT_EQ(applink_plugin_report()->daw, "REAPER");
  EXPECT_EQ(host->transports.size(), 1u);
  host->signed_in = AppLinkSignIn{"device-token", "Ann"};
  EXPECT_EQ(AppLinkPluginClient::request(port, with_secret(R"("op":"token","sid":")" + std::string(kSid) + R"(","e2e":2})")),
            R"({"body":{"e2e":"","exp":-5,"token":"session-token","ws":"wss://relay.example/ws"},"status":200})");
  EXPECT_EQ(AppLinkPluginClient::request(port, with_secret(R"("op":"sessions"})")),
            R"({"body":{"sessions":[],"user":{"id":7}},"status":200})");
  // With the right secret a missing op is answered with 400; the silent close of the next test is
  // for callers that have not proved the secret and for unreadable lines.
  EXPECT_EQ(AppLinkPluginClient::request(port, with_secret(R"("v":1})")), R"({"status":400})");
}

TEST_F(ServerFixture, ClosesWithoutAReply) {
  // Has the right secret and is valid JSON, so its length alone makes the server close.
  const std::string long_line = with_secret(R"("op":"state","pad":")") + std::string(5000, 'x') + "\"}";
  // The 63-character row shows that a matching prefix of the secret is not enough. The row that is
  // not UTF-8 carries the right secret, so its stray byte is what ends it.
  const struct {
    const char* name;
    std::string line;
  } kCases[] = {
      {"wrong secret", R"({"secret":")" + std::string(64, '0') + R"(","op":"state"})"},
      {"secret cut short", R"({"secret":")" + secret.substr(0, 63) + R"(","op":"state"})"},
      {"no secret", R"({"op":"state"})"},
      {"secret not a string", R"({"secret":1,"op":"state"})"},
      {"not an object", R"(["state"])"},
      {"not JSON", "state"},
      {"not UTF-8", with_secret("\"op\":\"st\xff\"}")},
      {"5000 bytes", long_line},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // nullopt means that the connection ended without a reply line, which differs from a reply
    // with an error status.
    EXPECT_EQ(AppLinkPluginClient::request(port, c.line), std::nullopt);
  }
  EXPECT_EQ(applink_plugin_report(), std::nullopt);
}

TEST_F(ServerFixture, ANinthConnectionIsClosedAndATricklerEndsAtTwoSeconds) {
  std::vector<std::unique_ptr<AppLinkPluginClient>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<AppLinkPluginClient>(port));
  // A client's connect can return before the server has accepted it. Without this wait the next
  // request could be accepted ahead of an idle one and be answered.
  ASSERT_TRUE(counted.wait([&] { return server->connections() == 8; }));
  EXPECT_EQ(AppLinkPluginClient::request(port, with_secret(R"("op":"state"})")), std::nullopt);

  // A byte every 100 ms: the request line's bound counts from the accept, not per read.
  const std::chrono::milliseconds took = idle[0]->trickle(100ms);
  // The range leaves slack around two seconds. The connection was accepted before the trickle
  // began, so the measured time can fall short of the full bound; a bound that restarted with each
  // byte would not end it at all at this pace.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_EQ(idle[0]->reply(), std::nullopt);
  idle.clear();
  // The places come back only when the server notices the closed sockets, so the last request
  // waits for that.
  ASSERT_TRUE(counted.wait([&] { return server->connections() == 0; }));
  EXPECT_TRUE(AppLinkPluginClient::request(port, with_secret(R"("op":"state"})")).has_value());
}

// Another user holding all the places it can get, and taking each again the
// moment the server drops it, leaves the owner's requests places of their own.
TEST_F(ServerFixture, AnotherUserCannotTakeTheOwnersPlaces) {
  testing::OtherUserPeer hog({"connect", std::to_string(port), "12"});
  HV_REQUIRE_OTHER_USER(hog);
  // Eight is as many as one user could hold in the test above, so the other user is at its limit
  // before the owner's requests begin.
  ASSERT_TRUE(counted.wait([&] { return server->connections() >= 8; }));
  int answered = 0;
  // One request after another, each on a new connection. With a single shared pool, some of them
  // would meet a moment when the other user had every place.
  for (int i = 0; i < 36; ++i) {
    answered += AppLinkPluginClient::request(port, with_secret(R"("op":"state"})")).has_value();
  }
  EXPECT_EQ(answered, 36);
}

TEST_F(ServerFixture, WatchConnectionsGoToTheWatchLinkUncounted) {
  host->hub = std::make_shared<FakeHub>();
  // No "secret" in the request: the watch link proves it in its handshake.
  std::vector<std::unique_ptr<testing::WatchPluginClient>> watchers;
  // Sixteen is twice the number of ordinary connections one user may hold, so the loop would fail
  // halfway if watch links kept their request places.
  for (int i = 0; i < 16; ++i) {
    auto c = std::make_unique<testing::WatchPluginClient>(port);
    ASSERT_TRUE(c->handshake(secret));
    c->send_sealed(R"({"t":"hello","mode":"send","sid":"S1"})");
    watchers.push_back(std::move(c));
  }
  // Registration follows the handshake and the hello, so once all sixteen are registered each
  // connection has passed to the watch link.
  ASSERT_TRUE(host->hub->notifier.wait([&] { return host->hub->registered() == 16; }));
  // Zero with sixteen links open: each gave its request place back when it was handed over, which
  // is why the plain request below is answered.
  EXPECT_EQ(server->connections(), 0);
  EXPECT_TRUE(AppLinkPluginClient::request(port, with_secret(R"("op":"state"})")).has_value());
  // The seventeenth is closed at once.
  testing::WatchPluginClient extra(port);
  extra.send_request();
  EXPECT_TRUE(extra.at_end());
  // The refused link never reached the hub.
  EXPECT_EQ(host->hub->registered(), 16u);
  watchers.clear();
}

TEST(AppLinkStart, FailsWhenTheLinkFileCannotBeWritten) {
  testing::TempDir tmp;
  // A regular file stands where a parent folder is needed, so the folder cannot be created. This
  // fails for root too, which a folder without write permission would not.
  std::ofstream(tmp.path() / "file") << "x";
  auto started = applink_start(std::make_shared<FakeHost>(), {.data_dir = tmp.path() / "file" / "data"});
  ASSERT_FALSE(started.ok());
  // Only the prefix is compared; the text after it gives the cause.
  EXPECT_TRUE(started.error().starts_with("cannot write the link file: ")) << started.error();
}

}  // namespace
}  // namespace hv::applink
