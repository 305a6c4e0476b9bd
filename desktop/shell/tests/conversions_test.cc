#include "desktop/shell/records/conversions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "desktop/shell/task_pool.h"

namespace hv::shell {
namespace {

using records::InputEvent;

TEST(InputEventFromUiTest, KeepsConvertsOrDrops) {
  std::string forty;
  for (int i = 0; i < 20; ++i) forty += "aß";  // 40 characters, 60 bytes
  std::string thirty_two;
  for (int i = 0; i < 16; ++i) thirty_two += "aß";
  const struct {
    const char* name;
    UiInput in;
    std::optional<InputEvent> want;
  } kCases[] = {
      {"move", {.k = "move", .x = 100, .y = 65535}, records::InputMove{100, 65535}},
      {"button 4", {.k = "btn", .x = 1, .y = 2, .b = 4, .d = true}, records::InputButton{4, true, 1, 2}},
      {"button 5", {.k = "btn", .b = 5, .d = true}, std::nullopt},
      {"known key", {.k = "key", .d = true, .code = "KeyA"}, records::InputKey{0x04, true}},
      {"unknown key", {.k = "key", .d = true, .code = "Hyper"}, std::nullopt},
      {"no code", {.k = "key", .d = true}, std::nullopt},
      {"wheel limited", {.k = "wheel", .dx = 5000, .dy = -7000}, records::InputWheel{3000, -3000}},
      {"wheel kept", {.k = "wheel", .dx = -12, .dy = 3000}, records::InputWheel{-12, 3000}},
      {"text cut by characters", {.k = "text", .s = forty}, records::InputText{thirty_two}},
      {"empty text", {.k = "text"}, std::nullopt},
      {"release", {.k = "release"}, records::InputRelease{}},
      {"hover", {.k = "hover", .x = 1}, std::nullopt},
      {"no kind", {}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(input_event_from_ui(c.in), c.want);
  }
  // Of 40 events whose first 5 are "hover", the first 32 give 27 events.
  std::vector<UiInput> list(40, UiInput{.k = "move"});
  for (int i = 0; i < 5; ++i) list[i].k = "hover";
  size_t kept = 0;
  for (size_t i = 0; i < 32; ++i) kept += input_event_from_ui(list[i]).has_value();
  EXPECT_EQ(kept, 27u);
}

TEST(PluginCopyItemTest, PathAndVersion) {
  EXPECT_EQ(plugin_copy_item({"/usr/lib/vst3/HalvernSession.vst3", "modified 1700000000"}).dump(),
            R"({"path":"/usr/lib/vst3/HalvernSession.vst3","version":"modified 1700000000"})");
  EXPECT_EQ(plugin_copy_item({"", ""}).dump(), R"({"path":"","version":""})");
}

TEST(DoorTaskTest, JoinKeepsTheResultsOfTasksThatEndedInOrder) {
  TaskPool pool(2, "hv-rt-test");
  const std::vector<std::string> relays = {"eu-1", "us-1", "ap-1"};
  auto handles = door_task_spawn(relays, "door-token", pool, [](const std::string& relay, const std::string& text) {
    if (relay == "us-1") throw std::runtime_error("task failed");
    return relay + "/" + text;
  });
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(door_task_join(std::move(handles), pool), (std::vector<std::string>{"eu-1/door-token", "ap-1/door-token"}));
  EXPECT_TRUE(door_task_join(std::vector<std::future<int>>{}, pool).empty());
}

TEST(DoorTaskTest, TasksThatNeverRanAreLeftOut) {
  std::vector<std::future<int>> handles;
  {
    TaskPool pool(0, "hv-rt-test");  // no workers: nothing runs before the pool ends
    handles = door_task_spawn(std::vector<int>{1, 2}, "", pool, [](int v, const std::string&) { return v; });
  }
  TaskPool other(1, "hv-rt-test");
  EXPECT_TRUE(door_task_join(std::move(handles), other).empty());
}

}  // namespace
}  // namespace hv::shell
