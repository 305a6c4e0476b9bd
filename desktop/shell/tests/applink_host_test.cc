#include "desktop/shell/src/applink_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/shell/tests/shell_fixture.h"

namespace hv::shell {
namespace {

TEST(AppLinkHostTest, ReadsTheAccountAndTheSessionFromApp) {
  auto t = testing::make_test_app();
  auto host = app_applink_host(t.app, {});
  EXPECT_EQ(applink::applink_client_session(*host, "state", "", false)["body"]["signedIn"], false);

  t.app->device_token.set(DeviceTokenRecord{.t = "device-token", .n = "Ada", .h = "ada"});
  t.app->current_session.set(CurrentSession{.sid = "AbCdEfGhIjKlMnOpQr_-01", .title = "Friday jam"});
  const nlohmann::json body = applink::applink_client_session(*host, "state", "", false)["body"];
  EXPECT_EQ(body["signedIn"], true);
  EXPECT_EQ(body["user"], nlohmann::json({{"handle", ""}, {"name", "Ada"}}));
  EXPECT_EQ(body["sid"], "AbCdEfGhIjKlMnOpQr_-01");
  EXPECT_EQ(body["title"], "Friday jam");
  // Outside a session nothing is hosted, and no watch link exists.
  EXPECT_FALSE(host->i_am_host());
  EXPECT_EQ(host->watch_hub(), nullptr);
  // Without a service client or a writer the list is refused as a failure.
  EXPECT_EQ(applink::applink_client_session(*host, "sessions", "", false), nlohmann::json({{"status", 502}}));

  // App gone: signed out, outside a session.
  t.app.reset();
  EXPECT_EQ(host->sign_in(), std::nullopt);
  EXPECT_EQ(host->current_session(), std::nullopt);
}

}  // namespace
}  // namespace hv::shell
