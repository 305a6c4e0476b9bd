/*
 * Covers three independent calls: the compatibility check, the avatar download and the diagnostics
 * upload. Each test scripts a reply on the service double, makes the call and looks at the value
 * or the kind of error. Replies that are too large or too late come back as network failures,
 * apart from those whose content is wrong.
 */
#include "desktop/service/calls/small_calls.h"

#include <gtest/gtest.h>

#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using hv::testing::ScriptedReply;

class SmallCallsTest : public testing::ServiceTest {};

TEST_F(SmallCallsTest, Compat) {
  service_->reply("GET", "/session/api/compat",
                  {200, R"({"app_min":"1.2","plugin_min":"0.4.10","notes":"line\n)" + std::string(400, 'n') + "\"}"});
  auto c = api_compat(*client_);
  ASSERT_TRUE(c);
  // "1.2" has two parts where a version needs three, so it is blanked without failing the call.
  // The notes lose their newline and are cut to 300 characters, 4 from "line" and 296 n's.
  EXPECT_EQ(c->app_min, "");
  EXPECT_EQ(c->plugin_min, "0.4.10");
  EXPECT_EQ(c->notes, "line" + std::string(296, 'n'));
  service_->reply("GET", "/session/api/compat", {200, "[1]"});
  EXPECT_EQ(api_compat(*client_).error(), ApiError::unexpected("compat"));
  // 20000 blanks end as a network failure, not as the "compat" error that a wrong shape gives.
  service_->reply("GET", "/session/api/compat", {200, std::string(20000, ' ')});
  EXPECT_EQ(api_compat(*client_).error().kind, ApiError::Kind::kNetwork);
}

TEST_F(SmallCallsTest, AvatarKinds) {
  // The kind comes from the leading bytes: every reply is labelled image/png, yet JPEG bytes give
  // image/jpeg and plain text is refused. WebP needs more than its 12-byte header, so one extra
  // byte decides between the two rows.
  const struct { const char* name; std::string body; const char* kind; } kCases[] = {
      {"png", "\x89PNG", "image/png"},
      {"jpeg", "\xff\xd8\xff", "image/jpeg"},
      {"webp", "RIFF\x01\x02\x03\x04WEBPx", "image/webp"},
      {"short webp", "RIFF\x01\x02\x03\x04WEBP", nullptr},
      {"gif", "GIF89a", "image/gif"},
      {"text", "hello", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->reply("GET", "/media/a.png", {200, c.body, "image/png"});
    auto a = avatar_fetch(*client_, "https://hv.test/media/a.png");
    if (c.kind) {
      ASSERT_TRUE(a);
      EXPECT_EQ(a->kind, c.kind);
    } else {
      EXPECT_EQ(a.error(), ApiError::unexpected("not an image"));
    }
  }
  EXPECT_EQ(avatar_fetch(*client_, "https://evil.app/media/a.png").error(), ApiError::unexpected("avatar url"));
  // The 4 signature bytes push the body just over 1048576 bytes.
  service_->reply("GET", "/media/big.png", {200, "\x89PNG" + std::string(1048576, 'x'), "image/png"});
  EXPECT_EQ(avatar_fetch(*client_, "https://hv.test/media/big.png").error().kind, ApiError::Kind::kNetwork);
}

TEST_F(SmallCallsTest, DiagUpload) {
  EXPECT_EQ(*api_diag_upload(*client_, token_, R"({"samples":[]})"), 204);
  const auto req = service_->requests().back();
  EXPECT_EQ(req.body, R"({"samples":[]})");
  EXPECT_EQ(req.headers.at("authorization"), "Bearer device-token-1");
  service_->reply("POST", "/session/api/diag", {401, "{}"});
  // The status is handed back as a value, so even a 401 is a result and not an error.
  EXPECT_EQ(*api_diag_upload(*client_, token_, "{}"), 401);
  // A reply later than the call's bound (2 s as shipped) is a network failure.
  EXPECT_EQ(kDiagUploadLimit, std::chrono::seconds(2));
  // The reply comes after 400 ms against a bound of 200 ms, so the call must give up first.
  service_->reply("POST", "/session/api/diag", {200, "{}", "application/json", {}, std::chrono::milliseconds(400)});
  EXPECT_EQ(api_diag_upload(*client_, token_, "{}", std::chrono::milliseconds(200)).error().kind,
            ApiError::Kind::kNetwork);
}

}  // namespace
}  // namespace hv::service
