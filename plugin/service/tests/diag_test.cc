/*
 * Exercises diagnostics from single samples up to uploads over HTTP. Text cleaning, the collector
 * and the upload call are first tested alone, with times passed in as plain numbers. The later
 * tests drive `tickDiag`, which records an engine status into the shared collector and, when a
 * report is due, sends it through the account manager to a service double; the reply's status then
 * sets when the next report may go. Those tests move a fake clock by hand, while uploads finish on
 * another thread, so their results are waited for.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "plugin/service/account_manager.h"
#include "plugin/service/src/diag_collector.h"
#include "plugin/service/diag_tick.h"
#include "plugin/service/diag_upload.h"
#include "plugin/service/token_store.h"
#include "testing/applink/app_link_double.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ScriptedReply;

constexpr const char* kDiagSid = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* kDiagPath = "/session/api/diag";

EngineStatus connected() {
  EngineStatus s;
  s.client.state = kConnected;
  return s;
}

// A dotted quad counts only when it stands alone: a letter in front, a letter behind or a fifth
// group disqualifies it, while a port or a comma does not. The colon rule is broad, so a time such
// as 12:34:56 is treated as an address too, but 16:9 is not.
TEST(DiagTextTest, AddressesAreRecognised) {
  const struct {
    const char* text;
    bool address;
  } kCases[] = {
      {"10.0.0.1", true},
      {"relay at 192.168.1.20, port 443", true},
      {"1.2.3.4:80", true},
      {"1.2.3", false},
      {"999.1.1.1", false},
      {"a10.0.0.1", false},
      {"v1.2.3.4", false},
      {"10.0.0.1.5", false},
      {"10.0.0.1a", false},
      {"1.2.3.4567", false},
      {"fe80::1:2", true},
      {"00:1a:2b:3c:4d:5e", true},
      {"12:34:56", true},
      {"a::b", false},  // a run of 4
      {"ratio 16:9", false},
      {"opus 128k", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(looksLikeAddress(c.text), c.address) << c.text;
  }
}

// The order of steps matters. Unprintable and non-ASCII bytes go first, then the text is cut to
// the limit, and only the remainder is searched for an address. That is why the last case yields
// "10.0" instead of "[redacted]": four characters no longer form an address. When one is found,
// the whole text is replaced, not just the address.
TEST(DiagTextTest, CleaningKeepsShortPrintableAscii) {
  const struct {
    std::string text;
    size_t limit;
    std::string want;
  } kCases[] = {
      {"h\xC3\xA9llo\tw\x7Forld\n", 120, "hlloworld"},
      {std::string(30, 'k'), 24, std::string(24, 'k')},
      {"\xE2\x82\xAC" + std::string(30, 'k'), 24, std::string(24, 'k')},  // dropped bytes do not count
      {"opus 128 via 10.0.0.1", 32, "[redacted]"},
      {"10.0.0.1 and more text past the limit", 4, "10.0"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(cleanDiagText(c.text, c.limit), c.want) << c.text;
  }
}

TEST(DiagCollectorTest, SamplesReportGrowthsAndRoundedValues) {
  DiagCollector c;
  EngineStatus s = connected();
  // These counters are already above zero at the first sample. They only set the baseline, so that
  // sample must report no growth at all.
  s.rebuffers = 5;
  s.concealed = 7;
  s.late = 1;
  s.sendDrops = 2;
  s.starved = 3;
  s.kbps = 127.5;
  s.bufferMs = -2.5;
  s.lossPct = 0.125;
  s.client.roundTripMs = 40.4;
  s.codecLabel = "Opus 256 kbps";
  s.mode = 0;
  c.record(s, 2, 2, 48000.7, 300, 1000);
  // Growth is the difference from the previous sample: rebuffers go 5 to 9, giving 4. Concealed
  // falls from 7 to 1, which gives 0 and not a negative or wrapped number, and 1 becomes the new
  // baseline, so the next value of 4 gives 3.
  s.rebuffers = 9;
  s.concealed = 1;  // the engine's counters were reset
  c.record(s, 2, 2, 48000, 300, 3000);
  s.concealed = 4;
  c.record(s, 2, 2, 48000, 300, 5000);
  ASSERT_EQ(c.samples().size(), 3u);
  const PluginDiagSample& first = c.samples()[0];
  EXPECT_EQ(first.underruns + first.concealed + first.late + first.sendDrops + first.starved, 0u);
  // Halves round away from zero: 127.5 becomes 128, -2.5 becomes -3, and loss keeps two decimals,
  // so 0.125 becomes 0.13. The sample rate is truncated instead, 48000.7 to 48000.
  EXPECT_EQ(first.kbps, 128.0);
  EXPECT_EQ(first.bufferMs, -3.0);
  EXPECT_EQ(first.lossPct, 0.13);
  EXPECT_EQ(first.rttMs, 40.0);
  EXPECT_EQ(first.sampleRate, 48000);
  EXPECT_EQ(first.mode, "send");
  EXPECT_EQ(c.samples()[1].underruns, 4u);
  EXPECT_EQ(c.samples()[1].concealed, 0u);
  EXPECT_EQ(c.samples()[2].concealed, 3u);

  // With the three samples above, 403 are recorded and the oldest are discarded. The first one
  // left is i = 100, so 300 remain. Events are bounded in the same way: of 250, the first 50 go
  // and 200 stay.
  for (int i = 0; i < 400; ++i) c.record(s, 2, 2, 48000, 300, 10000 + i);
  ASSERT_EQ(c.samples().size(), kMaxDiagSamples);
  EXPECT_EQ(c.samples().front().t, 10100);
  for (int i = 0; i < 250; ++i) c.addEvent("channels", "in 2 out 2", i);
  EXPECT_EQ(c.events().size(), kMaxDiagEvents);
  EXPECT_EQ(c.events().front().t, 50);
}

TEST(DiagCollectorTest, ReportIsCompactSortedAscii) {
  DiagCollector c;
  EngineStatus s = connected();
  s.codecLabel = "FLAC \xC3\xA9";
  s.kbps = 320;
  s.hosting = true;
  c.addEvent("channels", "in 2 out 0", 1797292800000);
  c.record(s, 2, 0, 44100, 250, 1797292802000);
  // Compared as a string, so key order, spacing and number format are all part of the check. Keys
  // are in alphabetical order, and the two non-ASCII bytes of the codec label are gone while its
  // trailing space stays.
  EXPECT_EQ(diagSnapshotJson(c, kDiagSid, "0.4.7", "linux", 0, 0),
            R"({"app":"0.4.7","events":[{"detail":"in 2 out 0","kind":"channels","t":1797292800000}],)"
            R"("net":{"link":"","vpn":false,"vpn_kind":""},"platform":"linux","role":"plugin",)"
            R"("samples":[{"buffer_ms":0.0,"buffer_target_ms":250,"codec":"FLAC ","concealed":0,"host":true,)"
            R"("kbps":320.0,"late":0,"loss_pct":0.0,"mode":"receive","n_in":2,"n_out":0,"rtt_ms":0.0,)"
            R"("sample_rate":44100,"send_drops":0,"starved":0,"t":1797292802000,"underruns":0}],)"
            R"("sid":"AbCdEfGhIjKlMnOpQrStUv"})");
  // An unusable id becomes null and the report is still built. Empty, too long and containing a
  // space all count as unusable; 64 characters is the longest accepted length, as the check after
  // the loop shows.
  for (const std::string& sid : {std::string(), std::string(65, 'a'), std::string("a b")}) {
    EXPECT_EQ(json::parse(diagSnapshotJson(c, sid, "0.4.7", "linux", 0, 0))["sid"], nullptr) << sid;
  }
  EXPECT_EQ(json::parse(diagSnapshotJson(c, std::string(64, 'a'), "0.4.7", "linux", 0, 0))["sid"],
            std::string(64, 'a'));
}

TEST(DiagCollectorTest, ScheduleFollowsTheServiceAnswers) {
  DiagCollector c;
  c.addEvent("channels", "in 2 out 2", 0);
  EXPECT_FALSE(c.due(0));  // events alone never make a report due
  c.record(connected(), 2, 2, 48000, 300, 0);
  EXPECT_TRUE(c.due(0));
  // Building a report hands over everything held and empties the collector, which is why the
  // second call returns an empty string. The time given here, 1000, is what the next due time is
  // counted from.
  EXPECT_FALSE(c.buildReport(kDiagSid, "0.4.7", "linux", 1000).empty());
  EXPECT_TRUE(c.samples().empty());
  EXPECT_TRUE(c.events().empty());
  EXPECT_EQ(c.buildReport(kDiagSid, "0.4.7", "linux", 1000), "");  // nothing held

  // Each 429 doubles the 20 s interval until it stays at 160 s. A 204 brings it back to 20 s, and
  // neither a 500 nor a 0, the value for a request that was not made, lengthens it.
  const struct {
    int32_t status;
    double interval;
  } kAnswers[] = {{429, 40000}, {429, 80000}, {429, 160000}, {429, 160000}, {204, 20000}, {500, 20000}, {0, 20000}};
  for (const auto& a : kAnswers) {
    c.onUploadStatus(a.status);
    EXPECT_EQ(c.intervalMs(), a.interval) << a.status;
  }
  c.record(connected(), 2, 2, 48000, 300, 0);
  // The report was built at 1000 and the interval is back at 20000, so 21000 is the first moment
  // the next one is due.
  EXPECT_FALSE(c.due(20999));
  EXPECT_TRUE(c.due(21000));
  // A 401 ends reporting for this collector: even a time far in the future is not due, although a
  // sample is held.
  c.onUploadStatus(401);
  EXPECT_FALSE(c.due(1e12));
}

// 300 samples too long for one body: the oldest 37 go first (300 / 8), then
// 32 more (263 / 8), until the body fits.
TEST(DiagCollectorTest, LongBacklogShrinksByEighths) {
  DiagCollector c;
  EngineStatus s = connected();
  s.codecLabel = std::string(32, 'c');
  // Measures real bodies instead of assuming a size. All timestamps have the same number of
  // digits, so each further sample adds the same number of bytes, its comma included, and the size
  // for n samples is n * perSample + fixed.
  const auto sizeWith = [&](size_t n) {
    DiagCollector probe;
    for (size_t i = 0; i < n; ++i) probe.record(s, 2, 2, 48000, 300, 1797292800000 + int64_t(i));
    return diagSnapshotJson(probe, kDiagSid, "0.4.7", "linux", 0, 0).size();
  };
  const size_t perSample = sizeWith(2) - sizeWith(1);
  const size_t fixed = sizeWith(1) - perSample;
  // Guards the premise of the test: 263 samples must still be too long and 231 must fit. If the
  // sample format or the body limit changes, this fails here and the counts below need new
  // numbers.
  ASSERT_GT(263 * perSample + fixed, kMaxDiagBody);
  ASSERT_LE(231 * perSample + fixed, kMaxDiagBody);

  for (int i = 0; i < 300; ++i) c.record(s, 2, 2, 48000, 300, 1797292800000 + i);
  c.addEvent("channels", "in 2 out 2", 1);
  const json report = json::parse(c.buildReport(kDiagSid, "0.4.7", "linux", 0));
  ASSERT_EQ(report["samples"].size(), 231u);
  // 37 + 32 = 69 samples were dropped from the old end, so the first one left has offset 69. The
  // event is kept, since shrinking takes samples first.
  EXPECT_EQ(report["samples"][0]["t"], 1797292800000 + 69);
  EXPECT_EQ(report["events"].size(), 1u);
}

TEST(DiagUploadTest, PostsOnlyABearableBody) {
  testing::TestCa ca;
  testing::ServiceDouble service(ca, "hv.test");
  const ServiceNet net = testing::plugin_test_net(1, ca.ca_pem(), service.port());
  // An empty token or a body one byte over the limit returns 0 without a request reaching the
  // service. A body of exactly the limit is sent.
  EXPECT_EQ(postDiagnostics("https://hv.test", "", "{}", net), 0);
  EXPECT_EQ(postDiagnostics("https://hv.test", "dt", std::string(kMaxDiagBody + 1, ' '), net), 0);
  EXPECT_EQ(service.request_count(kDiagPath), 0u);
  EXPECT_EQ(postDiagnostics("https://hv.test", "dt", std::string(kMaxDiagBody, ' '), net), 204);
  const auto sent = service.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer dt");
  service.reply("POST", kDiagPath, {429, "{}"});
  EXPECT_EQ(postDiagnostics("https://hv.test", "dt", "{}", net), 429);
}

// The tick on a FakeClock with the account manager signed in by its stored
// token, or through the desktop program, against the service double.
class DiagTickTest : public ::testing::Test {
 protected:
  DiagTickTest() {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    EXPECT_TRUE(saveDeviceToken({"device-token-1", "Ada", "ada"}, keyring_));
  }
  ~DiagTickTest() override { ::unsetenv("APPDATA"); }

  // The wait is woken only by `signedIn_`, so a test must install its `setOnChange` callback
  // before calling this.
  void signIn() {
    account_.checkSignIn();
    ASSERT_TRUE(signedIn_.wait([&] { return account_.snapshot().sessionsLoaded; }));
  }
  // One tick 2 s after the last, with `status`; true when an upload ran to its end.
  bool tick(const EngineStatus& status, std::string_view sid = kDiagSid) { return tickOn(account_, status, sid); }
  bool tickOn(AccountManager& account, const EngineStatus& status, std::string_view sid = kDiagSid) {
    clock_.advance(2s);
    // Read before the tick, because a fast upload may finish before the wait below begins.
    const int before = finished_;
    bool started = false;
    {
      // Written by the upload's thread while this one looks.
      auto seen = std::shared_ptr<std::atomic<int32_t>>(new std::atomic<int32_t>(-1), [this](std::atomic<int32_t>* p) {
        // This deleter runs when the last copy of the pointer goes, which marks the end of the
        // upload. A value still at -1 means no status was reported, so nothing is counted. The
        // status is stored before the count rises, so whoever sees the new count also sees its
        // status.
        if (*p >= 0) {
          lastStatus_ = p->load();
          ++finished_;
          uploaded_.notify();
        }
        delete p;
      });
      // The callback keeps its own copy of `seen`, which makes two owners with the local one. A
      // count above two after the tick therefore means an upload took another copy.
      DiagTickInputs in{[&] { return status; }, 2, 2, 48000, 300, sid, "0.4.7", [seen](int32_t s) { *seen = s; }};
      tickDiag(memo_, diag_, account, in, clock_);
      // A started upload holds a copy of `seen` until it ends, or has set it.
      started = *seen >= 0 || seen.use_count() > 2;
    }
    // The block above has to close before the wait: its two copies of `seen` would otherwise keep
    // the deleter from running, and `finished_` would never rise.
    if (!started) return false;
    EXPECT_TRUE(uploaded_.wait([&] { return finished_ > before; }));
    return true;
  }
  testing::HttpExchange lastUpload() const {
    const auto all = service_.requests();
    // Searched from the newest request backwards and filtered by path, since the account manager
    // talks to the same service double. With no upload yet, the result is an empty exchange.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->target == kDiagPath) return *it;
    }
    return {};
  }
  json lastReport() const { return json::parse(lastUpload().body); }
  size_t uploads() const { return service_.request_count(kDiagPath); }

  testing::TempDir dir_;
  testing::TestCa ca_;
  testing::ServiceDouble service_{ca_, "hv.test"};
  testing::FakeClock clock_;
  platform::MemoryCredentialStore keyring_;
  testing::Notifier signedIn_;
  std::shared_ptr<DiagState> diag_ = std::make_shared<DiagState>();
  DiagTickMemo memo_;
  // Atomic because the deleter in `tickOn` may run on the upload's thread while the test thread
  // reads it.
  std::atomic<int> finished_{0};
  std::atomic<int32_t> lastStatus_{-1};
  testing::Notifier uploaded_;
  // Last: it goes first, joining an upload that still reports to the members above.
  AccountManager account_{"app", "0.4.7", platformName(), "",
                          AccountEnv{&clock_, &keyring_, testing::plugin_test_net(1, ca_.ca_pem(), service_.port()),
                                     1ms}};
};

TEST_F(DiagTickTest, UploadsOnlyWhileConnectedOnItsSchedule) {
  account_.setOnChange([this] { signedIn_.notify(); });
  signIn();
  // Fifteen ticks cover 30 s, longer than the 20 s interval, so it is the missing connection and
  // not the schedule that holds uploads back.
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(tick(EngineStatus{}));  // never connected
  EXPECT_EQ(uploads(), 0u);

  EngineStatus s = connected();
  s.rebuffers = 40;  // counted before the first sample: no growth
  ASSERT_TRUE(tick(s));
  EXPECT_EQ(lastStatus_, 204);
  const json first = lastReport();
  EXPECT_EQ(lastUpload().headers.at("authorization"), "Bearer device-token-1");
  ASSERT_EQ(first["samples"].size(), 1u);
  EXPECT_EQ(first["samples"][0]["underruns"], 0);
  ASSERT_EQ(first["events"].size(), 1u);
  EXPECT_EQ(first["events"][0]["detail"], "in 2 out 2");
  EXPECT_EQ(first["sid"], kDiagSid);

  // The loop counts only ticks without an upload. Nine of them pass in 18 s and the tenth, at 20
  // s, uploads; its report holds the samples of all ten ticks.
  int ticks = 0;
  while (!tick(s, "")) ++ticks;
  EXPECT_EQ(ticks, 9);  // 20 s later
  EXPECT_EQ(lastReport()["samples"].size(), 10u);
  EXPECT_EQ(lastReport()["sid"], nullptr);  // joined from a pasted link

  service_.reply("POST", kDiagPath, {401, "{}"});
  ticks = 0;
  while (!tick(s)) ++ticks;
  EXPECT_EQ(lastStatus_, 401);
  // Thirty ticks are 60 s, three normal intervals, yet the count stays at the three uploads made
  // so far, the refused one included.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(tick(s));
  EXPECT_EQ(uploads(), 3u);
}

TEST_F(DiagTickTest, ThrottledUploadsWaitLonger) {
  account_.setOnChange([this] { signedIn_.notify(); });
  signIn();
  service_.reply("POST", kDiagPath, {429, "{}"});
  ASSERT_TRUE(tick(connected()));
  int ticks = 0;
  while (!tick(connected())) ++ticks;
  // The 429 doubles the wait to 40 s, which is 20 ticks of 2 s: 19 without an upload, then the one
  // that sends.
  EXPECT_EQ(ticks, 19);  // 40 s
}

TEST_F(DiagTickTest, NothingLeavesThroughTheDesktopSignIn) {
  testing::AppLinkDouble desktop(dir_.path() / kAppIdentifier);
  desktop.script("state", {R"({"status":200,"body":{"signedIn":true,"user":{"name":"Cy","handle":"cy"}}})"});
  AccountManager viaDesktop("plugin", "0.4.7", platformName(), "",
                            AccountEnv{&clock_, &keyring_,
                                       testing::plugin_test_net(1, ca_.ca_pem(), service_.port()), 1ms});
  viaDesktop.setOnChange([this] { signedIn_.notify(); });
  viaDesktop.checkSignIn();  // the own token is held too
  ASSERT_TRUE(signedIn_.wait([&] { return viaDesktop.snapshot().viaApp; }));
  // 310 ticks are more than the 300 samples the collector holds, so it fills up. Sampling goes on
  // and a report stays due, but none is built, as building one would have emptied the collector.
  for (int i = 0; i < 310; ++i) EXPECT_FALSE(tickOn(viaDesktop, connected()));
  EXPECT_EQ(uploads(), 0u);
  // The collector is shared state, so it is read under the lock of its `DiagState`.
  MutexLock lock(diag_->lock);
  EXPECT_EQ(diag_->collector.samples().size(), kMaxDiagSamples);
  EXPECT_TRUE(diag_->collector.due(1e12));
}

TEST_F(DiagTickTest, OneUploadAtATimeInTheProcess) {
  account_.setOnChange([this] { signedIn_.notify(); });
  signIn();
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> arrived{false};
  testing::Notifier arrival;
  // The handler blocks on the gate, which keeps the first upload in flight for as long as the test
  // needs. `opened` is captured by copy, so the handler has its own handle on the shared future.
  service_.on("POST", kDiagPath, [&, opened](const testing::HttpExchange&) {
    arrived = true;
    arrival.notify();
    opened.wait();
    return ScriptedReply{204, ""};
  });
  testing::Notifier done;
  std::atomic<int> statuses{0};
  const auto note = [&](int32_t) {
    ++statuses;
    done.notify();
  };
  ASSERT_TRUE(account_.uploadDiagnostics("{}", note));
  EXPECT_TRUE(diagUploadInFlight());
  // Waits until the request has reached the service, so the second call below surely meets an
  // upload in progress. It must return false.
  ASSERT_TRUE(arrival.wait([&] { return arrived.load(); }));
  EXPECT_FALSE(account_.uploadDiagnostics("{}", note));
  gate.set_value();
  // One status is expected from two calls, as the refused one does not report.
  ASSERT_TRUE(done.wait([&] { return statuses == 1; }));
  // The upload lets the claim go after its last report: past that it no
  // longer touches this test's locals.
  const auto deadline = std::chrono::steady_clock::now() + testing::kWaitBound;
  while (diagUploadInFlight() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(diagUploadInFlight());
}

}  // namespace
}  // namespace hv::plugin
