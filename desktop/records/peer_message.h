// Msg: the JSON message that members' programs exchange for live
// translation, one per signed app-data envelope. The reader is strict
// (duplicate fields, deep nesting, wrong kinds and trailing text refused);
// the writer produces the compact form with `t` first and the fields in
// their fixed order. Both are stateless and never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace hv::records {

struct MsgHello {
  std::string pk;  // the sender's public signing key, 64 lower-case hex characters
  uint32_t conn = 0;
  std::string ver;
  uint32_t tr = 0;
  bool operator==(const MsgHello&) const = default;
};
struct MsgWant {
  std::vector<std::string> langs;
  bool operator==(const MsgWant&) const = default;
};
struct MsgCaption {
  uint32_t seq = 0;
  std::string lang;
  std::string text;
  bool fin = false;
  uint64_t ms = 0;  // sender's wall clock, ms since 1970-01-01 UTC
  bool operator==(const MsgCaption&) const = default;
};
struct MsgCaptionTr {
  uint32_t seq = 0;
  std::string lang;
  std::string text;
  std::string via;
  bool operator==(const MsgCaptionTr&) const = default;
};
struct MsgTrServer {
  bool on = false;
  bool operator==(const MsgTrServer&) const = default;
};

using Msg = std::variant<MsgHello, MsgWant, MsgCaption, MsgCaptionTr, MsgTrServer>;

// Reads one Msg from a body: the JSON value (an object tagged by `t`, or an
// array with the tag first), at most 128 levels deep, followed only by JSON
// white space. Fails with the reader's error text.
Result<Msg, std::string> msg_deserialize(std::string_view body);

// The compact JSON text of `msg`.
std::string msg_serialize(const Msg& msg);

}  // namespace hv::records
