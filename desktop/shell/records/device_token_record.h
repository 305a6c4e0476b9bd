// The signed-in account as the program keeps it, and its stored form in the
// credential entry: one compact JSON object {"h": handle, "n": name,
// "t": token} with the keys in that (sorted) order. The token is a secret:
// callers wipe the texts that carry it once they are done with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::shell {

struct DeviceTokenRecord {
  std::string t;  // the device token: the bearer token of every service call
  std::string n;  // the account's display name
  std::string h;  // the account's handle
  bool operator==(const DeviceTokenRecord&) const = default;
};

// Any JSON object whose "t" is a text; "n" and "h" are taken when they are
// texts and empty otherwise; other members are ignored. None for anything
// else (not JSON, not an object, "t" missing or not a text, a repeated key).
std::optional<DeviceTokenRecord> device_token_parse(std::string_view text);

// The stored form, byte for byte.
std::string device_token_stored_form(const DeviceTokenRecord& record);

// Appends `text` as a JSON string (the standard escapes, UTF-8 kept, an
// invalid sequence as U+FFFD) without copies of it elsewhere.
void json_string_append(std::string& out, std::string_view text);

}  // namespace hv::shell
