// The error of a failed service call, and the common rule that turns an HTTP
// status and a JSON reply into success or an error.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure_text.h"

namespace hv::service {

struct ApiError {
  enum class Kind { kSignedOut, kRemoved, kEnded, kNetwork, kAnswered, kUnexpected };
  Kind kind;
  std::string text;     // kNetwork, kUnexpected
  uint16_t status = 0;  // kAnswered

  static ApiError signed_out() { return {Kind::kSignedOut, {}}; }
  static ApiError removed() { return {Kind::kRemoved, {}}; }
  static ApiError ended() { return {Kind::kEnded, {}}; }
  static ApiError network(std::string why) { return {Kind::kNetwork, std::move(why)}; }
  static ApiError answered(uint16_t status) { return {Kind::kAnswered, {}, status}; }
  static ApiError unexpected(std::string what) { return {Kind::kUnexpected, std::move(what)}; }
  bool operator==(const ApiError&) const = default;
};

// "signed_out", "removed", "ended", "network: ..." (of kind network), "<service
// host> answered 503", "unexpected answer: ...".
FailureText api_error_display(const ApiError& e, std::string_view service_host);
// What the interface is shown: the carried text of Unexpected, else the display text.
FailureText api_error_to_text(const ApiError& e, std::string_view service_host);

// Nothing for 2xx; SignedOut for 401; else the service's message, a sentence
// from the code table, or Answered.
std::optional<ApiError> api_check_status(uint16_t status, const nlohmann::json& reply);
// The sentence for people for a status and error code, or nothing.
std::optional<std::string> api_error_text(uint16_t status, std::string_view code);
// The reply's "message" (or, when absent, "detail") cleaned and cut to 200
// characters; nothing when blank.
std::optional<std::string> service_message_text(const nlohmann::json& reply);

}  // namespace hv::service
