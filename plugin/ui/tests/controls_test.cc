#include <gtest/gtest.h>

#include "platform/plugin_gui/headless_platform.h"
#include "platform/plugin_gui/offscreen_surface.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "testing/plugin_gui/reference_image.h"

namespace hv::plugin::hui {
namespace {

TEST(ControlsTest, ButtonMetricsFollowItsHeight) {
  const struct {
    float height;
    float radius, icon, text;
  } kCases[] = {{32, 6, 16, 14.82f}, {40, 8, 18, 15.96f}, {47, 8, 18, 15.96f}, {48, 8, 18, 17.1f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.height);
    UiTest t;
    t.root.button(t.rec, {10, 10, 210, 10 + c.height}, "Join", 0, "join", [] {}, "play");
    const auto fill = t.ofKind(DrawOp::kFillRoundedRect).at(0);
    EXPECT_EQ(fill.radius, c.radius);
    EXPECT_EQ(fill.color, (Color{0x3A, 0x6A, 0xF0}));
    const auto icon = t.ofKind(DrawOp::kSvg).at(0);
    EXPECT_EQ(icon.rect.width(), c.icon);
    const auto label = t.text("Join");
    ASSERT_TRUE(label);
    EXPECT_FLOAT_EQ(label->size, c.text);
    EXPECT_EQ(label->font, "geist-600");
    // Icon, 8 px gap and label are centred as one group.
    const float group = c.icon + 8 + t.rec.text_width("geist-600", c.text, "Join");
    EXPECT_NEAR(icon.rect.left, 110 - group / 2, 0.01);
    EXPECT_NEAR(label->rect.left, icon.rect.right + 8, 0.01);
  }
}

TEST(ControlsTest, ButtonLooksAndRegions) {
  UiTest t;
  // Disabled: hover fill, faint label, no region, even when hovered.
  t.root.hoverId = hitId("off");
  t.root.button(t.rec, {0, 0, 100, 32}, "Off", 0, "off", [] {}, {}, false, false);
  EXPECT_EQ(t.ofKind(DrawOp::kFillRoundedRect)[0].color, kHover);
  EXPECT_EQ(t.text("Off")->color, kFaint);
  EXPECT_TRUE(t.root.hits.empty());
  EXPECT_TRUE(t.ofKind(DrawOp::kStrokeRoundedRect).empty());
  // A pressed button shrinks to 97 % about its centre.
  t.rec.clear();
  t.root.pressedId = hitId("p");
  t.root.button(t.rec, {0, 0, 100, 40}, "P", 0, "p", [] {});
  const Rect shrunk = t.ofKind(DrawOp::kFillRoundedRect)[0].rect;
  EXPECT_NEAR(shrunk.left, 1.5, 1e-4);
  EXPECT_NEAR(shrunk.top, 0.6, 1e-4);
  EXPECT_NEAR(shrunk.right, 98.5, 1e-4);
  EXPECT_NEAR(shrunk.bottom, 39.4, 1e-4);
  EXPECT_EQ(t.ofKind(DrawOp::kFillRoundedRect)[0].color, (Color{0x32, 0x60, 0xDD}));
  ASSERT_EQ(t.root.hits.size(), 1u);
  EXPECT_EQ(t.root.hits[0].rect, (Rect{0, 0, 100, 40}));  // the region keeps the full rectangle
  // Danger keeps its outline when disabled; secondary drops its outline.
  t.rec.clear();
  t.root.button(t.rec, {0, 0, 100, 32}, "D", 3, "d", [] {}, {}, false, false);
  t.root.button(t.rec, {0, 0, 100, 32}, "S", 1, "s", [] {}, {}, false, false);
  const auto strokes = t.ofKind(DrawOp::kStrokeRoundedRect);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].color, (Color{kCoral.r, kCoral.g, kCoral.b, 110}));
  EXPECT_EQ(strokes[0].rect, (Rect{0.5f, 0.5f, 99.5f, 31.5f}));
  // The icon comes after the label with the flag.
  t.rec.clear();
  t.root.button(t.rec, {0, 0, 200, 40}, "Open", 1, "o", [] {}, "external-link", true);
  EXPECT_GT(t.ofKind(DrawOp::kSvg)[0].rect.left, t.text("Open")->rect.right);
}

