// The service's session and member records (SessionInfo, User,
// SessionAllowed, SessionBroadcast), read out of an already parsed JSON
// document. Readers take a value of the tree, never throw, and give either a
// whole record or the reader's error text; a failed read leaves nothing
// behind. Records are plain values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::records {

struct User {
  std::string name;
  std::string handle;
  int64_t uid = 0;
  std::string avatar;
  bool operator==(const User&) const = default;
};

struct SessionAllowed {
  bool daw_audio = false;
  bool mic = false;
  bool camera = false;
  bool screen = false;
  bool control = false;
  bool operator==(const SessionAllowed&) const = default;
};

struct SessionBroadcast {
  std::string id;
  bool live = true;
  bool page = false;
  std::string started_at;
  bool operator==(const SessionBroadcast&) const = default;
};

struct SessionInfo {
  std::string sid;
  std::string title;
  std::string role;
  std::optional<User> owner;
  uint32_t members = 0;
  bool live = false;
  std::optional<std::string> invite_url;
  std::string status;
  std::string starts_at;
  uint32_t duration_min = 0;  // at most 10,000
  bool open_door = false;
  bool stranger = false;
  bool ready = false;
  std::optional<SessionAllowed> allowed;
  std::string files;
  uint64_t relay_epoch = 0;  // at most 1,000,000
  std::optional<SessionBroadcast> broadcast;
  bool operator==(const SessionInfo&) const = default;
};

// 22 characters of "A"-"Z", "a"-"z", "0"-"9", "-" and "_".
bool session_id_valid(std::string_view sid);

// Reads a session from an object (or an array of the field values in field
// order). `sid`, `title` and `role` must be present; strict fields fail on a
// wrong kind, lenient ones fall back to their defaults.
Result<SessionInfo, std::string> session_info_deserialize(const nlohmann::json& value);

// Reads a member; `name` and `handle` must be present.
Result<User, std::string> user_deserialize(const nlohmann::json& value);

// Present for an object: each flag true only for the literal true. Absent for
// any other value. Never fails.
std::optional<SessionAllowed> allowed_from_json(const nlohmann::json& value);

// Reads a `broadcast` member: present only for an object whose `live` is the
// literal true; its `id` keeps only safe characters, its `started_at` only a
// timestamp (parse_iso_timestamp).
std::optional<SessionBroadcast> broadcast_from_json(const nlohmann::json& value);

}  // namespace hv::records
