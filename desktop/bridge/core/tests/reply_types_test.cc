// The pages' declared replies (desktop/ui/types/replies.d.ts) against the
// command table: every row has a reply declared under its name and nothing
// else is declared there, so a command added, renamed or dropped on one side
// only fails here before a page calls it untyped.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "desktop/bridge/core/command_table.h"

namespace hv::bridge {
namespace {

// The member names of `interface CommandReplies`, one member a line.
std::set<std::string> declared_replies(const std::string& text) {
  std::set<std::string> names;
  const std::regex member(R"(^  (\w+): .+;$)");
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line == "interface CommandReplies {") {
      inside = true;
    } else if (inside && line == "}") {
      break;
    } else if (inside && std::regex_match(line, m, member)) {
      names.insert(m[1]);
    }
  }
  return names;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReplyTypesTest, EveryCommandAndNoOtherNameHasADeclaredReply) {
  const std::string text = read_text(HV_UI_TYPES "/replies.d.ts");
  ASSERT_FALSE(text.empty()) << "cannot read " HV_UI_TYPES "/replies.d.ts";
  std::set<std::string> declared = declared_replies(text);
  for (const CommandInfo& c : command_table()) {
    EXPECT_EQ(declared.erase(std::string(c.name)), 1u) << c.name << ": a command without a declared reply";
  }
  for (const std::string& name : declared) ADD_FAILURE() << name << ": a reply declared for no command";
}

TEST(ReplyTypesTest, ReadsOnlyTheReplyMapsMembers) {
  const std::string text =
      "interface Other {\n  not_a_command: string;\n}\n"
      "interface CommandReplies {\n  a_b: null;\n  c: { x: number; y: string } | null;\n"
      "  // a comment line\n  nested: {\n    inner: number;\n  };\n}\n"
      "interface After {\n  later: null;\n}\n";
  EXPECT_EQ(declared_replies(text), (std::set<std::string>{"a_b", "c"}));
}

}  // namespace
}  // namespace hv::bridge
