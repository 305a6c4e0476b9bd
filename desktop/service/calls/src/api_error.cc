#include "desktop/service/calls/api_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/utf8.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

constexpr const char* kTooMany = "Too many tries in a short time - wait a minute and try again.";

struct CodeSentence {
  std::string_view code;
  const char* sentence;
};
constexpr CodeSentence kCodes[] = {
    {"full", "The session is full (10 people)."},
    {"self", "That is you."},
    {"ended", "This session has ended."},
    {"slow_down", kTooMany},
    {"not_owner", "Only the owner can make someone a co-host."},
    {"no_invite", "That invite is no longer there."},
    {"already_in", "They are already in this session."},
    {"no_request", "That request is no longer there."},
    {"not_manager", "Only the owner and co-hosts can invite people."},
    {"unavailable", "You can't send a request to this member."},
    {"you_blocked", "You blocked this member - unblock them first."},
    {"not_blocked", "This member is not blocked."},
    {"invalid_title", "Give the session a name of up to 80 characters."},
    {"not_a_contact", "You are not contacts any more."},
    {"no_such_member", "Nobody on Halvern has that handle."},
    {"invite_blocked", "Their settings don't let you invite them - send a contact request or share the link."},
    {"already_invited", "They already have an invite to this session."},
    {"invalid_duration", "The length must be between 15 minutes and 12 hours."},
    {"already_contacts", "You are already contacts."},
    {"too_many_waiting", "Too many of your requests are still unanswered."},
    {"invalid_starts_at", "Pick a start time from now up to 90 days ahead."},
    {"already_requested", "Your request is already waiting for them."},
    {"recently_declined", "They declined a request recently - you can ask again 30 days later."},
};

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

FailureText api_error_display(const ApiError& e, std::string_view service_host) {
  switch (e.kind) {
    case ApiError::Kind::kSignedOut: return FailureText::of(ErrorKind::kSignedOut);
    case ApiError::Kind::kRemoved: return "removed";
    case ApiError::Kind::kEnded: return "ended";
    case ApiError::Kind::kNetwork: return FailureText("network: " + e.text, ErrorKind::kNetwork);
    case ApiError::Kind::kAnswered: return std::string(service_host) + " answered " + std::to_string(e.status);
    case ApiError::Kind::kUnexpected: return "unexpected answer: " + e.text;
  }
  return {};
}

FailureText api_error_to_text(const ApiError& e, std::string_view service_host) {
  // Not a conditional expression: its std::string arm would drop the display's kind.
  if (e.kind == ApiError::Kind::kUnexpected) return e.text;
  return api_error_display(e, service_host);
}

std::optional<std::string> api_error_text(uint16_t status, std::string_view code) {
  if (code == "not_found") {
    if (status == 429) return kTooMany;
    if (status == 404) return "Sessions in the app are not switched on for your account yet.";
    return std::nullopt;
  }
  for (const auto& c : kCodes)
    if (c.code == code) return c.sentence;
  if (status == 429) return kTooMany;
  return std::nullopt;
}

std::optional<std::string> service_message_text(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const std::string* text = nullptr;
  if (auto m = reply.find("message"); m != reply.end() && m->is_string()) {
    text = m->get_ptr<const std::string*>();
  } else if (auto d = reply.find("detail"); d != reply.end() && d->is_string()) {
    text = d->get_ptr<const std::string*>();
  }
  if (!text) return std::nullopt;
  std::string cleaned = strip_control_chars(*text, 200);
  if (blank(cleaned)) return std::nullopt;
  return cleaned;
}

std::optional<ApiError> api_check_status(uint16_t status, const nlohmann::json& reply) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401) return ApiError::signed_out();
  if (auto message = service_message_text(reply)) return ApiError::unexpected(*message);
  std::string code;
  if (reply.is_object())
    if (auto e = reply.find("error"); e != reply.end() && e->is_string()) code = e->get<std::string>();
  if (auto sentence = api_error_text(status, code)) return ApiError::unexpected(*sentence);
  return ApiError::answered(status);
}

}  // namespace hv::service
