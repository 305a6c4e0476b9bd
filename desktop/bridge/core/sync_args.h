// The synchronous frame's argument reading: named arguments are read from
// the call's JSON object in the order the command declares them, each by
// its type (base/json_fields.h) or by a record's reader; the first fault
// stops the reading and becomes the call's decoding text:
//
//   "invalid args `K` for command `C`: " + reason
//
// where the reason is "command C missing required key K", "command C
// expected a value for key K but the IPC call used a bytes payload", or the
// JSON reader's type, value or record fault. Keys the command does not
// declare are ignored; of a key given twice at the top the last value counts.
//
//   SyncArgs args(request);
//   const auto peer = args.take<uint32_t>("peer");
//   const auto volume = args.take<float>("volume");
//   if (args.fail_if_faulted(request)) return;
//
// [main]: lives for one call; reads the payload once, when made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_fields.h"
#include "base/json_reader.h"
#include "desktop/bridge/core/request.h"

namespace hv::bridge {

class SyncArgs {
 public:
  explicit SyncArgs(const Request& request);

  // Argument `key` as T; std::optional<T> is none when the key is missing or
  // null. After a fault, nothing more is read and T{} comes back.
  template <class T>
  T take(std::string_view key) {
    return take_with(key, [](const JsonValue& v) { return json_as<T>(v); }, is_optional<T>::value);
  }

  // Argument `key` read by `reader` (Result<T, JsonFault>(const JsonValue&)),
  // a record reader for instance; `optional`: a missing or null key gives T{}.
  template <class Reader>
  auto take_with(std::string_view key, Reader&& reader, bool optional = false) {
    using T = std::remove_cvref_t<decltype(*reader(std::declval<const JsonValue&>()))>;
    const JsonValue* v = find(key, optional);
    if (!v) return T{};
    auto r = reader(*v);
    if (!r) {
      fault_at(key, r.error());
      return T{};
    }
    return T(std::move(*r));
  }

  bool ok() const { return !fault_; }
  // The decoding text of the first fault.
  const std::string& fault() const { return *fault_; }
  // Answers the first fault, if any; true when it did.
  bool fail_if_faulted(Request& request) const;

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  // The value under `key`, or nullptr: absent-and-optional (also null when
  // optional), or a fault (recorded).
  const JsonValue* find(std::string_view key, bool optional);
  void fault_at(std::string_view key, std::string_view reason);

  const std::string command_;
  const bool raw_;
  Result<JsonValue, JsonReadError> payload_;
  std::optional<std::string> fault_;
};

// The decoding text for `reason` of `key` in `command`.
std::string decoding_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace hv::bridge
