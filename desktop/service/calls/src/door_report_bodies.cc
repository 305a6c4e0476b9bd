/*
 * Turns report and moderation arguments into request bodies. Both functions first match a required
 * word against a fixed list, and that word then decides what else is needed. A report is lenient
 * about its optional members and leaves out what it cannot use; a moderation command refuses a bad
 * or missing operand. The helpers write into the body as they go, so a body is returned only after
 * all its checks have passed.
 */
#include "desktop/service/calls/src/door_report_bodies.h"

#include <array>
#include <string_view>

#include "base/utf8.h"
#include "desktop/service/calls/src/door_args.h"
#include "desktop/service/calls/lenient_json.h"

namespace hv::service {
namespace {

constexpr std::array<std::string_view, 8> kCategories = {"spam",       "other",        "sexual",       "threats",
                                                         "underage",   "harassment",   "stolen_music", "impersonation"};
constexpr std::array<std::string_view, 10> kActions = {"ban",    "unban",   "slow",    "chat",   "delete",
                                                       "restore", "timeout", "min_age", "mod_add", "mod_remove"};

template <size_t N>
bool report_one_of(const std::array<std::string_view, N>& set, std::string_view text) {
  for (std::string_view s : set)
    if (s == text) return true;
  return false;
}

// Upper-case letters are refused, not lowered, so a handle must already be in lower case.
bool handle_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Adds "message" or "handle"; false when the arguments name neither.
bool add_target(const nlohmann::json& args, nlohmann::json& body) {
  // "message" wins: when it is a usable number, "handle" is not looked at and the body never holds
  // both.
  if (auto message = whole_unsigned(door_arg(args, "message"))) {
    body["message"] = *message;
    return true;
  }
  const nlohmann::json& h = door_arg(args, "handle");
  if (!h.is_string()) return false;
  std::string_view handle = h.get_ref<const std::string&>();
  while (!handle.empty() && handle.front() == '@') handle.remove_prefix(1);
  // The length is measured after the leading "@" signs are gone, so "@" followed by 30 characters
  // still fits. "@" alone leaves nothing and is refused.
  if (handle.empty() || handle.size() > 30) return false;
  for (char c : handle)
    if (!handle_char(c)) return false;
  body["handle"] = std::string(handle);
  return true;
}

// Adds `key` when the argument is a whole number not above `max`.
bool add_bounded(const nlohmann::json& args, const char* key, uint64_t max, nlohmann::json& body) {
  auto n = whole_unsigned(door_arg(args, key));
  // There is no lower bound apart from the unsigned reading, so 0 is accepted.
  if (!n || *n > max) return false;
  body[key] = *n;
  return true;
}

}  // namespace

DoorBody door_report_body(const nlohmann::json& args, bool with_member) {
  const nlohmann::json& category = door_arg(args, "category");
  if (!category.is_string() || !report_one_of(kCategories, category.get_ref<const std::string&>())) {
    return Unexpected(std::string("Pick what happened"));
  }
  const nlohmann::json& note_arg = door_arg(args, "note");
  const std::string note = clean_text(note_arg.is_string() ? note_arg.get_ref<const std::string&>() : "", 500);
  // "other" says nothing by itself, so it needs a note. The length is counted in characters of the
  // cleaned note, not in bytes.
  if (category == "other" && utf8_length(note) < 10) {
    return Unexpected(std::string("Say in a few words what happened (at least 10 characters)."));
  }
  const nlohmann::json& block = door_arg(args, "block");
  // Blocking is the default: a missing or non-boolean "block" counts as true, and only an explicit
  // false turns it off.
  nlohmann::json body = {{"category", category}, {"block", block.is_boolean() ? block.get<bool>() : true}};
  if (!note.empty()) body["note"] = note;
  if (with_member) {
    // A uid that is missing, zero or negative is left out and the report is still built. Without
    // `with_member` a given uid is ignored.
    if (auto uid = whole_signed(door_arg(args, "uid")); uid && *uid > 0) body["uid"] = *uid;
  }
  return body;
}

// Each action takes its own operands, and arguments that belong to another action are ignored. A
// name added to kActions without a branch here ends up in the last one, which requires a target.
DoorBody stream_mod_body(const nlohmann::json& args) {
  const nlohmann::json& a = door_arg(args, "action");
  if (!a.is_string() || !report_one_of(kActions, a.get_ref<const std::string&>())) {
    return Unexpected(std::string("bad action"));
  }
  const std::string& action = a.get_ref<const std::string&>();
  nlohmann::json body = {{"action", action}};
  auto fail = [](const char* text) -> DoorBody { return Unexpected(std::string(text)); };
  if (action == "slow") {
    // Up to 600 seconds, which is ten minutes.
    if (!add_bounded(args, "seconds", 600, body)) return fail("bad seconds");
  } else if (action == "chat") {
    auto on = bool_member(args, "on");
    if (!on) return fail("bad on");
    body["on"] = *on;
  } else if (action == "min_age") {
    // 8760 hours is 365 days of 24 hours.
    if (!add_bounded(args, "hours", 8760, body)) return fail("bad hours");
  } else if (action == "delete" || action == "restore") {
    if (!add_target(args, body)) return fail("bad target");
    // add_target also accepts a handle, but these two actions work on a message. A valid handle
    // therefore gives "bad message", and no usable target at all gives "bad target".
    if (!body.contains("message")) return fail("bad message");
  } else if (action == "timeout") {
    if (!add_target(args, body)) return fail("bad target");
    // The longest timeout is 86400 seconds, one day. The target is checked first, so its error is
    // reported when both are bad.
    if (!add_bounded(args, "seconds", 86400, body)) return fail("bad seconds");
  } else if (!add_target(args, body)) {
    // Reached by "ban", "unban", "mod_add" and "mod_remove", which take either a message or a
    // handle.
    return fail("bad target");
  }
  return body;
}

}  // namespace hv::service
