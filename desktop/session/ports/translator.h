// The handle of the live translator attached to a session (the translation
// subsystem implements it). [any]
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace hv::session {

struct TranslatorIdentity {
  uint32_t me = 0;
  uint32_t conn = 0;
  bool operator==(const TranslatorIdentity&) const = default;
};
struct TranslatorMembers {
  std::vector<uint32_t> peers;
  bool operator==(const TranslatorMembers&) const = default;
};
// A received application-data message (kind 10) and its sender.
struct TranslatorAppData {
  uint32_t sender = 0;
  Bytes bytes;
  bool operator==(const TranslatorAppData&) const = default;
};
using TranslatorMsg = std::variant<TranslatorIdentity, TranslatorMembers, TranslatorAppData>;

class Translator {
 public:
  virtual ~Translator() = default;
  // Hands one message over; false when the pipeline has ended (the message
  // is then dropped).
  virtual bool send(TranslatorMsg msg) = 0;
};

}  // namespace hv::session
