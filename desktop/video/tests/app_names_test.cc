/*
 * Tests how a program's path becomes a display name, how programs are sorted and how one is found
 * by its id. The sort and the lookup run on the Entry type defined here, so they have to work with
 * a caller's own type that has an id and a name.
 */
#include "desktop/video/app_names.h"

#include <gtest/gtest.h>

#include <memory>

namespace hv::video {
namespace {

// Known programs get their proper spelling and others just a capital first letter. A version may
// follow a known name, as in "ardour-7.3.0~ds0", but a longer word is no match: "museum" does not
// become "MusE".
TEST(AppDisplayNameTest, FriendlyNamesAndStems) {
  const struct { const char* path; const char* want; } kCases[] = {
      {R"(C:\Program Files\Google\chrome.exe)", "Chrome"},
      {R"(C:\Program Files\Edge\MSEDGE.EXE)", "Microsoft Edge"},
      {R"(C:\obs\obs64.exe)", "Obs64"},
      {R"(C:\Games\Player.Exe)", "Player.Exe"},  // only the three spellings are dropped
      {"/Applications/vlc.app", "VLC"},
      {"/usr/bin/firefox", "Firefox"},
      {R"(C:\Apps\)", ""},
      {"spotify", "Spotify"},
      {"/opt/bitwig-studio/bin/BitwigStudio", "Bitwig Studio"},
      {"/usr/lib/ardour7/ardour-7.3.0~ds0", "Ardour"},
      {"/opt/Mixbus10/bin/mixbus10", "Mixbus"},
      {"/usr/bin/qtractor", "Qtractor"},
      {"/usr/bin/lmms", "LMMS"},
      {"/usr/bin/rosegarden", "Rosegarden"},
      {"/usr/bin/muse4", "MusE"},
      {"/usr/bin/zrythm", "Zrythm"},
      {"/usr/local/lib/renoise-3.4.3/renoise", "Renoise"},
      {"/usr/bin/Waveform13", "Waveform"},
      {"/usr/share/carla/carla-rack", "Carla"},
      {R"(C:\Program Files\LMMS\lmms.exe)", "LMMS"},
      {"/usr/lib/ardour7/ardour-vst3-scanner", "Ardour-vst3-scanner"},
      {"/usr/bin/museum", "Museum"},
      {".exe", ""},
      {"exe", "Exe"},
      {"/opt/straße", "Straße"},
      {"/opt/ßound.exe", "SSound"},  // full upper-case mapping of the first character
      {"/opt/élan", "Élan"},
      {"/opt/\xff" "bad", "\xff" "bad"},  // a malformed first byte stays as it is
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app_display_name(c.path), c.want);
  }
}

struct Entry {
  std::string id;
  std::string name;
  std::shared_ptr<int> held;  // shows what the lookup releases
};

TEST(SoundAppOrderTest, SortsByLowerCaseNamesStably) {
  // Each id is one digit, so the sorted order can be compared as a single string.
  std::vector<Entry> apps = {{"1", "chrome"}, {"2", "Brave"}, {"3", "Ableton Live"}, {"4", "Ableton"},
                             {"5", "brave"},  {"6", "Émile"}, {"7", "Zed"}};
  sort_sound_apps(apps);
  std::string ids;
  for (const auto& a : apps) ids += a.id;
  // "émile" sorts after "zed" byte by byte; the two Braves keep their order.
  EXPECT_EQ(ids, "4325176");
  // Lower-casing goes beyond ASCII here, unlike in the id lookup below.
  EXPECT_EQ(sound_app_order("ÀB", "àb"), std::strong_ordering::equal);
  // U+0130 lower-cases to "i" and a combining dot, three bytes that are a prefix of the other
  // name, so it sorts first.
  EXPECT_EQ(sound_app_order("\xc4\xb0", "i\xcc\x87" "x"), std::strong_ordering::less);  // lower-casing U+0130 lengthens it
}

// Both "Tool" and "Second" match the id when ASCII case is ignored; the first in the list has to
// win.
TEST(FindAppByIdTest, MatchesAsciiCaseOnly) {
  auto make = [] {
    return std::vector<Entry>{{R"(c:\apps\other.exe)", "Other", std::make_shared<int>(1)},
                              {R"(c:\apps\tool.exe)", "Tool", std::make_shared<int>(2)},
                              {R"(C:\APPS\TOOL.EXE)", "Second", std::make_shared<int>(3)},
                              {R"(c:\apps\élan.exe)", "Élan", nullptr}};
  };
  auto list = make();
  // A weak pointer does not keep the first entry alive, so it expires once the lookup has
  // destroyed the entries it does not return.
  std::weak_ptr<int> first = list[0].held;
  auto found = find_app_by_id(std::move(list), R"(C:\Apps\TOOL.EXE)");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Tool");
  EXPECT_TRUE(first.expired());  // the rest of the list is gone
  // "É" and "é" are different bytes outside ASCII, so this id is not found.
  EXPECT_FALSE(find_app_by_id(make(), R"(c:\apps\Élan.exe)"));
  // A prefix of an id is not enough.
  EXPECT_FALSE(find_app_by_id(make(), R"(c:\apps\tool.ex)"));
  EXPECT_FALSE(find_app_by_id(std::vector<Entry>{}, "x"));
}

}  // namespace
}  // namespace hv::video
