/*
 * Exercises api_request and ApiClient against a local HTTPS test service with scripted replies.
 * The tests script a reply, make the call, then check the returned status and JSON or the requests
 * the service logged. They cover how requests are formed, which bodies count as JSON, when the
 * signed-out hook runs and which failures are reported as network errors. The last test drops to
 * http_perform to check that plain HTTP is refused before connecting.
 */
#include "desktop/service/calls/api_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "desktop/service/calls/http_transfer.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using testing::ServiceTest;
using hv::testing::ScriptedReply;

class ApiRequestTest : public ServiceTest {};

// Trailing slashes are removed so that a path such as "/x" can be appended directly. A base with
// the wrong scheme or host is refused at creation, before any request exists; the http error names
// port 80, the scheme's default.
TEST_F(ApiRequestTest, CreateChecksAndTrimsTheBase) {
  auto c = ApiClient::create("https://hv.test///", net_);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->base(), "https://hv.test");
  EXPECT_EQ(ApiClient::create("http://hv.test", net_).error(), "host hv.test:80 not allowed");
  EXPECT_FALSE(ApiClient::create("https://evil.example", net_));
}

TEST_F(ApiRequestTest, MethodsHeadersAndBodies) {
  service_->reply("POST", "/x", {200, R"({"a":1})"});
  service_->reply("GET", "/x", {200, R"({"b":2})"});
  service_->reply("DELETE", "/x", {200, "{}"});
  service_->reply("PUT", "/x", {200, "{}"});
  nlohmann::json reply;
  // The keys are written out of order on purpose: nlohmann::json sorts them, so the logged body
  // below has "a" before "z".
  const nlohmann::json body = {{"z", 1}, {"a", "b"}};
  ASSERT_EQ(*api_request(*client_, "POST", "/x", &body, &token_, reply), 200);
  EXPECT_EQ(reply["a"], 1);
  ASSERT_TRUE(api_request(*client_, "get", "/x", nullptr, nullptr, reply));   // lower case: POST
  ASSERT_TRUE(api_request(*client_, "PATCH", "/x", nullptr, nullptr, reply));  // POST
  // Passes a body with GET to show that it is dropped; the fourth log entry has neither a body nor
  // a content type.
  ASSERT_TRUE(api_request(*client_, "GET", "/x", &body, &token_, reply));
  ASSERT_TRUE(api_request(*client_, "DELETE", "/x", nullptr, nullptr, reply));
  ASSERT_TRUE(api_request(*client_, "PUT", "/x", nullptr, nullptr, reply));
  const auto log = service_->requests();
  // Must be an ASSERT, because the lines below index the log up to entry 5.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, R"({"a":"b","z":1})");
  EXPECT_EQ(log[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(log[0].headers.at("cache-control"), "no-store");
  EXPECT_EQ(log[0].headers.at("authorization"), "Bearer device-token-1");
  EXPECT_EQ(log[0].headers.at("user-agent"), "HalvernSessionApp/0.1");
  EXPECT_EQ(log[0].target, "/x");
  EXPECT_EQ(log[1].method, "POST");
  // No body was passed, yet a POST sends an empty object, so the service still receives valid
  // JSON. The PUT entry shows the same.
  EXPECT_EQ(log[1].body, "{}");
  // Without a token the header is left out altogether, not sent empty.
  EXPECT_FALSE(log[1].has_header("authorization"));
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[3].method, "GET");
  EXPECT_EQ(log[3].body, "");
  EXPECT_FALSE(log[3].has_header("content-type"));
  EXPECT_EQ(log[4].method, "DELETE");
  EXPECT_EQ(log[5].method, "PUT");
  EXPECT_EQ(log[5].body, "{}");
}

// An unusable body does not make the call fail: the real status comes back and the reply is null,
// so callers can still act on a 500 that carries HTML.
TEST_F(ApiRequestTest, RepliesThatAreNotJsonOrTooLargeReadAsNull) {
  // The size limit counts the quotes. 262142 letters plus 2 quotes make 262144 bytes, exactly 256
  // KiB, and are read; 262144 letters plus 2 make 262146 and read as null. The 302 row has a
  // Location header, and getting 302 back with its own body shows that the redirect was not
  // followed.
  const struct { const char* name; ScriptedReply reply; uint16_t status; bool null; } kCases[] = {
      {"204 empty", {204, ""}, 204, true},
      {"302 not followed", {302, R"({"moved":true})", "application/json", {{"Location", "https://hv.test/y"}}}, 302, false},
      {"500 html", {500, "<html>oops</html>", "text/html"}, 500, true},
      {"over 256 KiB", {200, str_cat({"\"", std::string(262144, 'a'), "\""})}, 200, true},
      {"exactly 256 KiB", {200, str_cat({"\"", std::string(262142, 'a'), "\""})}, 200, false},
      {"invalid utf-8", {200, "\"\xff\""}, 200, true},
      {"cut mid-body", {200, R"({"a":"bbbbbbbb"})", "application/json", {}, {}, true}, 200, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->reply("GET", "/r", c.reply);
    // Starts as a number so that a null afterwards must have been written by the call and not left
    // over.
    nlohmann::json reply = 5;
    auto status = api_request(*client_, "GET", "/r", nullptr, nullptr, reply);
    ASSERT_TRUE(status) << api_error_display(status.error(), testing::kDomain);
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(reply.is_null(), c.null);
  }
}

TEST_F(ApiRequestTest, SignedOutHookRunsOnlyForTokenCalls) {
  // Declared before the client because the hook captures it by reference.
  int signed_out = 0;
  auto c = *ApiClient::create(testing::kBase, net_, ApiClientOptions{std::chrono::milliseconds(15000), [&] { ++signed_out; }});
  service_->reply("GET", "/x", {401, R"({"error":"full"})"});
  nlohmann::json reply;
  EXPECT_EQ(*api_request(*c, "GET", "/x", nullptr, nullptr, reply), 401);
  EXPECT_EQ(signed_out, 0);  // no token was sent (pairing)
  EXPECT_EQ(*api_request(*c, "GET", "/x", nullptr, &token_, reply), 401);
  // The same path and reply as before, now with a token, so the token alone accounts for the hook
  // running.
  EXPECT_EQ(signed_out, 1);
  // The reply still carries the code "full", but status 401 takes precedence over it.
  EXPECT_EQ(api_check_status(401, reply), ApiError::signed_out());
}

TEST_F(ApiRequestTest, TransportFailuresAreNetwork) {
  // The reply is delayed by 700 ms and the client below allows 300 ms, so the limit runs out well
  // before the answer.
  service_->reply("GET", "/slow", {200, "{}", "application/json", {}, std::chrono::milliseconds(700)});
  nlohmann::json reply;
  auto slow = api_request(*client_with_limit(std::chrono::milliseconds(300)), "GET", "/slow", nullptr, nullptr, reply);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ApiError::Kind::kNetwork);
  // A server whose certificate comes from a CA we do not trust.
  hv::testing::TestCa other_ca;
  // Same host and port as the working client, but with another CA's certificate, so trust is the
  // one thing that differs.
  auto untrusting = *ApiClient::create(
      testing::kBase, hv::testing::service_test_net(testing::kDomain, service_->port(), 0, other_ca.ca_pem()));
  auto refused = api_request(*untrusting, "GET", "/x", nullptr, nullptr, reply);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ApiError::Kind::kNetwork);
}

