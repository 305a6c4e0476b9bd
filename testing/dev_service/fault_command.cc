/*
 * Turns one control line into a FaultCommand by splitting it into words, choosing the kind from
 * the first and checking the number and form of the rest. Number parsing is strict and shared:
 * whole_number takes a word only if it is digits from end to end, and seconds_of builds on it for
 * decimals. Nothing here touches a relay, so whether a connection exists is left to whoever
 * applies the command.
 */
#include "testing/dev_service/fault_command.h"

#include <charconv>
#include <span>
#include <vector>

namespace hv::testing {

namespace {

// The words are views into `line`, so they are valid only as long as its text is.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    // Blanks at the end of the line leave `end` equal to `at`, which would otherwise add an empty
    // word.
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<uint64_t> whole_number(std::string_view text, uint64_t max) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that is no digit, so the end check refuses "12x"; a
  // sign or an overflow fails as well.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
  return n;
}

// "6", "0.25", "2.5": at most three decimals, 3600 s.
std::optional<std::chrono::milliseconds> seconds_of(std::string_view text) {
  const size_t dot = text.find('.');
  const auto whole = whole_number(text.substr(0, dot), 3600);
  if (!whole) return std::nullopt;
  uint64_t ms = *whole * 1000;
  if (dot != std::string_view::npos) {
    const std::string_view places = text.substr(dot + 1);
    const auto part = whole_number(places, 999);
    // The length is checked too, since leading zeros hide extra places: "0005" is only 5.
    if (!part || places.size() > 3) return std::nullopt;
    uint64_t scaled = *part;
    // Scales the places to milliseconds: "2.5" gives 5, then 500, so 2500 in all; "2.005" stays 5
    // and gives 2005.
    for (size_t i = places.size(); i < 3; ++i) scaled *= 10;
    ms += scaled;
  }
  // Zero is refused, and so is "3600.5", whose whole part alone passes.
  if (ms == 0 || ms > 3600 * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

Result<FaultCommand, std::string> fault_command_parse(std::string_view line) {
  const std::vector<std::string_view> w = words_of(line);
  if (w.empty()) return Unexpected(std::string("empty command"));
  const std::string_view verb = w[0];
  const size_t args = w.size() - 1;
  FaultCommand c;
  const struct { std::string_view name; FaultCommand::Kind kind; } kTimed[] = {
      {"silent", FaultCommand::Kind::kSilent},
      {"black-hole", FaultCommand::Kind::kBlackHole},
      {"quic-drop", FaultCommand::Kind::kQuicDrop},
      {"quic-gone", FaultCommand::Kind::kQuicGone},
  };
  for (const auto& t : kTimed) {
    if (verb != t.name) continue;
    if (args != 1) return Unexpected(std::string(verb) + " takes seconds");
    const auto length = seconds_of(w[1]);
    if (!length) return Unexpected("bad seconds: " + std::string(w[1]));
    c.kind = t.kind;
    c.length = *length;
    return c;
  }
  if (verb == "move" || verb == "members") {
    if (args != 0) return Unexpected(std::string(verb) + " takes nothing");
    c.kind = verb == "move" ? FaultCommand::Kind::kMove : FaultCommand::Kind::kMembers;
    return c;
  }
  std::span<const std::string_view> rest(w.begin() + 1, w.end());
  if (verb == "close") {
    if (args < 1 || args > 2) return Unexpected(std::string("close takes a code and a connection or none"));
    const auto code = whole_number(w[1], 4999);
    // 0 sends no code; 1000-4999 are the codes a close frame may carry.
    if (!code || (*code != 0 && *code < 1000)) return Unexpected("bad close code: " + std::string(w[1]));
    c.kind = FaultCommand::Kind::kClose;
    c.code = static_cast<uint16_t>(*code);
    // With the code gone, the connection, if given, is rest[0] for both verbs.
    rest = rest.subspan(1);
  } else if (verb == "tcp-close") {
    if (args > 1) return Unexpected(std::string("tcp-close takes a connection or none"));
    c.kind = FaultCommand::Kind::kTcpClose;
  } else {
    return Unexpected("unknown command: " + std::string(verb));
  }
  if (!rest.empty()) {
    const auto conn = whole_number(rest[0], 1u << 20);
    if (!conn) return Unexpected("bad connection: " + std::string(rest[0]));
    c.conn = static_cast<size_t>(*conn);
  }
  return c;
}

}  // namespace hv::testing
