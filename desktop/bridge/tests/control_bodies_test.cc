/*
 * Checks the control and camera bodies where no session is running: how header numbers are read,
 * which checks come before the session is looked for, and what still works without one. Camera
 * calls go through a dispatcher entry because they need a raw body and headers; the other bodies
 * are called directly. Some tests write App's shared state first and then read what a body makes
 * of it.
 */
#include "desktop/bridge/src/control_bodies.h"

#include <gtest/gtest.h>

#include "desktop/bridge/src/app_entry.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;

TEST(ControlBodiesTest, HeaderNumbers) {
  // Anything unreadable gives 0 instead of a fault. A value that doesn't fit also gives 0 and
  // isn't wrapped: 123456 would otherwise come out as 57920. Leading zeros stay decimal, so "0012"
  // is 12.
  const struct {
    std::optional<std::string_view> value;
    uint16_t want;
  } kCases[] = {
      {std::nullopt, 0}, {"", 0},     {"+", 0},    {"-5", 0},     {"1920", 1920}, {"+1080", 1080},
      {"65535", 65535},  {"65536", 0}, {"0012", 12}, {"12a", 0},    {" 12", 0},     {"123456", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.value.value_or("(none)")));
    EXPECT_EQ(header_u16(c.value), c.want);
  }
}

TEST(ControlBodiesTest, CameraChecksComeBeforeTheSession) {
  BridgeFixture f;
  f.dispatcher().set_entry("send_camera", app_entry([](shell::App& app, SyncArgs&, const Request& call) {
                             return cmd_send_camera(app, call);
                           }));
  EXPECT_EQ(f.invoke("main", "send_camera", "{}").error(), "raw body expected");
  // "not in a session" means the size was accepted and the next check reached. The largest size
  // that passes is 1920 by 1080. Headers such as "+" or "-640" read as 0, and a zero side is
  // refused.
  const struct {
    const char* w;
    const char* h;
    const char* want;
  } kCases[] = {
      {"1920", "1080", "not in a session"}, {"1", "1", "not in a session"},  {"1921", "1080", "bad camera size"},
      {"1920", "1081", "bad camera size"},  {"0", "10", "bad camera size"},  {"", "10", "bad camera size"},
      {"+", "10", "bad camera size"},       {"-640", "10", "bad camera size"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.w) + "x" + c.h);
    EXPECT_EQ(f.invoke_raw("send_camera", {1, 2, 3}, {{"x-w", c.w}, {"x-h", c.h}}).error(), c.want);
  }
}

TEST(ControlBodiesTest, OutsideASession) {
  BridgeFixture f;
  shell::App& app = f.app();
  EXPECT_EQ(cmd_send_input(app, {}), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_send_point(app, 1, 2, {}), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_allow_control(app, 5, false, true), BodyResult::error("not in a session"));
  EXPECT_EQ(cmd_revoke_control(app, "x"), BodyResult::error("not in a session"));
  // The allow call that failed above must not leave an entry behind.
  EXPECT_TRUE(app.auto_allow.get().empty());

  // Having no request on show is a normal state with an empty answer, not an error.
  EXPECT_EQ(cmd_control_request_info(app), BodyResult::none());
  const Clock::TimePoint now = app.ports.clock->now();
  // After 61 seconds the time is up, and the count stays at 0 instead of going negative.
  app.shown_control_request.set(shell::ShownControlRequest{5, "Bo", now - std::chrono::seconds(61)});
  EXPECT_EQ(cmd_control_request_info(app).text(), R"({"avatar":"","display":"","left":0,"name":"Bo","peer":5})");
  // The count is in whole seconds: 1.5 seconds after the request was shown, 59 are left.
  app.shown_control_request.set(shell::ShownControlRequest{5, "Bo", now - std::chrono::milliseconds(1500)});
  EXPECT_EQ(cmd_control_request_info(app).text(), R"({"avatar":"","display":"","left":59,"name":"Bo","peer":5})");

  // Clearing needs no session, unlike the allow and revoke calls above.
  app.auto_allow.set({{7, true}});
  EXPECT_EQ(cmd_clear_auto_allow(app), BodyResult::none());
  EXPECT_TRUE(app.auto_allow.get().empty());
}

}  // namespace
}  // namespace hv::bridge