TEST_F(ApiRequestTest, OnlyHttpsToANameAmongTheAlternativeNames) {
  nlohmann::json reply;
  // The service's host only as the common name of a certificate without alternative names.
  hv::testing::ServiceDouble cn_only(ca(), testing::kDomain, hv::testing::TestCa::without_alt_names());
  // The CA is trusted here, which leaves the missing alternative name as the reason for the
  // refusal.
  auto client = *ApiClient::create(testing::kBase,
                                   hv::testing::service_test_net(testing::kDomain, cn_only.port(), 0, ca().ca_pem()));
  auto refused = api_request(*client, "GET", "/x", nullptr, nullptr, reply);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ApiError::Kind::kNetwork);
  EXPECT_EQ(cn_only.request_count("/"), 0u);

  // Plain HTTP to a listener that never answers: no connection is even made.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one and parallel test runs
  // do not collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // Reads back the chosen port, which arrives in network byte order; hence the ntohs when the URL
  // is built.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  HttpRequest request;
  request.url = str_cat({"http://127.0.0.1:", std::to_string(ntohs(addr.sin_port)), "/x"});
  request.call_limit = std::chrono::milliseconds(3000);
  HttpSink sink;
  // Calls the transfer layer directly, since ApiClient::create already turns away an http base and
  // this rule would not be reached through it.
  const HttpResult plain = http_perform(*client_, Agent::kApi, request, sink);
  EXPECT_FALSE(plain.complete);
  EXPECT_EQ(plain.error, "Unsupported protocol");
  pollfd pending{listener, POLLIN, 0};
  // A zero timeout makes poll return at once. The kernel completes connections to a listening
  // socket without accept, so even an unanswered attempt would make it readable and the result 1.
  EXPECT_EQ(::poll(&pending, 1, 0), 0);  // nothing waits to be accepted
  ::close(listener);
}

}  // namespace
}  // namespace hv::service
