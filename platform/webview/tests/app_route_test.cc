/*
 * Pins down how addresses, header names, wake ids and file types are read, mostly at the edges
 * where a looser parser would accept too much. Each test calls plain functions and needs no web
 * view. A refused input is expected as nullopt, or for file types as the generic binary type.
 */
#include "platform/webview/app_route.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

// The host must match whole, so a port or a longer name is refused. Channel ids run from 1 to 2^53
// - 1, the largest integer JavaScript counts to exactly, without leading zeros. Escapes are
// decoded, but a cut one or a zero byte refuses the address.
TEST(AppRouteTest, ReadsTheOwnOriginsAddresses) {
  const struct {
    const char* uri;
    std::optional<AppRoute> want;
  } kCases[] = {
      {"hvapp://app/index.html", AppRoute{RouteKind::kPage, "/index.html"}},
      {"hvapp://app/vendor/fonts/a.woff2?v=1#x", AppRoute{RouteKind::kPage, "/vendor/fonts/a.woff2"}},
      {"hvapp://app/__cmd/join", AppRoute{RouteKind::kCommand, "join"}},
      // The refusal names the command exactly as the page wrote it.
      {"hvapp://app/__cmd/join%20", AppRoute{RouteKind::kCommand, "join "}},
      {"hvapp://app/__cmd/Join", AppRoute{RouteKind::kCommand, "Join"}},
      {"hvapp://app/__shell/emitTo", AppRoute{RouteKind::kShellOp, "emitTo"}},
      {"hvapp://app/__channel/9007199254740991", AppRoute{RouteKind::kChannel, {}, 9007199254740991}},
      {"hvapp://app/__channel/9007199254740992", std::nullopt},
      {"hvapp://app/__channel/0", std::nullopt},
      {"hvapp://app/__channel/012", std::nullopt},
      {"hvapp://app/__channel/1x", std::nullopt},
      {"hvapp://app/__cmd/", std::nullopt},
      {"hvapp://app/__cmd/a%2", std::nullopt},
      {"hvapp://app/__cmd/a%00b", std::nullopt},
      {"hvapp://app/", std::nullopt},
      {"hvapp://app", std::nullopt},
      {"hvapp://apps/index.html", std::nullopt},
      {"hvapp://app:80/index.html", std::nullopt},
      {"hvapp://app.evil/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    // Names the row in a failure, since all rows share one EXPECT_EQ line.
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(app_route(c.uri), c.want);
  }
  EXPECT_TRUE(is_app_page("hvapp://app/overlay.html"));
  // The right origin alone is not enough: a command address is no page.
  EXPECT_FALSE(is_app_page("hvapp://app/__cmd/join"));
  EXPECT_FALSE(is_app_page("file:///etc/passwd"));
}

TEST(AppRouteTest, TakesOnlyThePagesOwnHeadersOfARawCall) {
  EXPECT_EQ(page_header_name("x-hv-h-x-fid"), "x-fid");
  // The prefix matches in either case and the rest comes back in lower case.
  EXPECT_EQ(page_header_name("X-HV-H-X-Offset"), "x-offset");
  // The prefix alone leaves no header name.
  EXPECT_EQ(page_header_name("x-hv-h-"), std::nullopt);
  EXPECT_EQ(page_header_name("x-hv-key"), std::nullopt);
  EXPECT_EQ(page_header_name("x-fid"), std::nullopt);
  EXPECT_EQ(page_header_name("Content-Type"), std::nullopt);
}

// An id has just one accepted spelling, so signs, spaces, leading zeros and hex are refused.
// 4294967295 is the largest uint32_t; 4294967296 must be refused and not wrap to 0.
TEST(AppRouteTest, ReadsAChannelsWakeIdStrictly) {
  const struct {
    const char* header;
    std::optional<uint32_t> want;
  } kCases[] = {
      {"1", 1},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"07", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(wake_id_of(c.header), c.want);
  }
}

TEST(AppRouteTest, ServesStoredFilesWithTheirTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/vendor/icons.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/vendor/fonts/Switzer-Variable.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/vendor/faq.md"), "text/markdown; charset=utf-8");
  // A name that is only a dot and an ending counts as having no type.
  EXPECT_EQ(content_type_for("/vendor/.js"), "application/octet-stream");
  // The dot belongs to a folder here; only the last path part decides.
  EXPECT_EQ(content_type_for("/a.js/b"), "application/octet-stream");
}

}  // namespace
}  // namespace hv::platform
