// The program double's scripted answers against the bridge's real ones: the
// same members with the same kinds of values, so page tests written against
// the double keep meaning something as the commands change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "desktop/bridge/dispatcher_commands.h"
#include "desktop/bridge/sync_commands.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv {
namespace {

using nlohmann::json;

std::string kind(const json& v) {
  if (v.is_number()) return "number";  // integers and floats are one kind on a page
  return v.type_name();
}

// Differences of shape between the double's value and the bridge's, as lines.
void compare(const json& scripted, const json& real, const std::string& at, std::vector<std::string>& out) {
  if (kind(scripted) != kind(real)) {
    // A member the real answer leaves null for now may carry a value later, and the reverse.
    if (!scripted.is_null() && !real.is_null()) out.push_back(at + ": " + kind(scripted) + " in the double, " + kind(real) + " in the bridge");
    return;
  }
  if (scripted.is_object()) {
    for (const auto& [k, v] : scripted.items()) {
      if (!real.contains(k)) out.push_back(at + "." + k + ": only in the double");
      else compare(v, real[k], at + "." + k, out);
    }
    for (const auto& [k, v] : real.items()) {
      if (!scripted.contains(k)) out.push_back(at + "." + k + ": missing from the double");
    }
  } else if (scripted.is_array() && !scripted.empty() && !real.empty()) {
    compare(scripted[0], real[0], at + "[0]", out);
  }
}

TEST(DoubleDriftTest, ScriptedAnswersHaveTheBridgesShape) {
  std::ifstream in(std::string(HV_SOURCE_DIR) + "/testing/ui/double/answers.json");
  const json answers = json::parse(in);
  testing::BridgeFixture f;
  bridge::add_dispatcher_commands(f.dispatcher());
  bridge::add_sync_commands(f.dispatcher());
  f.sign_in();
  for (const auto& [command, entry] : answers.items()) {
    SCOPED_TRACE(command);
    auto reply = f.invoke(entry["window"].get<std::string>(), command, entry["args"].dump());
    ASSERT_TRUE(reply) << reply.error();
    const json real = json::parse(*reply);
    std::vector<std::string> drift;
    compare(entry["value"], real, command, drift);
    EXPECT_TRUE(drift.empty()) << ::testing::PrintToString(drift) << "\nthe bridge answered " << *reply;
  }
}

}  // namespace
}  // namespace hv
