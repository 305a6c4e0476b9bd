/*
 * Pins down the address policy: which URLs, hosts and QUIC addresses pass, and the exact refusal
 * text for the rest. The texts are compared in full, so changing a message or the order of the
 * checks breaks these tests. Most cases use kServiceDomain; a few pass another domain to show that
 * the policy follows the argument.
 */
#include "desktop/relay/policy/url_policy.h"

#include <gtest/gtest.h>

#include "desktop/relay/policy/net_environment.h"

namespace hv::relay {
namespace {

TEST(UrlPolicyTest, AcceptsSecureServiceUrls) {
  // The host keeps the case it was written in, a missing path becomes "/", and "+443" is read as
  // 443.
  const struct {
    const char* url;
    UrlParts want;
  } kCases[] = {
      {"wss://relay1.halvern.app", {"relay1.halvern.app", "/", 443, true}},
      {"wss://halvern.app/session/ws", {"halvern.app", "/session/ws", 443, true}},
      {"wss://r.HALVERN.app:+443/a%20b", {"r.HALVERN.app", "/a%20b", 443, true}},
      {"wss://r.halvern.app:443/session/ws", {"r.halvern.app", "/session/ws", 443, true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    auto r = url_policy_check(c.url, "wss", "ws", kServiceDomain);
    // The error text is printed only when the check fails, which is the only time error() holds a
    // reason.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(UrlPolicyTest, RefusesWithReason) {
  // The port cases cover an empty text, a lone sign, one above the maximum and a stray letter. The
  // host cases cover a name that merely ends in the domain's letters, an empty first label and the
  // domain used as a prefix. "x]:443" shows the port twice because the written one stays in the
  // host and the default is added.
  const struct {
    const char* url;
    const char* want;
  } kCases[] = {
      {"relay1.halvern.app/session/ws", "not a URL"},
      {"https://relay1.halvern.app/", "scheme https not allowed"},
      {"wss://relay1.halvern.app:8443/", "host relay1.halvern.app:8443 not allowed"},
      {"wss://relay1.halvern.app:/", "bad port"},
      {"wss://relay1.halvern.app:+/", "bad port"},
      {"wss://relay1.halvern.app:-/", "bad port"},
      {"wss://relay1.halvern.app:65536/", "bad port"},
      {"wss://relay1.halvern.app:4a3/", "bad port"},
      {"ws://relay1.halvern.app/session/ws", "host relay1.halvern.app:80 not allowed"},
      {"wss://user@halvern.app/", "bad authority"},
      {"wss://relay1.halvern.app/a b", "bad path"},
      {"wss://relay1.halvern.app/a\tb", "bad path"},
      {"wss://relay1.halvern.app/a\xC2\x85", "bad path"},
      {"wss://relay1.halvern.app/a\x7F", "bad path"},
      {"wss://evilhalvern.app/", "host evilhalvern.app:443 not allowed"},
      {"wss://.halvern.app/", "host .halvern.app:443 not allowed"},
      {"wss://halvern.app.evil.com/", "host halvern.app.evil.com:443 not allowed"},
      {"wss://[::1]:443/", "host [::1]:443 not allowed"},
      {"wss://x]:443/", "host x]:443:443 not allowed"},
      {"wss://:443/", "host :443 not allowed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    auto r = url_policy_check(c.url, "wss", "ws", kServiceDomain);
    // An assertion, not an expectation, because error() below is meaningful only for a refusal.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(UrlPolicyTest, ServiceHost) {
  EXPECT_TRUE(is_service_host("halvern.app", kServiceDomain));
  EXPECT_TRUE(is_service_host("A.B.Halvern.App", kServiceDomain));
  EXPECT_FALSE(is_service_host("xhalvern.app", kServiceDomain));
  EXPECT_FALSE(is_service_host(".halvern.app", kServiceDomain));
  EXPECT_FALSE(is_service_host("", kServiceDomain));
  // The domain is the caller's: another one moves the policy with it, none passes nothing.
  EXPECT_TRUE(is_service_host("relay1.HV.test", "hv.test"));
  // The host that passes under kServiceDomain fails once the caller names another domain.
  EXPECT_FALSE(is_service_host("relay1.halvern.app", "hv.test"));
  EXPECT_FALSE(is_service_host("halvern.app", ""));
  EXPECT_EQ(url_policy_check("wss://relay1.halvern.app/", "wss", "ws", "hv.test").error(),
            "host relay1.halvern.app:443 not allowed");
}

TEST(UrlPolicyTest, ParsesQuicAddresses) {
  auto ok = parse_host_port("Q1.HALVERN.APP:443", kServiceDomain);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (HostPort{"q1.halvern.app", 443}));
  // "q1" with port 4433 is well formed and fails only the policy, whereas an underscore or an
  // empty host already fails as "bad host". The last case shows the refusal in lower case.
  const struct {
    const char* address;
    const char* want;
  } kCases[] = {
      {"q1.halvern.app", "no port"},
      {"q1.halvern.app:", "bad port"},
      {"q1.halvern.app:70000", "bad port"},
      {"q_1.halvern.app:443", "bad host"},
      {":443", "bad host"},
      {"q1.halvern.app:4433", "quic q1.halvern.app:4433 not allowed"},
      {"Other.example:443", "quic other.example:443 not allowed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    auto r = parse_host_port(c.address, kServiceDomain);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(UrlPolicyTest, EscapesQueryValues) {
  EXPECT_EQ(url_query_escape("aZ09-._~"), "aZ09-._~");
  // A space becomes %20, not a plus sign, and a literal plus is escaped, so the two stay distinct.
  EXPECT_EQ(url_query_escape("a b+/="), "a%20b%2B%2F%3D");
  // Escaping goes byte by byte: the two UTF-8 bytes of one letter give two escapes.
  EXPECT_EQ(url_query_escape("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace hv::relay
