// The pages' declarations of the state payload (types/ui_state.d.ts) against
// what the core writes: a snapshot with every record present and every list
// holding one entry, written by ui_state_json and read member by member
// against the declarations, names and order included, so that a member the
// writer adds, drops, renames or retypes fails here before a page reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/session/ui_state.h"

namespace hv {
namespace {

using nlohmann::ordered_json;

// interface name -> [(member, type text)] in declared order.
using Declarations = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Reads the interfaces of a TypeScript text into a map, then walks a JSON value against them and
// collects each difference as one line of text. check_type starts at a named interface and calls
// itself for list entries, pair items and members, all adding to the same list. The JSON must be
// parsed in order, or the order of members could not be compared. The reader knows one layout: the
// interface line, members indented by two blanks and ending in a semicolon, and a closing brace
// alone. Other lines are skipped, so a member written "a?: number;" later counts as written, not
// declared.
Declarations read_declarations(const std::string& text) {
  Declarations out;
  const std::regex open(R"(^interface (\w+) \{$)");
  const std::regex member(R"(^  (\w+): (.+);$)");
  std::istringstream in(text);
  std::string line;
  std::string current;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, open)) {
      current = m[1];
      // Makes the entry even when no member follows, so an interface without members still counts
      // as declared.
      out[current];
    } else if (line == "}") {
      // Member lines outside an interface are ignored from here until the next one opens.
      current.clear();
    } else if (!current.empty() && std::regex_match(line, m, member)) {
      out[current].emplace_back(m[1], m[2]);
    }
  }
  return out;
}

