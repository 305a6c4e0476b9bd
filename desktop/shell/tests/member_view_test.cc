/*
 * Runs avatar fetching and member JSON against an App whose API client reaches a local service
 * double under the name hv.test. The tests judge each lookup by the string it returns and by how
 * many requests under /media/ reached the double, which is what tells a cached picture from a
 * fetched one. Failure is an empty string throughout, so the request count also separates an
 * address refused up front from a download that came to nothing.
 */
#include "desktop/shell/member_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "desktop/shell/app.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"

namespace hv::shell {
namespace {

class MemberViewTest : public ::testing::Test {
 protected:
  MemberViewTest() {
    AppParts parts;
    parts.settings = settings_default();
    auto client = service::ApiClient::create(
        "https://hv.test", hv::testing::service_test_net("hv.test", service_.port(), 1, ca_.ca_pem()));
    EXPECT_TRUE(client.ok());
    parts.api = *client;
    app_ = std::make_shared<App>(std::move(parts));
  }
  size_t media_requests() { return service_.request_count("/media/"); }

  // Must stay ahead of service_, whose initializer takes it; members are built in the order they
  // are declared.
  hv::testing::TestCa ca_;
  hv::testing::ServiceDouble service_{ca_, "hv.test"};
  std::shared_ptr<App> app_;
};

TEST_F(MemberViewTest, RefusesAddressesOutsideTheServiceMediaFolder) {
  const char* kCases[] = {
      "",
      "https://elsewhere.test/media/a.png",
      "http://hv.test/media/a.png",
      "https://hv.test/api/a.png",
      "https://hv.test/media/../secret",
      "https://hv.test/media//a.png",
      "https://hv.test/media/a b.png",
      "https://hv.test/media/a.png?x=1",
  };
  for (const char* address : kCases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(avatar_data_url(*app_, address, 7), "");
  }
  // Together with the empty results, this shows that the refusal happens before anything is sent.
  EXPECT_EQ(media_requests(), 0u);
}

TEST_F(MemberViewTest, BuildsTheDataAddressOnceAndRetriesFailures) {
  const std::string gif = "GIF89a\x01\x00\x01\x00";
  service_.reply("GET", "/media/u7.gif", {200, gif, "image/gif"});
  const std::string want = "data:image/gif;base64," + base64_encode(ByteSpan(
                                                              reinterpret_cast<const uint8_t*>(gif.data()), gif.size()));
  EXPECT_EQ(avatar_data_url(*app_, "https://hv.test/media/u7.gif", 7), want);
  EXPECT_EQ(avatar_data_url(*app_, "https://hv.test/media/u7.gif", 7), want);
  EXPECT_EQ(media_requests(), 1u);

  const std::string kBad[] = {"/media/text", "/media/gone"};
  // The reply calls itself image/png, yet the body is no picture; a success status and an image
  // type are not enough to get a data address.
  service_.reply("GET", kBad[0], {200, "plain text", "image/png"});
  service_.reply("GET", kBad[1], {404, "{}"});
  for (const std::string& path : kBad) {
    SCOPED_TRACE(path);
    // Starts the count afresh, so the 2 below belongs to this path alone: two calls, two fetches.
    service_.clear_requests();
    EXPECT_EQ(avatar_data_url(*app_, "https://hv.test" + path, 8), "");
    EXPECT_EQ(avatar_data_url(*app_, "https://hv.test" + path, 8), "");
    EXPECT_EQ(media_requests(), 2u);  // nothing cached
  }
}

TEST_F(MemberViewTest, MemberObjectsAndStoredPictures) {
  const records::User user{"Ana", "ana", 42, "https://hv.test/media/u42.png"};
  const nlohmann::json j = user_to_json(*app_, user);
  EXPECT_EQ(j, (nlohmann::json{{"uid", 42}, {"name", "Ana"}, {"handle", "ana"}, {"avatar", "data:image/png;base64,iVBORw0KGgo="}}));
  // Asks for the same picture again; the single request counted at the end shows that this call
  // added none.
  EXPECT_EQ(handle_search_item(*app_, user), j);
  EXPECT_EQ(user_to_json(*app_, {"Bo", "bo", 43, ""})["avatar"], "");

  // Differs on purpose from the picture fetched for 42 above, so the next check shows that the
  // stored one is answered.
  app_->member_info.set({{42, "data:image/png;base64,AAAA"}});
  EXPECT_EQ(cmd_avatar_of(*app_, 42), "data:image/png;base64,AAAA");
  EXPECT_EQ(cmd_avatar_of(*app_, 43), "");
  EXPECT_EQ(media_requests(), 1u);  // only the one picture of user_to_json
}

}  // namespace
}  // namespace hv::shell
