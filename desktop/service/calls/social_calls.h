// The social calls of the service: contacts and their search, contact
// requests, blocks, privacy settings and withdrawing a sent invite. Each call
// checks its arguments first (a failed check sends nothing and gives
// Unexpected with a short text), sends one request with the device token and
// reads the reply leniently: reply content never fails a call. [any]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "desktop/records/session_records.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

// Who a contact or block call is about: a user id or a handle as typed.
using MemberRef = std::variant<int64_t, std::string>;

// {"uid": id} for an id of 1 to 2147483647 (else "bad member"), or
// {"handle": the normalised handle} (else "That is not a Halvern handle").
Result<nlohmann::json, std::string> member_ref_json(const MemberRef& member);

struct Contact {
  records::User user;
  std::string invites;  // who may invite them: "anyone", "contacts" (also when unknown) or "nobody"
  bool operator==(const Contact&) const = default;
};

struct ContactRequest {
  records::User user;
  std::string sent_at;  // a timestamp or empty
  bool operator==(const ContactRequest&) const = default;
};

struct ContactRequestLists {
  std::vector<ContactRequest> incoming;
  std::vector<ContactRequest> outgoing;
  bool operator==(const ContactRequestLists&) const = default;
};

struct ContactRequestResult {
  std::string status;  // "accepted" or "requested"
  records::User user;  // an empty member when the reply has none
  bool operator==(const ContactRequestResult&) const = default;
};

struct BlockedMember {
  records::User user;
  std::string blocked_at;  // a timestamp or empty
  bool operator==(const BlockedMember&) const = default;
};

struct PrivacySettings {
  std::string session_invites = "contacts";  // "anyone", "contacts" or "nobody"
  bool email_contacts = true;
  bool email_sessions = true;
  bool operator==(const PrivacySettings&) const = default;
};

// One contact request entry: its "user" must read; nothing otherwise.
std::optional<ContactRequest> contact_request_read(const nlohmann::json& value, std::string_view service_domain);

// The query is trimmed, loses its leading at signs and keeps 40 usable
// characters; an empty query lists every contact.
Result<std::vector<Contact>, ApiError> api_contacts_list(const ApiClient& client, const std::string& device_token,
                                                         std::optional<std::string_view> query);
Result<ContactRequestResult, ApiError> api_contact_request(const ApiClient& client, const std::string& device_token,
                                                           const MemberRef& member);
Result<ContactRequestLists, ApiError> api_contact_requests_list(const ApiClient& client,
                                                                const std::string& device_token);
// `action` is "accept", "decline" or "cancel".
Status<ApiError> api_contact_answer(const ApiClient& client, const std::string& device_token, int64_t uid,
                                    std::string_view action);
Status<ApiError> api_contact_remove(const ApiClient& client, const std::string& device_token, int64_t uid);
Result<std::vector<BlockedMember>, ApiError> api_blocks_list(const ApiClient& client,
                                                             const std::string& device_token);
Result<records::User, ApiError> api_block_member(const ApiClient& client, const std::string& device_token,
                                                 const MemberRef& member);
Status<ApiError> api_unblock_member(const ApiClient& client, const std::string& device_token, int64_t uid);
Result<PrivacySettings, ApiError> api_privacy_get(const ApiClient& client, const std::string& device_token);
// Sends only the settings given.
Result<PrivacySettings, ApiError> api_privacy_set(const ApiClient& client, const std::string& device_token,
                                                  std::optional<std::string_view> session_invites,
                                                  std::optional<bool> email_contacts,
                                                  std::optional<bool> email_sessions);
Status<ApiError> api_invite_withdraw(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                     int64_t uid);

}  // namespace hv::service
