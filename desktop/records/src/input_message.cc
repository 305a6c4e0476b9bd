/*
 * Converts input events to and from a run of tagged records and maps key code names to HID usages.
 * Encoding visits each event with Encoder, which appends a tag and its fields. Decoding reads a
 * tag, hands it to read_event and stops at the first record it cannot accept, keeping what came
 * before. The generation record travels in the same run but is stored apart from the events.
 */
#include "desktop/records/input_message.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/utf8.h"

namespace hv::records {
namespace {

// These values are the wire format, shared by Encoder and read_event, so changing one breaks peers
// that use the old number.
enum Tag : uint8_t {
  kTagMove = 1,
  kTagButton = 2,
  kTagWheel = 3,
  kTagKey = 4,
  kTagText = 5,
  kTagRelease = 6,
  kTagGeneration = 7,
};

// Visitor for std::visit, which needs an overload for each alternative of InputEvent; a new event
// kind does not compile until it has one here.
struct Encoder {
  ByteWriter& w;
  void operator()(const InputMove& e) {
    w.write_u8(kTagMove);
    w.write_u16_le(e.x);
    w.write_u16_le(e.y);
  }
  void operator()(const InputButton& e) {
    w.write_u8(kTagButton);
    w.write_u8(e.button);
    w.write_u8(e.down ? 1 : 0);
    w.write_u16_le(e.x);
    w.write_u16_le(e.y);
  }
  void operator()(const InputWheel& e) {
    w.write_u8(kTagWheel);
    w.write_i16_le(e.dx);
    w.write_i16_le(e.dy);
  }
  void operator()(const InputKey& e) {
    w.write_u8(kTagKey);
    w.write_u16_le(e.usage);
    w.write_u8(e.down ? 1 : 0);
  }
  void operator()(const InputText& e) {
    // The text is cut before its length is written, so the length byte matches the bytes that
    // follow.
    const std::string_view cut = utf8_truncate_bytes(e.text, kMaxInputTextLen);
    w.write_u8(kTagText);
    w.write_u8(static_cast<uint8_t>(cut.size()));
    w.write(ByteSpan(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()));
  }
  void operator()(const InputRelease&) { w.write_u8(kTagRelease); }
};

// Valid UTF-8 with no C0 or C1 control character and no DEL.
bool text_acceptable(std::string_view text) {
  // The loop looks at code points and not bytes, because a C1 control such as U+0085 takes two
  // bytes in UTF-8 (C2 85) and 0x85 is also an ordinary continuation byte.
  if (!utf8_valid(text)) return false;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp;
    const size_t len = utf8_decode(text, pos, cp);
    if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    pos += len;
  }
  return true;
}

// Accepts only 0 and 1. The byte is peeked first, so a refused one is not consumed.
bool read_flag(ByteReader& in, bool& out) {
  uint8_t b;
  if (!in.peek_u8(b) || b > 1) return false;
  in.skip(1);
  out = b == 1;
  return true;
}

// Reads one event record after its tag; false leaves `in` where the record began.
std::optional<InputEvent> read_event(uint8_t tag, ByteReader& in) {
  // Works on a copy of the reader, which is assigned back only once the whole record has been
  // accepted.
  ByteReader r = in;
  std::optional<InputEvent> ev;
  switch (tag) {
    case kTagMove: {
      InputMove e;
      if (r.read_u16_le(e.x) && r.read_u16_le(e.y)) ev = e;
      break;
    }
    case kTagButton: {
      InputButton e;
      // Six bytes are the button, the flag and two 16-bit coordinates. Buttons above 4 refuse the
      // record.
      if (r.remaining() >= 6 && r.read_u8(e.button) && e.button <= 4 && read_flag(r, e.down) &&
          r.read_u16_le(e.x) && r.read_u16_le(e.y)) {
        ev = e;
      }
      break;
    }
    case kTagWheel: {
      InputWheel e;
      if (r.read_i16_le(e.dx) && r.read_i16_le(e.dy)) ev = e;
      break;
    }
    case kTagKey: {
      InputKey e;
      if (r.remaining() >= 3 && r.read_u16_le(e.usage) && read_flag(r, e.down)) ev = e;
      break;
    }
    case kTagText: {
      ByteReader text;
      // Over-long text is refused here, not shortened as on the encoding side.
      if (r.read_u8_prefixed(text) && text.remaining() <= kMaxInputTextLen) {
        std::string s(reinterpret_cast<const char*>(text.view().data()), text.remaining());
        if (text_acceptable(s)) ev = InputText{std::move(s)};
      }
      break;
    }
    case kTagRelease:
      ev = InputRelease{};
      break;
  }
  // An unknown tag matches no case, so ev is still empty and the caller stops.
  if (ev) in = r;
  return ev;
}

}  // namespace

// Appends to `out` without clearing it, so a generation record and events can share one buffer.
// Events past kMaxInputEvents are dropped.
void proto_encode_input(std::span<const InputEvent> events, Bytes& out) {
  ByteWriter w(out);
  Encoder enc{w};
  for (size_t i = 0; i < std::min(events.size(), kMaxInputEvents); ++i) std::visit(enc, events[i]);
}

