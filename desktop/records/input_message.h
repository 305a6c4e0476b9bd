// Remote-control input: the tagged event records carried by media messages of
// kind 3 (a batch) and kind 9 (the latest pointer position), and the mapping of
// web key code names to USB HID keyboard usages. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "platform/screen/input_event.h"

namespace hv::records {

inline constexpr size_t kMaxInputEvents = 32;
inline constexpr size_t kMaxInputTextLen = 64;

struct DecodedInput {
  std::vector<InputEvent> events;
  std::optional<uint16_t> generation;  // the last tag-7 record, if any
  bool operator==(const DecodedInput&) const = default;
};

// Appends the records of the first 32 events. Text is cut to at most 64 bytes
// on a character boundary.
void proto_encode_input(std::span<const InputEvent> events, Bytes& out);
// Appends the picture-generation record (tag 7).
void proto_encode_generation(uint16_t generation, Bytes& out);

// Decodes a body; stops at the first bad record and keeps what came before.
DecodedInput proto_decode_input(ByteSpan body);

// The HID usage of a web key code name ("KeyA", "F13", "Numpad0", ...), or
// nullopt for any other name.
std::optional<uint16_t> hid_usage_from_key_code(std::string_view code);

}  // namespace hv::records
