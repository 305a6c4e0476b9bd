/*
 * Exercises the permission commands on a state file inside the test's own data folder. The
 * system's consent and the opener of settings pages are passed in as functions, so a test decides
 * what the system would say and sees which pages would open. One test follows consent and the
 * introduction mark into the reported rows, the other follows which calls add a kind to the file's
 * "asked" member while the rest of the file stays as it was.
 */
#include "desktop/shell/permission_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "desktop/shell/tests/shell_fixture.h"

namespace hv::shell {
namespace {

using nlohmann::json;

// Gives "" for a file that can't be opened, since the iterator over a failed stream is at its end
// from the start.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PermissionTest : public ::testing::Test {
 protected:
  // Creates the folder first because an ofstream doesn't. The stream is a temporary, closed at the
  // end of its statement, so the text is in the file before the next read.
  void write_state(std::string_view text) {
    std::filesystem::create_directories(perm_state_path().parent_path());
    std::ofstream(perm_state_path(), std::ios::binary | std::ios::trunc) << text;
  }
  testing::DataFolder folder_;
};

TEST_F(PermissionTest, RowsCarryTheSystemsConsentAndTheIntroduction) {
  // Answers kNotDetermined for every kind but the microphone. That "screen" and "control" still
  // come out as "not_needed" shows that their rows don't follow this source.
  const ConsentSource consent = [](std::string_view kind) {
    if (kind == "microphone") return video::ConsentStatus{video::PrivacyConsent::kDenied, "Turned off for this computer"};
    return video::ConsentStatus{video::PrivacyConsent::kNotDetermined, "Not asked yet"};
  };
  const json want_rows = {{{"id", "microphone"}, {"state", "denied"}, {"note", "Turned off for this computer"}},
                          {{"id", "camera"}, {"state", "not_yet"}, {"note", "Not asked yet"}},
                          {{"id", "screen"}, {"state", "not_needed"}, {"note", ""}},
                          {{"id", "control"}, {"state", "not_needed"}, {"note", ""}}};
  EXPECT_EQ(cmd_permission_rows(consent), (json{{"intro_done", false}, {"platform", "windows"}, {"rows", want_rows}}));
  EXPECT_EQ(cmd_perm_diagnostics(consent)["microphone"], "Denied");
  EXPECT_EQ(cmd_perm_diagnostics(consent)["camera"], "NotDetermined");
  EXPECT_EQ(cmd_perm_diagnostics(consent)["mic_note"], "Turned off for this computer");
  EXPECT_FALSE(cmd_perm_diagnostics(consent)["exe"].get<std::string>().empty());
  EXPECT_EQ(cmd_permission_rows()["rows"][0]["state"], "granted");  // the desktop's defaults allow the microphone

  // Valid JSON of the wrong shape: it must read as an empty object, leave the introduction undone
  // and not stop the next write from replacing it.
  write_state(R"(["not", "an", "object"])");
  EXPECT_EQ(perm_state_read(), json::object());
  EXPECT_FALSE(cmd_permission_rows(consent)["intro_done"]);
  cmd_permission_intro_done();
  EXPECT_EQ(file_text(perm_state_path()), R"({"intro":true})");
  EXPECT_TRUE(cmd_permission_rows(consent)["intro_done"]);
  // No temporary file may stay beside the state file once the write is through.
  EXPECT_FALSE(std::filesystem::exists(perm_state_path().string() + ".tmp"));
  EXPECT_EQ(cmd_reset_screen_permission().error(), "Only needed on macOS");
}

TEST_F(PermissionTest, AskedKindsKeepOtherMembers) {
  write_state(R"({"intro":true,"theme":"dark","asked":{"camera":"1"}})");
  std::vector<std::string> opened;
  const SettingsOpener open = [&](std::string_view kind) { opened.emplace_back(kind); };
  // The cases share one state file and run in order, so each `asked` list also holds what earlier
  // cases recorded. Moving a case changes what the later ones must expect.
  const struct { const char* name; std::function<void()> call; std::vector<std::string> asked; } kCases[] = {
      {"request accessibility writes nothing", [] { cmd_permission_request("accessibility"); }, {"camera"}},
      {"open camera opens its page only", [&] { cmd_open_permission_settings("camera", open); }, {"camera"}},
      {"open accessibility records control", [&] { cmd_open_permission_settings("accessibility", open); },
       {"camera", "control"}},
      {"request microphone", [] { cmd_permission_request("microphone"); }, {"camera", "control", "microphone"}},
      {"open microphone", [&] { cmd_open_permission_settings("microphone", open); }, {"camera", "control", "microphone"}},
      {"open an unknown kind", [&] { cmd_open_permission_settings("printer", open); },
       {"camera", "control", "microphone"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.call();
    std::vector<std::string> kinds;
    for (const auto& [kind, id] : perm_state_asked()) kinds.push_back(kind);
    EXPECT_EQ(kinds, c.asked);
  }
  const json state = perm_state_read();
  EXPECT_EQ(state["theme"], "dark");
  EXPECT_EQ(state["intro"], true);
  EXPECT_EQ(state["asked"]["camera"], "1");  // untouched by later marks
  EXPECT_EQ(state["asked"]["control"], state["asked"]["microphone"]);  // one run, one id
  // "1" was seeded as the mark of another run, so this run's id has to differ from it.
  EXPECT_NE(state["asked"]["control"], "1");
  // "accessibility" was recorded as "control" but opened no page through the opener, and "printer"
  // did neither.
  EXPECT_EQ(opened, (std::vector<std::string>{"camera", "microphone"}));
}

}  // namespace
}  // namespace hv::shell
