/*
 * Tests which windows count as a music program's and which part of a capture area such a window
 * takes up. The region is expected as text: left, top, width and height as fractions of the area,
 * with four decimals. The windows are made by a small helper and no real desktop is involved.
 */
#include "desktop/video/daw_window.h"

#include <gtest/gtest.h>

namespace hv::video {
namespace {

CaptureSource window(std::string title, double x, double y, double w, double h) {
  CaptureSource s;
  s.app = title;
  // The app field keeps the full title while the name is cut to 80 bytes.
  s.name = title.substr(0, 80);
  s.x = x, s.y = y, s.w = w, s.h = h;
  s.window = true;
  return s;
}

TEST(DawWindowTest, KnowsTheHostsByTitle) {
  // Letter case counts: "Reaper" and "REAPER" are known, "reaper" is not.
  const struct { const char* title; bool want; } kCases[] = {
      {"untitled - REAPER v7", true}, {"Reaper", true}, {"reaper", false},
      {"Cubase Pro Project - song", true}, {"FL64", true}, {"Studio One - Song", true}, {"Notes", false},
      {"Live set - Ardour", true}, {"mix - Mixbus", true}, {"Untitled1 - Qtractor", true},
      {"LMMS 1.2.2 - Untitled", true}, {"Untitled - Rosegarden", true}, {"MusE: untitled", true},
      {"Zrythm - demo", true}, {"Renoise 3.4.3 - Untitled", true}, {"Waveform 13 - Edit 1", true},
      {"Carla - rack.carxp", true}, {"muse notes", false}, {"ardour.txt - Editor", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(is_daw_window(window(c.title, 0, 0, 10, 10)), c.want);
  }
  CaptureSource short_name = window("Editor", 0, 0, 10, 10);
  // The app field still says "Editor", so the name alone has to be enough.
  short_name.name = "Bitwig Studio";
  EXPECT_TRUE(is_daw_window(short_name));
}

TEST(DawWindowTest, RegionOfTheLargestCentredWindow) {
  CaptureSource area;
  area.w = 1920, area.h = 1080;
  // A window counts only if its centre lies in the area: 1500 + 480 = 1980 is past 1920, and 1820
  // + 100 = 1920 is already outside. Size means area, so 800 x 600 ties with 1200 x 400. A left
  // edge of -100 becomes 0 while the width stays 1000 / 1920 = 0.5208; a width of 1900 starting at
  // the middle is cut to 0.5000.
  const struct {
    const char* name;
    std::vector<CaptureSource> windows;
    std::optional<std::string> want;
  } kCases[] = {
      {"half the width", {window("x - REAPER", 480, 0, 960, 1080)}, "0.2500,0.0000,0.5000,1.0000"},
      {"centre outside", {window("x - REAPER", 1500, -20, 960, 1100)}, std::nullopt},
      {"clamped left edge", {window("Ableton Live 12", -100, 100, 1000, 500)}, "0.0000,0.0926,0.5208,0.4630"},
      {"equal sizes: the later one",
       {window("Cubase", 0, 0, 800, 600), window("Nuendo", 100, 200, 1200, 400)},
       "0.0521,0.1852,0.6250,0.3704"},
      {"larger first wins over a later smaller one",
       {window("Cubase", 0, 0, 1000, 600), window("Nuendo", 100, 200, 200, 100)},
       "0.0000,0.0000,0.5208,0.5556"},
      {"not a DAW", {window("Editor", 0, 0, 1920, 1080)}, std::nullopt},
      {"right edge is outside", {window("FL Studio", 1820, 0, 200, 100)}, std::nullopt},
      {"wider than the area", {window("FL Studio", 960, 0, 1900, 100)}, "0.5000,0.0000,0.5000,0.0926"},
      {"empty list", {}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(daw_window_in_area(area, c.windows), c.want);
  }
}

TEST(DawWindowTest, AreaOffsetOnTheDesktop) {
  CaptureSource area;
  // The area's origin is subtracted first: (2560 - 1920) / 2560 = 0.25, and -200 against -200
  // gives 0.
  area.x = 1920, area.y = -200, area.w = 2560, area.h = 1440;
  const std::vector<CaptureSource> windows = {window("Bitwig Studio", 2560, -200, 1280, 720)};
  EXPECT_EQ(daw_window_in_area(area, windows), "0.2500,0.0000,0.5000,0.5000");
  // An area left at its defaults gives no region, even with a matching window in the list.
  CaptureSource empty;
  EXPECT_EQ(daw_window_in_area(empty, windows), std::nullopt);
}

}  // namespace
}  // namespace hv::video
