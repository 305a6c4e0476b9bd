// The translation commands that wait on the service or the pack check,
// through the dispatcher against the service double.
#include "desktop/commands/translate_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/commands/service_handlers.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::commands {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

std::string answer_text(const platform::CommandReply& r) { return r.ok() ? *r : "error: " + r.error(); }

class TranslateHandlersTest : public ::testing::Test {
 protected:
  TranslateHandlersTest() { add_service_handlers(f_.dispatcher()); }
  std::string call(const char* name, std::string_view payload = "{}") {
    return answer_text(f_.invoke("main", name, payload));
  }
  BridgeFixture f_;
};

constexpr const char* kSid = "abcdefghijklmnopqrstuv";

TEST_F(TranslateHandlersTest, TheRoomAnswerCarriesTheServicesFourFieldsInByteOrder) {
  EXPECT_EQ(call("translate_room", R"({"sid":"abcdefghijklmnopqrstuv"})"), "error: signed_out");
  EXPECT_EQ(f_.service().requests().size(), 0u);

  f_.sign_in();
  f_.service().reply("GET", std::string("/session/api/sessions/") + kSid + "/translate",
                     {200, R"({"allowed":true,"reason":"host allows","server_uids":[7,-3],"stranger":false})"});
  EXPECT_EQ(call("translate_room", R"({"sid":"abcdefghijklmnopqrstuv"})"),
            R"({"allowed":true,"reason":"host allows","server_uids":[7,-3],"stranger":false})");
}

TEST_F(TranslateHandlersTest, RoomFailuresAnswerTheirDisplayText) {
  f_.sign_in();
  f_.service().reply("GET", std::string("/session/api/sessions/") + kSid + "/translate", {404, R"({"error":"x"})"});
  const std::string missing = call("translate_room", "{}");
  EXPECT_NE(missing.find("sid"), std::string::npos) << missing;
  EXPECT_NE(call("translate_room", R"({"sid":5})").find("sid"), std::string::npos);
  const std::string refused = call("translate_room", R"({"sid":"abcdefghijklmnopqrstuv"})");
  EXPECT_EQ(refused.rfind("error: ", 0), 0u) << refused;
  EXPECT_NE(refused, "error: Translation failed - please try again");
}

TEST_F(TranslateHandlersTest, TheViewNeedsNoSessionAndNamesItsParts) {
  const json view = json::parse(call("translate_get"));
  ASSERT_TRUE(view.is_object()) << view.dump();
  EXPECT_TRUE(view.contains("pack"));
  EXPECT_TRUE(view.contains("engine"));
}

}  // namespace
}  // namespace hv::commands
