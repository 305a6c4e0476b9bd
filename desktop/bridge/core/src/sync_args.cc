/*
 * Reads a call's named arguments from a payload parsed once at construction. The first fault is
 * kept and makes every later find return nullptr, so the page is told of the earliest failing
 * argument in the order the command takes them.
 */
#include "desktop/bridge/core/sync_args.h"

#include "fmt/format.h"

namespace hv::bridge {
namespace {

// Every member is kept, so that the top level can take the last of a
// repeated key while a record argument refuses one.
const JsonReadOptions kKeepRepeats{.duplicates = JsonDuplicates::kKeep};

Result<JsonValue, JsonReadError> read_payload(const Request& request) {
  // Stays unread: find reports a raw payload before it looks at payload_.
  if (request.is_raw()) return JsonValue{};
  return json_read(request.json_text(), kKeepRepeats);
}

}  // namespace

std::string decoding_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

SyncArgs::SyncArgs(const Request& request)
    : command_(request.name()), raw_(request.is_raw()), payload_(read_payload(request)) {}

const JsonValue* SyncArgs::find(std::string_view key, bool optional) {
  if (fault_) return nullptr;
  if (raw_) {
    fault_at(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              command_, key));
    return nullptr;
  }
  if (!payload_) {
    // Broken JSON surfaces with the first argument taken, and under that argument's key.
    fault_at(key, payload_.error().text());
    return nullptr;
  }
  const JsonValue* found = nullptr;
  if (payload_->is_object()) {
    for (const JsonMember& m : payload_->members) {
      // No break, so the last match wins: {"a":1,"a":2} gives 2.
      if (m.key == key) found = &m.value;
    }
  }
  // Null under a required key is returned for the reader to judge. A payload that is no object
  // counts as having no keys.
  if (found && !(optional && found->kind == JsonValue::Kind::kNull)) return found;
  if (!optional && !found) fault_at(key, fmt::format("command {} missing required key {}", command_, key));
  return nullptr;
}

void SyncArgs::fault_at(std::string_view key, std::string_view reason) {
  if (!fault_) fault_ = decoding_text(command_, key, reason);
}

bool SyncArgs::fail_if_faulted(Request& request) const {
  if (!fault_) return false;
  request.fail(*fault_);
  return true;
}

}  // namespace hv::bridge
