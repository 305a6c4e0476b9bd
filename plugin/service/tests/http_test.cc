/*
 * Checks the HTTP client at two levels: the answer reader on its own, fed literal wire bytes, and
 * the whole request function against a scripted service on loopback. Reader cases go through
 * readAll, which cuts the bytes into pieces and then ends the connection. Request cases share a
 * fixture: a test scripts a reply for a method and path, makes the call, compares the whole
 * HttpResult, and may then look at what the service recorded. Replies have to be scripted before
 * the call that fetches them.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/service/src/http_request.h"
#include "plugin/service/src/http_response_reader.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using State = HttpResponseReader::State;
using testing::ScriptedReply;

struct Read {
  State state;
  int status;
  std::string body;
};

// Feeds `wire` in pieces of `step` bytes, then ends the connection.
Read readAll(const std::string& wire, size_t step) {
  HttpResponseReader reader;
  // Feeding stops once the reader leaves kNeedMore, so later pieces of a finished answer are never
  // offered. Surplus bytes in the same piece do reach the reader, as "okMORE" does when the wire
  // goes in whole, and it has to ignore them itself.
  for (size_t at = 0; at < wire.size() && reader.state() == State::kNeedMore; at += step) {
    reader.feed(std::string_view(wire).substr(at, step));
  }
  // The end of the connection decides the open cases: a body without a length becomes kDone here,
  // while one short of its length or last chunk becomes kMalformed.
  const State state = reader.finish();
  const int status = reader.status();
  return {state, status, reader.takeBody()};
}

// A status of 0 marks answers refused before their header was accepted, even where the status line
// was good, as with the length of -1. Once the header stands, the status is kept through a later
// failure. The body is empty in every row that is not kDone, so a partial body is never handed
// out.
TEST(HttpResponseReaderTest, ReadsEveryBodyForm) {
  // The rows spell the limit out as 1048576, and one byte more as 1048577 or as the chunk size
  // 100001 in hex. A change of kMaxBody has to be carried into those rows.
  const std::string mib(HttpResponseReader::kMaxBody, 'x');
  const struct {
    const char* name;
    std::string wire;
    State state;
    int status;
    std::string body;
  } kCases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", State::kDone, 200, "hello"},
      {"length, bytes after it ignored", "HTTP/1.1 201 X\r\nContent-Length: 2\r\n\r\nokMORE", State::kDone, 201, "ok"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
       State::kDone, 200, "hello"},
      {"chunked with a trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n\r\n",
       State::kDone, 200, ""},
      {"chunked, bad trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nhel\r\n\r\n",
       State::kMalformed, 200, ""},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nhello", State::kDone, 200, "hello"},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", State::kDone, 204, ""},
      {"redirect is an answer", "HTTP/1.1 302 Found\r\nLocation: https://x/\r\nContent-Length: 0\r\n\r\n",
       State::kDone, 302, ""},
      {"one mebibyte", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + mib, State::kDone, 200, mib},
      {"past a mebibyte by length", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n", State::kTooLarge, 200, ""},
      {"past a mebibyte until close", "HTTP/1.1 200 OK\r\n\r\n" + mib + "y", State::kTooLarge, 200, ""},
      {"past a mebibyte chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" + mib + "y\r\n0\r\n\r\n",
       State::kTooLarge, 200, ""},
      {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", State::kMalformed, 200, ""},
      {"cut in the chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel", State::kMalformed, 200, ""},
      {"cut in the header", "HTTP/1.1 200 OK\r\nContent-Le", State::kMalformed, 0, ""},
      {"nothing", "", State::kMalformed, 0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", State::kMalformed, 0, ""},
      {"status below 100", "HTTP/1.1 050 X\r\n\r\nbody", State::kMalformed, 0, ""},
      {"status above 599", "HTTP/1.1 600 X\r\nContent-Length: 0\r\n\r\n", State::kMalformed, 0, ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", State::kMalformed, 0, ""},
      {"header past 64 KiB", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h') + "\r\n\r\n", State::kMalformed, 0, ""},
  };
  for (const auto& c : kCases) {
    // Single bytes put a piece boundary at every place in the wire, sevens put several bytes on
    // either side of one, and size + 1 hands everything over in one feed. The outcome may not
    // depend on the cut.
    for (size_t step : {size_t{1}, size_t{7}, c.wire.size() + 1}) {
      // The mebibyte bodies and the 70000-byte header skip the slow byte-by-byte run. They are
      // still read in sevens and whole.
      if (step == 1 && c.wire.size() > 4096) continue;
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const Read r = readAll(c.wire, step);
      EXPECT_EQ(r.state, c.state);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(HttpResponseReaderTest, AnswerCutAtEveryByteIsNeverComplete) {
  const std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n";
  // The full length is left out, since that answer is complete. The longest cut lacks just the
  // final "\n", and even then the zero chunk does not count as the end.
  for (size_t cut = 0; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(readAll(wire.substr(0, cut), wire.size()).state, State::kMalformed);
  }
}

class HttpRequestTest : public ::testing::Test {
 protected:
  testing::TestCa ca_;
  // Members are built in this order: the service needs the CA for its certificate, and net_ needs
  // the CA's PEM and the port the service got.
  testing::ServiceDouble service_{ca_, "hv.test"};
  ServiceNet net_ = testing::plugin_test_net(1, ca_.ca_pem(), service_.port());

  HttpResult call(std::string_view method, std::string_view path, std::string_view body = "",
                  std::string_view token = "", std::chrono::seconds transfer = 8s) {
    return httpRequest("https://hv.test", method, path, body, token, 6s, transfer, net_);
  }
};

// The content type follows the method and not the body, so a POST with an empty body still carries
// it. The authorization header appears only with a non-empty token.
TEST_F(HttpRequestTest, SendsTheHeadersOfEachMethod) {
  const struct {
    const char* method;
    const char* body;
    const char* token;
    bool contentType;
  } kCases[] = {
      {"GET", "", "", false},
      {"GET", "", "dev-1", false},
      {"POST", "", "", true},
      {"POST", R"({"e2e":2})", "dev-1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body + " " + c.token);
    // Drops the exchanges of earlier rows, so that exactly one request can be demanded below
    // before seen[0] is read.
    service_.clear_requests();
    service_.reply(c.method, "/session/api/echo", {200, R"({"ok":true})"});
    const HttpResult r = call(c.method, "/session/api/echo?x=1", c.body, c.token);
    EXPECT_EQ(r, (HttpResult{200, R"({"ok":true})", ""}));
    const auto seen = service_.requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& ex = seen[0];
    EXPECT_EQ(ex.method, c.method);
    EXPECT_EQ(ex.target, "/session/api/echo?x=1");
    EXPECT_EQ(ex.body, c.body);
    EXPECT_EQ(ex.headers.at("accept"), "application/json");
    EXPECT_EQ(ex.headers.at("user-agent"), "HalvernSession/0.4.7");
    EXPECT_EQ(ex.headers.at("cache-control"), "no-store");
    EXPECT_EQ(ex.headers.at("origin"), "https://hv.test");
    EXPECT_EQ(ex.headers.at("host"), "hv.test");
    EXPECT_FALSE(ex.has_header("accept-encoding"));
    EXPECT_EQ(ex.has_header("content-type"), c.contentType);
    if (c.contentType) {
      EXPECT_EQ(ex.headers.at("content-type"), "application/json");
    }
    EXPECT_EQ(ex.has_header("authorization"), *c.token != '\0');
    if (*c.token != '\0') {
      EXPECT_EQ(ex.headers.at("authorization"), std::string("Bearer ") + c.token);
    }
  }
}

// Status and error are independent. A body past the limit comes back as 200 with no body and no
// error, while an answer cut short keeps its 200 and carries an error. A caller has to look at
// both.
TEST_F(HttpRequestTest, HandsBackEveryAnswer) {
  const std::string cannotReach = "Cannot reach hv.test. Check your internet connection.";
  ScriptedReply redirect{302, ""};
  redirect.headers = {{"Location", "https://hv.test/elsewhere"}};
  ScriptedReply cut{200, std::string(1000, 'a')};
  cut.drop_mid_body = true;
  const struct {
    const char* name;
    ScriptedReply reply;
    HttpResult want;
  } kCases[] = {
      {"an error status", {500, R"({"error":"x"})"}, {500, R"({"error":"x"})", ""}},
      {"a redirect is not followed", redirect, {302, "", ""}},
      {"a body of a mebibyte", {200, std::string(1048576, 'b')}, {200, std::string(1048576, 'b'), ""}},
      {"a body past a mebibyte is dropped", {200, std::string(1048577, 'b')}, {200, "", ""}},
      {"an answer cut short", cut, {200, "", cannotReach}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_.reply("GET", "/session/api/answer", c.reply);
    EXPECT_EQ(call("GET", "/session/api/answer"), c.want);
  }
  EXPECT_EQ(service_.request_count("/elsewhere"), 0u);
}

TEST_F(HttpRequestTest, TransferTimeOutBoundsTheWholeAnswer) {
  // Every piece comes within the time-out; the whole answer does not.
  ScriptedReply trickle{200, std::string(4 * 262144, 't')};
  // The body is exactly 1048576 bytes, the largest that is accepted, so the size limit cannot be
  // what fails this call.
  trickle.piece_delay = 400ms;
  service_.reply("GET", "/session/api/slow", trickle);
  EXPECT_EQ(call("GET", "/session/api/slow", "", "", 1s),
            (HttpResult{200, "", "Cannot reach hv.test. Check your internet connection."}));
}

// Each failure here leaves the status at 0. The messages name hv.test even for unknown.invalid and
// for a base without a host, so that name is not taken from the base.
TEST_F(HttpRequestTest, FailuresBeforeAnAnswer) {
  const std::string cannotReach = "Cannot reach hv.test. Check your internet connection.";
  testing::TestCa other("other ca");
  ServiceNet untrusted = net_;
  untrusted.trustedCaPem = other.ca_pem();
  ServiceNet closedPort = net_;
  // Relies on nothing listening on loopback port 1, so that the connection is refused.
  closedPort.loopbackPorts["hv.test"] = 1;
  const auto at = [&](std::string_view base, const ServiceNet& net) {
    return httpRequest(base, "GET", "/session/api/sessions", "", "", 6s, 8s, net);
  };
  EXPECT_EQ(at("https://hv.test", untrusted), (HttpResult{0, "", cannotReach}));
  EXPECT_EQ(at("https://hv.test", closedPort), (HttpResult{0, "", cannotReach}));
  EXPECT_EQ(at("https://unknown.invalid", net_), (HttpResult{0, "", cannotReach}));
  EXPECT_EQ(at("http://hv.test", net_), (HttpResult{0, "", "No answer from hv.test"}));
  EXPECT_EQ(at("https://", net_), (HttpResult{0, "", "No answer from hv.test"}));
  EXPECT_EQ(service_.request_count("/"), 0u);
}

}  // namespace
}  // namespace hv::plugin
