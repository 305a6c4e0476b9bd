// The connection details screen, the reconnect line and the support report.
#include <gtest/gtest.h>

#include "base/service_domain.h"
#include "plugin/service/session_client.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "testing/plugin_ui/session_scenes.h"

namespace hv::plugin::hui {
namespace {

using namespace std::chrono_literals;

TEST(DetailsScreenTest, RowsInReceiveMode) {
  UiTest t;
  testing::connectedScene(t.port);
  t.port.status.client.roundTripMs = 150;  // not under 150
  t.port.status.lossPct = 1;               // not under 1
  t.port.status.kbps = 1500;
  t.root.refresh();
  const std::vector<DetailRow> rows = t.root.detailRows();
  ASSERT_EQ(rows.size(), 6u);
  const std::string site(kServiceDomain);
  EXPECT_EQ(rows[0], (DetailRow{"Round trip to " + site,
                                "Time for a message to reach the server and back. Under 150 ms is great.", "150 ms",
                                kText, false}));
  EXPECT_EQ(rows[1].value, "Lossless FLAC");
  EXPECT_EQ(rows[2].label, "Download");
  EXPECT_EQ(rows[2].value, "1.5 Mbit/s");
  EXPECT_EQ(rows[3].value, "432 / 450 ms");
  EXPECT_EQ(rows[4], (DetailRow{"Concealed audio",
                                "Audio that had to be filled in over the last few seconds. Under 1 % is not audible.",
                                "1.0 %", kAmber, false}));
  EXPECT_EQ(rows[5].value, "3 of 10");
}

TEST(DetailsScreenTest, RowValuesByCase) {
  const struct {
    const char* name;
    bool send;
    bool hosting;
    int32_t state;
    double kbps;
    uint64_t drops;
    std::vector<std::string> values;
    std::vector<bool> checks;
  } kCases[] = {
      {"receiving, good", false, false, kConnected, 1, 0, {"42 ms", "Lossless FLAC", "-", "432 / 450 ms", "0.0 %", "3 of 10"},
       {true, false, false, false, true, false}},
      {"sending, on air", true, true, kConnected, 1180, 0, {"42 ms", "Lossless FLAC", "1.2 Mbit/s", "0.0 %", "0", "3 of 10"},
       {true, false, false, true, true, false}},
      {"sending, not hosting", true, false, kConnected, 1180, 2, {"42 ms", "Silent", "1.2 Mbit/s", "-", "2", "3 of 10"},
       {true, false, false, false, false, false}},
      {"sending, not connected", true, true, kReconnecting, 1180, 0, {"-", "Silent", "-", "-", "0", "-"},
       {false, false, false, false, true, false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    testing::connectedScene(t.port);
    t.port.params[PluginPort::kMode].value = c.send ? 0 : 1;
    t.port.status.hosting = c.hosting;
    t.port.status.client.state = c.state;
    t.port.status.kbps = c.kbps;
    t.port.status.sendDrops = c.drops;
    t.root.refresh();
    const std::vector<DetailRow> rows = t.root.detailRows();
    ASSERT_EQ(rows.size(), c.values.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].value, c.values[i]) << rows[i].label;
      EXPECT_EQ(rows[i].check, c.checks[i]) << rows[i].label;
    }
    if (c.send) {
      EXPECT_EQ(rows[3].colour, kGreen);  // loss under 1, also when the value is "-"
      EXPECT_EQ(rows[4].colour, c.drops > 0 ? kAmber : kGreen);
    }
  }
}

TEST(DetailsScreenTest, RowHeightsAndReserve) {
  UiTest t;
  testing::connectedScene(t.port);
  t.port.status.kbps = 0;
  t.draw(2);
  const std::vector<DetailRow> rows = t.root.detailRows();
  // Each row's label starts 14 px below its top; rows are 69 (one help line) or 87 px high.
  std::vector<DrawCall> labels;
  for (const DetailRow& row : rows) {
    const auto label = t.text(row.label);
    ASSERT_TRUE(label) << row.label;
    labels.push_back(*label);
  }
  EXPECT_FLOAT_EQ(labels[0].rect.top, 128 + 14);
  for (size_t i = 1; i < labels.size(); ++i) {
    const float h = labels[i].rect.top - labels[i - 1].rect.top;
    EXPECT_TRUE(h == 69 || h == 87) << rows[i - 1].label << " " << h;
  }
  // "-" and short values keep the 90 px reserve; a check mark adds 24 px to the value.
  const auto download = t.text("Download");
  EXPECT_FLOAT_EQ(download->rect.right, 500 - 90);
  const auto trip = t.text(rows[0].label);
  const float w = t.rec.text_width("geist-mono-600", 17.1f, "42 ms");
  EXPECT_FLOAT_EQ(trip->rect.right, 500 - std::max(w + 24, 90.0f));
  // The one-line help of "People" makes a 69 px row; "Receiving" is one line too.
  const auto people = t.text("People");
  const auto copy = t.region("diag");
  ASSERT_TRUE(copy);
  EXPECT_FLOAT_EQ(copy->rect.top - (people->rect.top - 14), 69 + 16);
}

TEST(DetailsScreenTest, VerdictAndPill) {
  const struct {
    const char* name;
    bool send;
    bool hosting;
    int32_t state;
    double rtt;
    const char* title;
    const char* body;
    const char* pill;
  } kCases[] = {
      {"good receive", false, false, kConnected, 40, "Everything looks good", "Audio arrives without gaps.", "Playing"},
      {"good on air", true, true, kConnected, 40, "Everything looks good",
       "All 3 listeners get your master without gaps.", "On air"},
      {"good send, not hosting", true, false, kConnected, 40, "Everything looks good",
       "Connected. Press I host to stream.", nullptr},
      {"amber receive", false, false, kConnected, 150, "Some audio needs filling in",
       "Try Rock solid stability: more delay, fewer dropouts.", "Playing"},
      {"amber send", true, true, kConnected, 200, "Some audio needs filling in",
       "Auto quality steps down by itself. Light quality helps on weak uploads.", "On air"},
      {"not connected", true, true, kReconnecting, 40, "Not connected right now",
       "The numbers come back when the connection does.", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    testing::connectedScene(t.port, 2);
    testing::addPeer(t.port, 9, 30, "Ben Okafor");  // counted once
    t.port.params[PluginPort::kMode].value = c.send ? 0 : 1;
    t.port.status.hosting = c.hosting;
    t.port.status.client.state = c.state;
    t.port.status.client.roundTripMs = c.rtt;
    t.draw(2);
    EXPECT_TRUE(t.text(c.title));
    bool body = false;
    for (const std::string& s : t.texts()) body |= std::string(c.body).find(s) == 0 && s.size() > 10;
    EXPECT_TRUE(body) << c.body;
    EXPECT_EQ(static_cast<bool>(t.text("Playing")), c.pill && std::string(c.pill) == "Playing");
    EXPECT_EQ(static_cast<bool>(t.text("On air")), c.pill && std::string(c.pill) == "On air");

    // The verdict card holds its whole body (which ends 6 px above the
    // card's bottom), one line or two, and the list starts 12 px below it.
    std::vector<Rect> cards;
    for (const DrawCall& d : t.ofKind(DrawOp::kFillRoundedRect)) {
      if (d.rect.left == 20 && d.radius == 12) cards.push_back(d.rect);
    }
    ASSERT_GE(cards.size(), 2u);
    EXPECT_EQ(cards[0].top, 58);
    EXPECT_GE(cards[0].bottom, 116);
    EXPECT_EQ(cards[1].top, cards[0].bottom + 12);
    int bodyLines = 0;
    for (const DrawCall& d : t.ofKind(DrawOp::kText)) {
      if (d.rect.left != 64 || d.rect.top < 88) continue;
      ++bodyLines;
      EXPECT_LE(d.rect.bottom, cards[0].bottom - 6) << d.text;
    }
    EXPECT_GE(bodyLines, 1);
  }
}

TEST(DetailsScreenTest, RetryTextRoundsUp) {
  const struct {
    int32_t state;
    double aheadMs;
    const char* want;
  } kCases[] = {
      {kReconnecting, 2200, "Audio picks up by itself. Next try in 3 s."},
      {kReconnecting, 1000, "Audio picks up by itself. Next try in 1 s."},
      {kReconnecting, 1, "Audio picks up by itself. Next try in 1 s."},
      {kReconnecting, 0, "Audio picks up by itself. Trying now."},
      {kReconnecting, -500, "Audio picks up by itself. Trying now."},
      {kConnecting, 2200, "Audio picks up by itself. Trying now."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.aheadMs);
    UiTest t;
    t.port.fakeClock.advance(100s);
    t.port.status.client.state = c.state;
    t.port.status.client.nextRetryAtMs = nowMs(t.port.fakeClock) + c.aheadMs;
    t.root.refresh();
    EXPECT_EQ(t.root.retryText(), c.want);
  }
}

void checkReport(UiTest& t) {
  testing::onAirScene(t.port);
  t.port.status.client.roundTripMs = 41.6;
  t.port.status.kbps = 1180.4;
  t.port.status.codecLabel = "Opus 320 kbps";
  t.port.status.lossPct = 0.126;
  t.port.status.concealed = 12;
  t.port.status.rebuffers = 3;
  t.port.status.late = 4;
  t.port.status.sendDrops = 5;
  t.port.status.starved = 6;
  t.port.status.client.reconnects = 2;
  t.port.rate = 44100;
  t.port.inputs = 2;
  t.port.outputs = 2;
  t.root.refresh();
  EXPECT_EQ(t.root.diagnosticsText(),
            "Halvern Session 0.4.7 plugin (linux)\n"
            "state Connected, mode send, host yes, role musician\n"
            "round trip 42 ms, upload 1180 kbps, quality Opus 320 kbps\n"
            "reserve 432 / 450 ms, loss 0.13 %, concealed 12, refills 3, late 4, upload drops 5, starved 6\n"
            "people 4, reconnects 2\n"
            "channels in 2 out 2, 44100 Hz\n");
}

TEST(DetailsScreenTest, DiagnosticsLineForLine) {
  UiTest t;
  checkReport(t);
  t.root.standalone = true;
  EXPECT_EQ(t.root.diagnosticsText().rfind("Halvern Session 0.4.7 app (linux)\n", 0), 0u);
  t.root.standalone = false;
  // A long codec label cuts the report at 1023 bytes.
  t.port.status.codecLabel = std::string(2000, 'x');
  t.port.params[PluginPort::kMode].value = 1;
  t.root.refresh();
  const std::string cut = t.root.diagnosticsText();
  EXPECT_EQ(cut.size(), 1023u);
  EXPECT_EQ(cut.rfind("Halvern Session 0.4.7 plugin (linux)\nstate Connected, mode receive", 0), 0u);
}

TEST(DetailsScreenTest, DiagnosticsIgnoreTheProcessLocale) {
  GermanNumbers german;
  ASSERT_TRUE(german.ok) << "localedef (Debian locales) could not build de_DE";
  UiTest t;
  checkReport(t);
}

TEST(DetailsScreenTest, CopyPutsSixLinesOnTheClipboardAndNotesItForFourSeconds) {
  EditorUi e;
  testing::FakePluginPort& port = e.port;
  HRoot& root = *e.root;
  testing::connectedScene(port);
  port.link = "halvern-session://join?relay=wss%3A%2F%2Fhv.test&token=SECRET.TOKEN";
  port.account.userCode = "WXYZ-1234";
  root.screen = 2;
  root.refresh();
  e.click("diag");
  ASSERT_TRUE(e.platform.clipboard_text);
  const std::string report = *e.platform.clipboard_text;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 6);
  for (const char* secret : {"SECRET", "TOKEN", "WXYZ", "token=", "relay="}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
  UiTest t;
  root.Draw(t.rec);
  EXPECT_TRUE(t.text("Diagnostics copied"));
  port.fakeClock.advance(3999ms);
  t.rec.clear();
  root.Draw(t.rec);
  EXPECT_TRUE(t.text("Diagnostics copied"));
  port.fakeClock.advance(1ms);
  t.rec.clear();
  root.Draw(t.rec);
  EXPECT_TRUE(t.text("Updated every second"));
}

TEST(DetailsScreenTest, BackAndHelpLink) {
  UiTest t;
  testing::connectedScene(t.port);
  t.root.scrollOffset[2] = 0;
  t.draw(2);
  const HitRegion* help = t.region("numbers-help");
  ASSERT_TRUE(help);
  auto open = help->onClick;
  open();
  EXPECT_EQ(t.root.screen, 3);
  EXPECT_EQ(t.root.helpEntry, t.root.help.findByTitle("Why is there a delay, and how big is it?"));
  t.draw(2);
  auto back = t.region("ib-chevron-leftBack")->onClick;
  back();
  EXPECT_EQ(t.root.screen, 0);
}

}  // namespace
}  // namespace hv::plugin::hui
