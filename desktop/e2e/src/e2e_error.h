// E2eError: the error value of the end-to-end library, a kind a caller acts on
// and a short fixed lower-case text for the log. Texts are string literals, so
// an error never allocates.
#pragma once

#include <cstdint>
#include <string_view>

namespace hv::e2e {

enum class E2eErrorKind : uint8_t {
  kMalformed,       // bad input or a failed primitive
  kAuthentication,  // a tag or signature does not verify
  kRules,           // a rule or limit refuses
  kNoGroup,         // no group state, or no key for the epoch
  kReplay,          // a frame seen before or too old
  kRefused,         // the MLS implementation refused
  kPending,         // no key yet for a frame of the next epoch
};

struct E2eError {
  E2eErrorKind kind;
  std::string_view text;
  bool operator==(const E2eError&) const = default;
};

inline constexpr E2eError malformed(std::string_view text) { return {E2eErrorKind::kMalformed, text}; }
inline constexpr E2eError auth_failed(std::string_view text) {
  return {E2eErrorKind::kAuthentication, text};
}
inline constexpr E2eError rules(std::string_view text) { return {E2eErrorKind::kRules, text}; }
inline constexpr E2eError kNoGroupError{E2eErrorKind::kNoGroup, {}};
inline constexpr E2eError kReplayError{E2eErrorKind::kReplay, {}};
inline constexpr E2eError kRefusedError{E2eErrorKind::kRefused, "refused"};
// The echo of an own commit the room had given up waiting for.
inline constexpr E2eError kOwnCommitGivenUp{E2eErrorKind::kRules, "own commit given up"};
// A commit of another group of the session reached a member alone in a group
// it started: the relay kept another member's start.
inline constexpr E2eError kOtherGroupStarted{E2eErrorKind::kRules, "another group of the session"};
inline constexpr E2eError kPendingError{E2eErrorKind::kPending, {}};

}  // namespace hv::e2e