TEST(ControlsTest, SegmentsAreNamedByIndexAndDimmedOnesStillSelect) {
  UiTest t;
  std::vector<int> chosen;
  t.root.segmented(t.rec, {0, 0, 206, 40}, {"Send", "Receive"}, {"radio-tower"}, 0, "mode",
                   [&](int i) { chosen.push_back(i); }, 1);
  ASSERT_NE(t.region("mode0"), nullptr);
  ASSERT_NE(t.region("mode1"), nullptr);
  EXPECT_EQ(t.region("mode0")->rect, (Rect{4, 3, 102, 37}));
  EXPECT_EQ(t.region("mode1")->rect, (Rect{104, 3, 202, 37}));
  EXPECT_EQ(t.text("Receive")->color, (Color{0x91, 0x96, 0xA0}));
  EXPECT_EQ(t.text("Send")->font, "geist-600");
  EXPECT_EQ(t.ofKind(DrawOp::kSvg).size(), 1u);  // a shorter icon list leaves the rest without
  t.region("mode1")->onClick();
  t.region("mode0")->onClick();
  EXPECT_EQ(chosen, (std::vector<int>{1, 0}));
}

// A root view attached to a headless editor, for the controls that use its services.
struct EditorTest {
  EditorTest() {
    editor.set_platform(&platform);
    for (const auto& [id, bytes] : editorFonts()) EXPECT_TRUE(editor.load_font(id, bytes));
    root = &static_cast<HRoot&>(
        editor.attach_control(std::make_unique<HRoot>(Rect{0, 0, 560, 760}, port, editor.fonts())));
  }
  testing::FakePluginPort port;
  gui::Editor editor{560, 760, 1, port.fakeClock};
  gui::HeadlessPlatform platform;
  HRoot* root = nullptr;
  gui::RecordingCanvas rec{editor.fonts()};
};

TEST(ControlsTest, SliderDragsClampResetsAndOpensItsEntry) {
  EditorTest t;
  HRoot& root = *t.root;
  std::vector<float> changes;
  int resets = 0;
  root.screen = 1;
  root.slider(t.rec, {20, 200, 540, 240}, 0.5f, 0.25f, "450", "ms", "buffer", [&](float v) { changes.push_back(v); },
              [&] { ++resets; }, kTextReserveMs);
  // The track runs from 28 to 446 at m = 220; its region is 10 px wider each side.
  root.OnMouseDown(20, 220);
  root.OnMouseDrag(-50, 500, 0, 0);
  root.OnMouseDrag(900, 10, 0, 0);
  root.OnMouseUp(900, 10);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], 0);
  EXPECT_EQ(changes[1], 0);
  EXPECT_EQ(changes[2], 1);
  root.OnMouseDblClick(200, 220);
  EXPECT_EQ(resets, 1);
  EXPECT_FALSE(t.editor.text_entry_open());
  // The value box opens an entry of at most 8 characters over itself.
  root.OnMouseDown(500, 220);
  root.OnMouseUp(500, 220);
  ASSERT_TRUE(t.editor.text_entry_open());
  EXPECT_EQ(root.textTarget, kTextReserveMs);
  EXPECT_EQ(t.editor.text_entry()->text(), "450");
  t.editor.text_input("123456789");
  EXPECT_EQ(t.editor.text_entry()->text(), "45012345");
}

