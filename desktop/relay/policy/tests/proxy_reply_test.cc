/*
 * Checks how proxy replies are judged, from accepted status words to the exact refusal text, and
 * when a reply head counts as complete.
 */
#include "desktop/relay/policy/proxy_reply.h"

#include <gtest/gtest.h>

namespace hv::relay {
namespace {

TEST(ProxyReplyTest, ReadsTheStatusWord) {
  EXPECT_FALSE(proxy_reply_refusal("HTTP/1.0 200 Connection established\r\n\r\n"));
  EXPECT_FALSE(proxy_reply_refusal("HTTP/1.1 200\r\nVia: x\r\n\r\n"));
  EXPECT_EQ(proxy_reply_refusal("HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n\r\n"),
            "proxy refused: HTTP/1.1 407 Proxy Authentication Required");
  // A bare line feed also ends the quoted line.
  EXPECT_EQ(proxy_reply_refusal("HTTP/1.1 2000 OK\n\r\n\r\n"), "proxy refused: HTTP/1.1 2000 OK");
  EXPECT_EQ(proxy_reply_refusal("\r\n\r\n"), "proxy refused: ");
  // The invalid byte FF comes out as U+FFFD, the replacement character.
  EXPECT_EQ(proxy_reply_refusal("HTTP/1.1 \xFF\r\n\r\n"), "proxy refused: HTTP/1.1 \xEF\xBF\xBD");
  EXPECT_TRUE(proxy_head_complete("x\r\n\r\n"));
  EXPECT_FALSE(proxy_head_complete("x\r\n\r"));
}

}  // namespace
}  // namespace hv::relay