std::string trim_blanks(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Splits at the commas outside brackets and parentheses.
std::vector<std::string> split_top(const std::string& s) {
  std::vector<std::string> parts;
  // Only commas at depth 0 split: "number, [string, number]" gives "number" and "[string,
  // number]", because the second comma is at depth 1.
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '[' || c == '(') depth++;
    if (c == ']' || c == ')') depth--;
    if (c == ',' && depth == 0) {
      parts.push_back(trim_blanks(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last item has no comma after it and is added here. A blank rest is dropped, so an empty
  // text gives no items.
  if (!trim_blanks(cur).empty()) parts.push_back(trim_blanks(cur));
  return parts;
}

// Checks `value` against the type text `type`; differences go to `out`.
void check_type(const Declarations& decls, const std::string& type_text, const ordered_json& value, const std::string& at,
           std::vector<std::string>& out) {
  std::string type = trim_blanks(type_text);
  // "(string | null)[]" ends in a bracket and passes unchanged. Its parentheses come off one call
  // deeper, when the entry type "(string | null)" is checked.
  if (type.front() == '(' && type.back() == ')') type = type.substr(1, type.size() - 2);
  const std::string kNullable = " | null";
  // Handled before the list suffix, because "string[] | null" ends in the null part. A null value
  // is accepted at once; any other value is checked against what is left of the type.
  if (type.size() > kNullable.size() && type.ends_with(kNullable)) {
    if (value.is_null()) return;
    type = trim_blanks(type.substr(0, type.size() - kNullable.size()));
  }
  // Tested before the pair form, because "[number, string][]" also starts with a bracket but is a
  // list of pairs. Dropping the last two characters leaves "[number, string]" for each entry.
  if (type.ends_with("[]")) {
    if (!value.is_array()) return out.push_back(at + ": not a list");
    // Counts as a difference, since an empty list would otherwise pass without its entry type
    // being compared with anything.
    if (value.empty()) return out.push_back(at + ": the sample's list is empty, so nothing is checked");
    for (size_t i = 0; i < value.size(); ++i) check_type(decls, type.substr(0, type.size() - 2), value[i], at + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (type.front() == '[') {
    // A fixed list must have exactly as many values as the type has items, and each value is
    // checked against the item at its own position.
    const auto items = split_top(type.substr(1, type.size() - 2));
    if (!value.is_array() || value.size() != items.size()) {
      return out.push_back(at + ": not a list of " + std::to_string(items.size()) + ": " + value.dump());
    }
    for (size_t i = 0; i < items.size(); ++i) check_type(decls, items[i], value[i], at + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (type == "number") {
    if (!value.is_number()) out.push_back(at + ": " + value.dump() + " is not a number");
    return;
  }
  if (type == "string") {
    if (!value.is_string()) out.push_back(at + ": " + value.dump() + " is not a string");
    return;
  }
  if (type == "boolean") {
    if (!value.is_boolean()) out.push_back(at + ": " + value.dump() + " is not a boolean");
    return;
  }
  // Whatever is left has to be the name of an interface. Other type forms, such as a union of two
  // names, end up here and are reported as having no declaration.
  const auto record = decls.find(type);
  if (record == decls.end()) return out.push_back(at + ": no declaration of " + type);
  if (!value.is_object()) return out.push_back(at + ": " + value.dump() + " is not a " + type);
  std::vector<std::string> declared, written;
  for (const auto& [name, member_type] : record->second) {
    declared.push_back(name);
    // The contains test has to come first: reading a missing key from a const JSON value is not
    // allowed and inserts nothing.
    if (!value.contains(name)) out.push_back(at + "." + name + ": declared, not written");
    else check_type(decls, member_type, value[name], at + "." + name, out);
  }
  for (const auto& [name, v] : value.items()) {
    written.push_back(name);
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) out.push_back(at + "." + name + ": written, not declared");
  }
  // Order is compared only while the shared list is empty, because a missing or extra member makes
  // the two name lists differ anyway and would be reported twice.
  if (declared != written && out.empty()) out.push_back(at + ": the members are written in another order than declared");
}

// A file that cannot be opened gives an empty text, and so no declarations; the caller has to
// check for that.
std::string types_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the optional records and the lists a value so that check_type reaches the types inside
// them. A list left empty is reported, but an optional record left unset is written as null and
// passes a nullable declaration unread, so a new one has to be filled in here by hand.
session::UiState full_sample_state() {
  using namespace session;
  UiState s;
  s.status = "live";
  E2eView e2e;
  e2e.state = "encrypted";
  e2e.members = {{7, 2, "desktop"}};
  e2e.waiting = {8};
  e2e.forged = {9};
  e2e.unverified = {10};
  e2e.recording = {11};
  s.e2e = e2e;
  s.peers = {Peer{.peer = 3, .uid = 7, .name = "Ana", .role = "owner", .hand_pos = 1, .ver = "0.2.0", .level = 0.5f}};
  s.cameras = {3};
  s.control_requests = {{4, "Ben"}};
  s.mic_level = 0.25f;
  s.quality.streams = {{"Voice", "32 kbps"}};
  s.quality.stages = {{"Capture", "4 ms"}};
  s.hands = {{7, 3, "Ana"}};
  s.host_cursor = std::pair<uint16_t, uint16_t>{100, 200};
  s.points = {PointMark{.name = "Ana", .tag = "3.1", .uid = 7, .peer = 3, .x = 1, .y = 2, .at_ms = 5}};
  s.transport = HostTransport{.bpm = 120, .ppq = 4};
  s.recording = {{7, 3, "Ana"}};
  // The nested tempo is set as well, since a null there could hide a change to its members.
  s.my_sound = MySound{.active = true, .label = "Synth", .peaks = {0.5f}, .tempo = SoundTempo{.bpm = 98}};
  s.sounds = {RoomSound{.peer = 4, .name = "Ben", .label = "Drums", .tempo = SoundTempo{.bpm = 90}}};
  s.host_asks = {{8, 4, "Ben"}};
  return s;
}

TEST(UiStateTypeTest, DeclarationsMatchWhatTheCoreWrites) {
  const auto decls = read_declarations(types_text(HV_UI_TYPES "/ui_state.d.ts"));
  // Stops here when the file could not be read or its layout no longer fits the reader, before the
  // walk reports a less clear error.
  ASSERT_TRUE(decls.contains("UiState"));
  auto parsed = json_parse_ordered(session::ui_state_json(full_sample_state()));
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<std::string> drift;
  check_type(decls, "UiState", *parsed, "state", drift);
  EXPECT_TRUE(drift.empty()) << ::testing::PrintToString(drift);
}

// The check itself: each kind of drift it exists for is found.
TEST(UiStateTypeTest, FindsEachKindOfDrift) {
  const Declarations decls = read_declarations(
      "interface R {\n  a: number;\n  b: string | null;\n  c: [number, string][];\n  d: S;\n}\n"
      "interface S {\n  e: boolean;\n}\n");
  const struct {
    const char* name;
    const char* json;
    // The exact number of differences, so double reports fail too. In "another kind", a is text
    // and d.e is a number, which makes two. In "a member missing", only the absent d counts,
    // because the order message is held back.
    size_t num_found;
  } kCases[] = {
      {"as declared", R"({"a":1,"b":null,"c":[[1,"x"]],"d":{"e":true}})", 0},
      {"a member missing", R"({"a":1,"b":"x","c":[[1,"x"]]})", 1},
      {"a member more", R"({"a":1,"b":"x","c":[[1,"x"]],"d":{"e":true},"f":0})", 1},
      {"another kind", R"({"a":"1","b":"x","c":[[1,"x"]],"d":{"e":1}})", 2},
      {"a pair cut short", R"({"a":1,"b":"x","c":[[1]],"d":{"e":true}})", 1},
      {"an empty list checks nothing", R"({"a":1,"b":"x","c":[],"d":{"e":true}})", 1},
      {"another order", R"({"b":"x","a":1,"c":[[1,"x"]],"d":{"e":true}})", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = json_parse_ordered(c.json);
    ASSERT_TRUE(parsed);
    std::vector<std::string> found;
    check_type(decls, "R", *parsed, "r", found);
    EXPECT_EQ(found.size(), c.num_found) << ::testing::PrintToString(found);
  }
}

}  // namespace
}  // namespace hv
