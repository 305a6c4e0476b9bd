// The pages' table of what to do with each kind of failure against the
// core's table of kinds: a kind added, renamed or dropped on one side only
// would leave a page acting on a name the core never sends, or a failure
// the pages only show.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/failure_text.h"

namespace hv {
namespace {

// The rows "  name: 'action'," of the pages' ERROR_KIND_ACTIONS, in their order.
std::map<std::string, std::string> page_actions(std::vector<std::string>& order) {
  std::ifstream in(std::string(HV_SOURCE_DIR) + "/desktop/ui/web/app/error_kinds.js");
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  const size_t open = page.find("const ERROR_KIND_ACTIONS = Object.freeze({");
  const size_t close = page.find("});", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::string body = page.substr(open, close - open);
  const std::regex row(R"(\n\s*([a-z_]+): '([a-z_]+)',)");
  std::map<std::string, std::string> actions;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it) {
    order.push_back((*it)[1]);
    actions[(*it)[1]] = (*it)[2];
  }
  return actions;
}

TEST(ErrorKindsDriftTest, ThePagesActOnExactlyTheKindsTheCoreNames) {
  std::vector<std::string> order;
  const std::map<std::string, std::string> actions = page_actions(order);
  ASSERT_FALSE(actions.empty()) << "no ERROR_KIND_ACTIONS table in app/error_kinds.js";
  EXPECT_EQ(order.size(), actions.size()) << "a kind listed twice";
  std::set<std::string> core;
  for (const ErrorKindRow& row : error_kind_table()) core.insert(std::string(row.name));
  std::set<std::string> pages;
  for (const auto& [kind, action] : actions) pages.insert(kind);
  EXPECT_EQ(pages, core);
}

}  // namespace
}  // namespace hv
