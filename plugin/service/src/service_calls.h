// The plug-in's calls to the service over HTTPS: device pairing (start and
// poll), the account's session list, a session token to join, signing the
// device out; and the readers of their replies, which the desktop program's
// answers over the app link go through too. Each call blocks its thread for
// at most 6 s to connect and 8 s for the transfer, keeps no state and never
// throws; failures come back as the result's error text for people. No
// token, device code or address reaches a log. [any] thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/service/src/http_request.h"
#include "plugin/service/service_net.h"

namespace hv::plugin {

struct UserInfo {
  std::string name;    // at most 120 bytes
  std::string handle;  // at most 60 bytes
  bool operator==(const UserInfo&) const = default;
};

struct PairStartResult {
  bool ok = false;
  std::string error;
  std::string deviceCode;
  std::string userCode;  // at most 16 bytes
  std::string verifyUrl;
  int32_t interval = 2;     // seconds, 1 to 30
  int32_t expiresIn = 600;  // seconds, 30 to 3600
  bool operator==(const PairStartResult&) const = default;
};

enum class PairPollState { pending, approved, expired, denied, slowDown, failed };

struct PairPollResult {
  PairPollState state = PairPollState::failed;
  std::string error;
  std::string deviceToken;
  UserInfo user;
  bool operator==(const PairPollResult&) const = default;
};

struct SessionEntry {
  std::string sid;
  std::string title;             // at most 120 bytes
  std::string role = "musician";
  std::string ownerName;         // at most 120 bytes
  std::string ownerHandle;       // at most 60 bytes
  int32_t members = 0;           // 0 to 999
  bool live = false;
  bool operator==(const SessionEntry&) const = default;
};

struct SessionList {
  bool ok = false;
  bool signedOut = false;
  std::string error;
  UserInfo user;
  std::vector<SessionEntry> sessions;  // at most 50, in the reply's order
  bool operator==(const SessionList&) const = default;
};

struct JoinResult {
  bool ok = false;
  int32_t status = 0;
  std::string error;
  std::string token;
  int64_t exp = 0;    // seconds since 1970; 0 for none
  std::string relay;  // the reply's "ws", or the default relay
  bool operator==(const JoinResult&) const = default;
};

// "https://" + the service host.
std::string defaultServiceBase(std::string_view serviceHost = kServiceDomain);
// `candidate` when it is the built-in base exactly, else the built-in base.
std::string pinServiceBase(std::string_view candidate, std::string_view serviceHost = kServiceDomain);

PairStartResult pairStart(std::string_view base, std::string_view client, std::string_view version,
                          std::string_view platform, std::string_view deviceName, const ServiceNet& net = ServiceNet{});
PairPollResult pairPoll(std::string_view base, std::string_view deviceCode, const ServiceNet& net = ServiceNet{});
SessionList fetchSessions(std::string_view base, std::string_view deviceToken, const ServiceNet& net = ServiceNet{});
JoinResult requestSessionToken(std::string_view base, std::string_view deviceToken, std::string_view sid,
                               const ServiceNet& net = ServiceNet{});
// True when the service answered 2xx or 401 (the token is gone either way).
bool serviceSignOut(std::string_view base, std::string_view deviceToken, const ServiceNet& net = ServiceNet{});

// The readers of a list reply and a token reply (status and body), for the
// service's answers and the desktop program's alike.
SessionList sessionsFromReply(int32_t status, std::string_view body, std::string_view serviceHost = kServiceDomain);
JoinResult joinFromReply(int32_t status, std::string_view body, std::string_view sid,
                         std::string_view serviceHost = kServiceDomain);

}  // namespace hv::plugin
