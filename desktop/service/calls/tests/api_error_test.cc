/*
 * Checks how a status and JSON reply become an ApiError, and how that error becomes text and a
 * kind for display. The first test pins the precedence between status, message, code and detail;
 * the others cover cleaning of service messages, the two text forms and the kinds they carry. The
 * cases are pure function calls with no service behind them.
 */
#include "desktop/service/calls/api_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv::service {
namespace {

// The expected text for 429, shared by two rows: one with an empty reply and one whose "not_found"
// code must not win.
const char* kTooMany = "Too many tries in a short time - wait a minute and try again.";

TEST(ApiErrorTest, StatusRule) {
  using J = nlohmann::json;
  // The rows pair up to show precedence. A usable message beats the code, a blank one is skipped,
  // and the known code then beats "detail". Codes are case-sensitive, so "Full" falls back to the
  // bare status. "not_found" has its own text at 404 but not at 500.
  const struct { const char* name; uint16_t status; J reply; ApiError want; } kCases[] = {
      {"401 beats the code", 401, J{{"error", "full"}}, ApiError::signed_out()},
      {"not_found 404", 404, J{{"error", "not_found"}},
       ApiError::unexpected("Sessions in the app are not switched on for your account yet.")},
      {"not_found 500", 500, J{{"error", "not_found"}}, ApiError::answered(500)},
      {"not_found 429", 429, J{{"error", "not_found"}}, ApiError::unexpected(kTooMany)},
      {"429 empty", 429, J(), ApiError::unexpected(kTooMany)},
      {"503 empty", 503, J(), ApiError::answered(503)},
      {"code case", 400, J{{"error", "Full"}}, ApiError::answered(400)},
      {"message first", 409, J{{"message", "Try later"}, {"error", "full"}}, ApiError::unexpected("Try later")},
      {"blank message", 409, J{{"message", "   "}, {"detail", "d"}, {"error", "full"}},
       ApiError::unexpected("The session is full (10 people).")},
      {"number message", 409, J{{"message", 5}, {"detail", "the detail"}}, ApiError::unexpected("the detail")},
      {"302", 302, J{{"error", "self"}}, ApiError::unexpected("That is you.")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto e = api_check_status(c.status, c.reply);
    // An ASSERT because the next line dereferences the result.
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, c.want);
  }
  // A success status gives no error, even with a null reply.
  EXPECT_FALSE(api_check_status(204, nullptr));
}

TEST(ApiErrorTest, MessagesAndDisplay) {
  // Of the 250 characters one becomes a newline. It is removed before the cut to 200 is counted;
  // otherwise just 199 letters would remain.
  std::string long_message(250, 'x');
  long_message[10] = '\n';
  const auto m = service_message_text(nlohmann::json{{"message", long_message}});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, std::string(200, 'x'));
  EXPECT_EQ(api_error_display(ApiError::answered(503), "halvern.app"), "halvern.app answered 503");
  EXPECT_EQ(api_error_display(ApiError::network("timeout"), "halvern.app"), "network: timeout");
  EXPECT_EQ(api_error_to_text(ApiError::unexpected("Hello."), "halvern.app"), "Hello.");
  EXPECT_EQ(api_error_to_text(ApiError::signed_out(), "halvern.app"), "signed_out");
}

// The refusals a page acts on reach it with their kind; the rest are shown only.
TEST(ApiErrorTest, RefusalsCarryTheKindsThePagesActOn) {
  using J = nlohmann::json;
  const struct {
    uint16_t status;
    const char* code;
    ErrorKind kind;
  } kCases[] = {
      {404, "no_invite", ErrorKind::kNoInvite},    {404, "no_request", ErrorKind::kNoRequest},
      {409, "ended", ErrorKind::kSessionEnded},    {401, "", ErrorKind::kSignedOut},
      {409, "already_in", ErrorKind::kNone},       {503, "", ErrorKind::kNone},
  };
  // The codes "no_invite", "no_request" and "ended" have kinds of their own, and 401 gets one from
  // the status alone. "already_in" and a bare 503 stay at kNone.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const auto error = api_check_status(c.status, J{{"error", c.code}});
    ASSERT_TRUE(error);
    EXPECT_EQ(api_error_to_text(*error, "hv.test").kind, c.kind);
  }
  // Both conversions must agree on a network failure, in text and in kind, so a page can detect it
  // whichever one produced the text.
  for (const FailureText& offline : {api_error_display(ApiError::network("timed out"), "hv.test"),
                                     api_error_to_text(ApiError::network("timed out"), "hv.test")}) {
    EXPECT_EQ(offline, "network: timed out");
    EXPECT_EQ(offline.kind, ErrorKind::kNetwork);
  }
}

}  // namespace
}  // namespace hv::service
