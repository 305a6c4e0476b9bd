// The translation commands that wait on the service or the pack check,
// through the dispatcher against the service double.
#include "desktop/commands/src/translate_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/commands/src/service_handlers.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::commands {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::answer_text;

class TranslateHandlersTest : public ::testing::Test {
 protected:
  TranslateHandlersTest() { add_service_handlers(f_.dispatcher()); }
  std::string call(const char* name, std::string_view payload = "{}") { return call_from("main", name, payload); }
  std::string call_from(const char* window, const char* name, std::string_view payload) {
    return answer_text(f_.invoke(window, name, payload));
  }
  BridgeFixture f_;
};

// No page calls translate_room: every window is refused before its handler runs.
TEST_F(TranslateHandlersTest, TheRoomCommandIsGrantedToNoWindow) {
  f_.sign_in();
  for (const char* window : {"main", "overlay", "share-frame"}) {
    EXPECT_EQ(call_from(window, "translate_room", R"({"sid":"abcdefghijklmnopqrstuv"})"),
              "error: Command translate_room not allowed by ACL");
  }
  EXPECT_EQ(f_.service().requests().size(), 0u);
}

TEST_F(TranslateHandlersTest, TheViewNeedsNoSessionAndNamesItsParts) {
  const json view = json::parse(call("translate_get"));
  ASSERT_TRUE(view.is_object()) << view.dump();
  EXPECT_TRUE(view.contains("pack"));
  EXPECT_TRUE(view.contains("engine"));
}

}  // namespace
}  // namespace hv::commands