TEST(ControlsTest, SliderGeometry) {
  UiTest t;
  t.root.hoverId = hitId("lvl-val");
  t.root.slider(t.rec, {20, 200, 540, 240}, 1.5f, 0.5f, "0.0", "dB", "lvl", [](float) {}, [] {}, kTextStreamDb);
  const auto fills = t.ofKind(DrawOp::kFillRoundedRect);
  EXPECT_EQ(fills[0].rect, (Rect{28, 218, 446, 222}));  // the track
  EXPECT_EQ(fills[1].rect, (Rect{28, 218, 446, 222}));  // the value part, clamped to the end
  EXPECT_EQ(fills[2].rect, (Rect{236, 214, 238, 226}));  // the default mark
  const auto knob = t.ofKind(DrawOp::kFillCircle);
  EXPECT_EQ(knob[1].rect, (Rect{438, 212, 454, 228}));  // radius 8 while neither hovered nor pressed
  EXPECT_EQ(t.ofKind(DrawOp::kStrokeRoundedRect)[0].color, (Color{0x91, 0x96, 0xA0}));
  const float unit = t.rec.text_width("geist-400", 14.82f, "dB");
  EXPECT_FLOAT_EQ(t.text("0.0")->rect.right, 540 - 10 - unit);
  EXPECT_EQ(t.region("lvl")->tooltip, "Drag. Double-click to reset.");
  EXPECT_EQ(t.region("lvl")->rect, (Rect{18, 204, 456, 236}));
  EXPECT_EQ(t.region("lvl-val")->tooltip, "Click to type a value");
}