void proto_encode_generation(uint16_t generation, Bytes& out) {
  ByteWriter w(out);
  w.write_u8(kTagGeneration);
  w.write_u16_le(generation);
}

// Never fails as a whole: a bad third record still returns the first two events. Decoding cannot
// resume after an unknown tag, since nothing tells how long its record is.
DecodedInput proto_decode_input(ByteSpan body) {
  DecodedInput out;
  ByteReader in(body);
  uint8_t tag;
  while (in.read_u8(tag)) {
    // Does not count towards the event limit, and the last of several generations wins.
    if (tag == kTagGeneration) {
      uint16_t g;
      if (!in.read_u16_le(g)) break;
      out.generation = g;
      continue;
    }
    // Checked only when another event tag arrives, so a generation directly after the last
    // permitted event is still read.
    if (out.events.size() >= kMaxInputEvents) break;
    auto ev = read_event(tag, in);
    if (!ev) break;
    out.events.push_back(std::move(*ev));
  }
  return out;
}

// Tries the lettered and numbered key families by prefix, then the table of single names. Matching
// is exact and case-sensitive, and an unknown name gives nullopt.
std::optional<uint16_t> hid_usage_from_key_code(std::string_view code) {
  auto suffix_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
    // Something must follow the prefix, so a bare "Key" or "F" does not match.
    if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return std::nullopt;
    return code.substr(prefix.size());
  };
  if (auto s = suffix_of("Key"); s && s->size() == 1 && (*s)[0] >= 'A' && (*s)[0] <= 'Z') {
    // Letters run on from A = 4, so "KeyC" gives 6.
    return static_cast<uint16_t>(4 + ((*s)[0] - 'A'));
  }
  if (auto s = suffix_of("Digit"); s && s->size() == 1 && (*s)[0] >= '0' && (*s)[0] <= '9') {
    // Zero comes after nine in the HID order: "Digit1" is 30, "Digit9" is 38 and "Digit0" is 39.
    return static_cast<uint16_t>((*s)[0] == '0' ? 39 : 30 + ((*s)[0] - '1'));
  }
  // The one-digit test lets names such as "NumpadAdd" fall through to the table.
  if (auto s = suffix_of("Numpad"); s && s->size() == 1 && (*s)[0] >= '0' && (*s)[0] <= '9') {
    return static_cast<uint16_t>((*s)[0] == '0' ? 98 : 89 + ((*s)[0] - '1'));
  }
  if (auto s = suffix_of("F")) {
    // An unsigned decimal: an optional leading "+", then digits (leading zeros allowed).
    std::string_view digits = *s;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
      // With leading zeros gone, three or more digits are out of range, so the arithmetic never
      // sees a long number. "F012" becomes 12 and gives 69.
      if (digits.size() <= 2) {
        const int n = digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
        if (n >= 1 && n <= 12) return static_cast<uint16_t>(57 + n);
        // The function keys lie in two separate runs: F1 to F12 are 58 to 69, F13 to F24 are 104
        // to 115.
        if (n >= 13 && n <= 24) return static_cast<uint16_t>(104 + (n - 13));
      }
      return std::nullopt;
    }
  }
  static constexpr std::array<std::pair<std::string_view, uint16_t>, 48> kNamed = {{
      {"Enter", 40},         {"Escape", 41},        {"Backspace", 42},      {"Tab", 43},
      {"Space", 44},         {"Minus", 45},         {"Equal", 46},          {"BracketLeft", 47},
      {"BracketRight", 48},  {"Backslash", 49},     {"Semicolon", 51},      {"Quote", 52},
      {"Backquote", 53},     {"Comma", 54},         {"Period", 55},         {"Slash", 56},
      {"CapsLock", 57},      {"PrintScreen", 70},   {"ScrollLock", 71},     {"Pause", 72},
      {"Insert", 73},        {"Home", 74},          {"PageUp", 75},         {"Delete", 76},
      {"End", 77},           {"PageDown", 78},      {"ArrowRight", 79},     {"ArrowLeft", 80},
      {"ArrowDown", 81},     {"ArrowUp", 82},       {"NumLock", 83},        {"NumpadDivide", 84},
      {"NumpadMultiply", 85}, {"NumpadSubtract", 86}, {"NumpadAdd", 87},    {"NumpadEnter", 88},
      {"NumpadDecimal", 99}, {"IntlBackslash", 100}, {"ContextMenu", 101},  {"NumpadEqual", 103},
      {"ControlLeft", 224},  {"ShiftLeft", 225},    {"AltLeft", 226},       {"MetaLeft", 227},
      {"ControlRight", 228}, {"ShiftRight", 229},   {"AltRight", 230},      {"MetaRight", 231},
  }};
  // A linear scan, so the table needs no particular order.
  for (const auto& [name, usage] : kNamed)
    if (name == code) return usage;
  return std::nullopt;
}

}  // namespace hv::records
