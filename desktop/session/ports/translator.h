// The handle of the live translator attached to a session (the translation
// subsystem implements it). [any]
#pragma once

#include <array>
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
// One cleaned 20 ms microphone block and whether the member talked in it.
struct MicBlock {
  std::array<float, 960> samples{};
  uint32_t len = 960;
  bool talk = false;
  bool operator==(const MicBlock&) const = default;
};
// How far the microphone processing reduced the dubbed speech it heard, in dB.
struct DubEcho {
  float reduction_db = 0;
  bool operator==(const DubEcho&) const = default;
};
// The body of a kind-10 media message of another member.
struct TranslatorAppData {
  uint32_t sender = 0;
  Bytes data;
  bool operator==(const TranslatorAppData&) const = default;
};
using TranslatorMsg = std::variant<TranslatorIdentity, TranslatorMembers, MicBlock, DubEcho, TranslatorAppData>;

class Translator {
 public:
  virtual ~Translator() = default;
  // Hands one message over; false when the pipeline has ended (the message
  // is then dropped).
  virtual bool send(TranslatorMsg msg) = 0;
};

}  // namespace hv::session