TEST(ControlsTest, SliderValueBoxHoldsItsWidestValues) {
  const struct {
    const char* value;
    const char* unit;
  } kCases[] = {{"100", "ms"}, {"450", "ms"}, {"1200", "ms"}, {"1500", "ms"}, {"0.0", "dB"}, {"-12.5", "dB"}, {"-60.0", "dB"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    UiTest t;
    t.root.slider(t.rec, {20, 200, 540, 240}, 0.5f, 0.5f, c.value, c.unit, "v", [](float) {}, [] {}, kTextReserveMs);
    const Rect box = t.region("v-val")->rect;
    const float valueW = t.rec.text_width("geist-mono-600", 17.1f, c.value);
    const Rect value = t.text(c.value)->rect;
    // The value is drawn right-aligned in its part: at least 8 px of the box stay clear on its left.
    EXPECT_GE(value.right - valueW - box.left, 8) << "box from " << box.left;
    EXPECT_EQ(box.right, 540);
    // The track still ends 22 px before the box.
    EXPECT_EQ(t.ofKind(DrawOp::kFillRoundedRect)[0].rect.right, box.left - 22);
  }
}

TEST(ControlsTest, PillWidthsAndSides) {
  UiTest t;
  const float label = t.rec.text_width("geist-600", 14.82f, "Live");
  EXPECT_FLOAT_EQ(t.root.pill(t.rec, 10, 50, "Live", 5, "", false), label + 32);
  EXPECT_FLOAT_EQ(t.root.pill(t.rec, 10, 50, "Live", 0, "", false), label + 18);
  EXPECT_FLOAT_EQ(t.root.pill(t.rec, 10, 50, "Live", 1, "check", false), label + 39);
  const float w = t.root.pill(t.rec, 300, 50, "Live", 4, "lock", true);
  const auto fills = t.ofKind(DrawOp::kFillRoundedRect);
  EXPECT_EQ(fills.back().rect, (Rect{300 - w, 36, 300, 64}));
  EXPECT_EQ(fills.back().color, (Color{0xA8, 0xC0, 0xFF, 31}));
  EXPECT_EQ(t.ofKind(DrawOp::kFillCircle)[0].rect, (Rect{19, 46.5f, 26, 53.5f}));  // the live dot
  EXPECT_FLOAT_EQ(t.ofKind(DrawOp::kText)[0].rect.left, 32);
}

TEST(ControlsTest, NoticeCardWithoutButtonRunsItsTitleFurther) {
  UiTest t;
  t.root.noticeCard(t.rec, {20, 100, 540, 170}, {0xE8, 0xB0, 0x4B}, "triangle-alert", "Title", "Body", "", {});
  EXPECT_EQ(t.text("Title")->rect.right, 524);
  EXPECT_TRUE(t.root.hits.empty());
  EXPECT_EQ(t.ofKind(DrawOp::kFillRoundedRect)[0].color, (Color{40, 32, 19}));  // 12 % amber into the base
  t.rec.clear();
  t.root.noticeCard(t.rec, {20, 100, 540, 170}, {0xE8, 0xB0, 0x4B}, "triangle-alert", "Title", "Body", "Retry", [] {});
  EXPECT_EQ(t.text("Title")->rect.right, 440);
  ASSERT_NE(t.region("banner-Retry"), nullptr);
  EXPECT_EQ(t.region("banner-Retry")->rect, (Rect{448, 119, 528, 151}));
}

TEST(ControlsTest, LevelMeterPositionsAndReadouts) {
  UiTest t;
  t.root.meterDb = {-60, -3, -6.2f, -90};
  EXPECT_EQ(t.root.levelMeter(t.rec, 20, 100, 300, false, true), 262);
  const std::string minus = "\xe2\x88\x92";
  EXPECT_TRUE(t.text(minus + "6.2"));
  EXPECT_TRUE(t.text(minus + "inf"));
  EXPECT_TRUE(t.text("0 dB"));
  EXPECT_TRUE(t.text(minus + "18"));
  // The right bar at -3 dB is past 0.9 and amber; the left at -60 draws no level.
  bool amber = false;
  for (const auto& f : t.ofKind(DrawOp::kFillRoundedRect)) amber |= f.color == Color{0xE8, 0xB0, 0x4B};
  EXPECT_TRUE(amber);
  EXPECT_FLOAT_EQ(t.text("0 dB")->rect.right, 258);
}

// A quiet meter (no connection) reads "-inf": whatever its levels and held
// peaks, it draws no bar and no peak mark beside that reading.
TEST(ControlsTest, QuietLevelMeterDrawsNoLevel) {
  UiTest t;
  t.root.meterDb = {-3, -12, -1, -6};
  t.root.levelMeter(t.rec, 40, 100, 480, true, false);
  const std::string inf = "\xe2\x88\x92inf";
  int readouts = 0;
  for (const DrawCall& d : t.ofKind(DrawOp::kText)) readouts += d.text == inf;
  EXPECT_EQ(readouts, 2);
  for (const DrawCall& f : t.ofKind(DrawOp::kFillRoundedRect)) {
    EXPECT_NE(f.color, (Color{0x63, 0xD6, 0x9B})) << "a green level at y " << f.rect.top;
    EXPECT_NE(f.color, (Color{0xE8, 0xB0, 0x4B})) << "an amber level at y " << f.rect.top;
    EXPECT_NE(f.color, kText) << "a peak mark at x " << f.rect.left;
  }
}

TEST(ControlsTest, SharedTexts) {
  UiTest t;
  ClientState& c = t.root.status.client;
  c.myPeer = 1;
  c.myUid = 10;
  c.hostUid = 30;
  c.peers = {{1, 10, "Me", "", false}, {2, 10, "Me too", "", false}, {3, 20, "Ann", "", false},
             {4, 20, "Ann again", "", false}, {5, 30, "", "", true}};
  EXPECT_EQ(t.root.otherMembers(false), (std::vector<std::string>{"Ann", "Someone"}));
  EXPECT_EQ(t.root.otherMembers(true), (std::vector<std::string>{"Ann"}));
  c.peers.resize(2);
  EXPECT_TRUE(t.root.otherMembers(false).empty());

  EXPECT_EQ(t.root.hostDisplayName(), "The host");
  t.root.lastHostName = "Kim";
  EXPECT_EQ(t.root.hostDisplayName(), "Kim");
  c.hostName = "Lee";
  EXPECT_EQ(t.root.hostDisplayName(), "Lee");

  const struct {
    const char* label;
    const char* words;
  } kCodecs[] = {{"FLAC 24-bit", "Lossless FLAC"}, {"PCM 24-bit", "Lossless PCM"}, {"Opus 320 kbps", "Opus 320 kbps"},
                 {"", "Audio"}};
  for (const auto& k : kCodecs) {
    t.root.status.codecLabel = k.label;
    EXPECT_EQ(t.root.codecInWords(), k.words);
  }
}

TEST(ControlsTest, GalleryMatchesItsReference) {
  testing::UiBench bench;
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    gui::OffscreenSurface surface(560, 760, scale, bench.fonts);
    testing::drawControlGallery(*bench.root, surface.begin_frame());
    const std::string name = scale == 1 ? "controls_1x.png" : "controls_2x.png";
    EXPECT_TRUE(hv::testing::matches_reference(surface.image(), HV_SOURCE_DIR "/plugin/ui/tests/reference/" + name,
                                               HV_TEST_OUTPUT_DIR));
  }
}

}  // namespace
}  // namespace hv::plugin::hui
