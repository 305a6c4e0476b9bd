// The settings screen on the recording back end and in a headless editor.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/plugin_gui/headless_platform.h"
#include "plugin/service/session_link.h"
#include "plugin/ui/tests/ui_test_util.h"

namespace hv::plugin::hui {
namespace {

// A link whose token names `sid`, at the default relay.
std::string madeLink(std::string_view sid, std::string_view token_tail = ".sig") {
  // For the sid "AB" this gives {"sid":"AB","v":1}. The sid goes in unescaped, so it must hold no
  // quote or backslash.
  const std::string claims = R"({"sid":")" + std::string(sid) + R"(","v":1})";
  // The claims begin with {" and so each token begins with "eyJ" in base64url, which the paste
  // test searches for. The tail is added as plain text after the encoding and stays readable.
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) +
      std::string(token_tail);
  return makeSessionLink(token, "");
}

// The settings screen inside a headless editor.
struct EditorTest : EditorUi {
  // Screen 1 is the settings screen, so clicks through this editor land on it without going there
  // first.
  EditorTest() { root->screen = 1; }
};

TEST(SettingsScreenTest, LayoutOfTheFirstBlocks) {
  UiTest t;
  t.draw(1);
  ASSERT_TRUE(t.region("q-Auto"));
  // The sides are left, top, right and bottom: this block is 520 px wide, and the next starts 8 px
  // below it, at 202 after 194.
  EXPECT_EQ(t.region("q-Auto")->rect, (Rect{20, 116, 540, 194}));
  EXPECT_EQ(t.region("q-Lossless")->rect, (Rect{20, 202, 540, 262}));
  EXPECT_TRUE(t.text(" - recommended"));
  EXPECT_TRUE(t.text("up to 1.2 Mbit/s"));
  t.click("q-High");
  EXPECT_EQ(t.port.calls.back(), "applyQualityChoice 1");
  t.click("st-set3");
  EXPECT_EQ(t.port.calls.back(), "applyBufferChoice 3");
  // Everything below the fold scrolls: the body is taller than the view.
  EXPECT_GT(t.root.contentHeight[1], 705);
  // A turn of -100 goes far past the end on purpose. The offset must stop where the last line
  // meets the view's bottom, at the content height less the 704 px view.
  t.root.OnMouseWheel(0, 300, -100);
  EXPECT_FLOAT_EQ(t.root.scrollOffset[1], t.root.contentHeight[1] - 704);
}

TEST(SettingsScreenTest, ScrollThumbOnlyPastOnePixelMore) {
  // Each pair straddles the limit: 705 in a view of 704 is over by exactly 1 and gets no thumb,
  // 706 is over by 2 and gets one. The second view height shows that the limit moves with the
  // view.
  const struct {
    float content;
    float view;
    bool thumb;
  } kCases[] = {{705, 704, false}, {706, 704, true}, {661, 660, false}, {662, 660, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    // The recorder keeps earlier calls, so a shared one would still hold the second case's thumb
    // when the third expects none.
    UiTest t;
    t.root.scrollThumb(t.rec, c.content, c.view, 0);
    EXPECT_EQ(t.ofKind(DrawOp::kFillRoundedRect).size(), c.thumb ? 1u : 0u);
  }
  UiTest t;
  t.root.scrollThumb(t.rec, 1408, 704, 704);
  const DrawCall thumb = t.ofKind(DrawOp::kFillRoundedRect).at(0);
  // The content is twice the view, so the thumb takes half of it, 352 px. At the largest offset,
  // 704, it fills the lower half from 408 to 760, less 2 px at each end: 410 to 758.
  EXPECT_EQ(thumb.rect, (Rect{554, 56 + 352 + 2, 557, 56 + 704 - 2}));
}

TEST(SettingsScreenTest, BufferSliderGivesMultiplesOfTen) {
  UiTest t;
  t.draw(1);
  const HitRegion* track = t.region("buffer");
  ASSERT_TRUE(track);
  auto drag = track->onDrag;
  // The track has 10 px at each end that lie outside the value range, so a fraction of 0 is 10 px
  // in from the left edge.
  const float left = track->rect.left + 10, width = track->rect.width() - 20;
  for (float f : {0.0f, 0.1234f, 0.5f, 0.777f, 1.0f, 1.5f}) {
    drag(left + width * f, 0);
    const double v = t.port.params[PluginPort::kBuffer].value;
    // The remainder is compared exactly, so a value such as 279.999 fails; near a multiple of ten
    // is not enough.
    EXPECT_EQ(std::fmod(v, 10), 0) << f;
    EXPECT_GE(v, 100);
    EXPECT_LE(v, 1500);
  }
  // The last drag, at 1.5, ended half a width past the right end, so the value left behind must be
  // the upper limit.
  EXPECT_EQ(t.port.params[PluginPort::kBuffer].value, 1500);
  auto reset = track->onDoubleClick;
  reset();
  EXPECT_EQ(t.port.calls.back(), "setParamFromUi 4 450.000");
  // The value box opens an entry for the reserve.
  ASSERT_TRUE(t.region("buffer-val"));
  // Rounded to one decimal this is -60.0, and a level that close must already read as off, not as
  // a number.
  t.port.params[PluginPort::kStreamLevel].value = -59.96;
  t.draw(1);
  EXPECT_TRUE(t.text("Off"));
}

TEST(SettingsScreenTest, AccountRow) {
  UiTest t;
  t.draw(1);
  EXPECT_TRUE(t.text("Not signed in on this computer."));
  t.click("connect-set");
  EXPECT_EQ(t.port.calls.back(), "startPairing");
  EXPECT_EQ(t.root.screen, 0);

  t.port.account.state = SignInState::signedIn;
  t.port.account.userName = "";
  t.port.account.userHandle = "";
  t.draw(1);
  EXPECT_TRUE(t.text("H"));  // the avatar of an empty name
  EXPECT_TRUE(t.text("this computer: Studio-PC"));  // no handle: no "@" and dash
  t.click("signout");
  // The last two calls are compared in order: the session has to be left before the sign-out.
  // Calls logged earlier don't matter.
  const std::vector<std::string> want = {"leaveSession", "signOut"};
  EXPECT_EQ(std::vector<std::string>(t.port.calls.end() - 2, t.port.calls.end()), want);
  EXPECT_EQ(t.root.screen, 0);

  // When the sign-in comes through the app, the row still names the account but must offer no
  // sign-out button here.
  t.port.account.viaApp = true;
  t.port.account.userName = "Sam";
  t.port.account.userHandle = "sam";
  t.draw(1);
  bool sawApp = false;
  // rfind with position 0 can match only at the start, so this is a "begins with" test. The |=
  // keeps a hit from an earlier text when later ones differ.
  for (const std::string& s : t.texts()) sawApp |= s.rfind("@sam - signed in through", 0) == 0;
  EXPECT_TRUE(sawApp);
  EXPECT_FALSE(t.region("signout"));
}

TEST(SettingsScreenTest, AboutAndCreditLinesDoNotOverlap) {
  UiTest t;
  t.draw(1);
  std::optional<DrawCall> about, lastAbout, credit;
  // Later matches overwrite earlier ones, so each variable ends up with the last text that fits.
  for (const DrawCall& d : t.rec.calls()) {
    if (d.op != DrawOp::kText) continue;
    if (d.text.rfind("Halvern Session plugin 0.4.7", 0) == 0) about = d;
    if (d.text.find("LICENSES.txt") != std::string::npos) lastAbout = d;
    if (d.text.find("FreeType") != std::string::npos) credit = d;
  }
  ASSERT_TRUE(about);
  ASSERT_TRUE(lastAbout);
  ASSERT_TRUE(credit);
  EXPECT_GE(credit->rect.top, lastAbout->rect.bottom);
  // The page ends at least 62 px below the About block's top.
  EXPECT_GE(t.root.contentHeight[1] + 56, about->rect.top + 62);
}

// The About line names the formats the plug-in ships in, and the version
// as the other screens give it.
TEST(SettingsScreenTest, AboutNamesTheShippedFormats) {
  for (const bool standalone : {false, true}) {
    SCOPED_TRACE(standalone ? "app" : "plugin");
    UiTest t;
    t.root.standalone = standalone;
    t.draw(1);
    std::string about;
    for (const DrawCall& d : t.ofKind(DrawOp::kText)) {
      const bool first = d.text.rfind("Halvern Session ", 0) == 0;
      // The sentence may be wrapped over several draw calls. Collecting starts at the line that
      // begins with the product name and stops once "download." is in, so the credit lines below
      // stay out.
      if (first || (!about.empty() && about.find("download.") == std::string::npos)) {
        about += (about.empty() ? "" : " ") + d.text;
      }
    }
    EXPECT_EQ(about, std::string("Halvern Session ") + (standalone ? "app" : "plugin") +
                         " 0.4.7 - VST3, CLAP. Licences: LICENSES.txt in the download.");
  }
}

TEST(SettingsScreenTest, OutputDeviceMenu) {
  EditorTest e;
  EXPECT_FALSE(e.region("device"));  // a plug-in build has no output device section
  // The root has a flag of its own and already exists here, so the port and the root are both
  // switched.
  e.port.standalone = true;
  e.root->standalone = true;
  e.click("device");
  ASSERT_TRUE(e.editor.menu_open());
  ASSERT_EQ(e.root->menu.num_items(), 1);
  EXPECT_EQ(e.root->menu.items()[0].text, "No audio outputs found");
  EXPECT_FALSE(e.root->menu.items()[0].enabled);
  // The one menu row is only a message; with the root's list empty, no device stands behind it.
  EXPECT_TRUE(e.root->menuItems.empty());

  e.port.devices = {"Speakers", "Headphones"};
  e.click("device");
  // Menu indices count from 0, so 1 is the second device. Calling the handler directly takes the
  // place of a mouse pick.
  e.root->OnPopupMenuSelection(&e.root->menu, 1);
  EXPECT_EQ(e.port.calls.back(), "selectOutputDevice Headphones");
}

TEST(SettingsScreenTest, SizeWritesTheScaleFreeOfTheLocale) {
  // Hosts set LC_NUMERIC; a German one wrote "1,50", which read back as 1.
  GermanNumbers german;
  // Without the German locale even code that follows the locale would write "1.50", and the test
  // would pass without proving anything.
  ASSERT_TRUE(german.ok) << "localedef (Debian locales) could not build de_DE";
  {
    EditorTest e;
    e.click("scale2");
    EXPECT_EQ(e.port.uiFile["scale"], "1.50");
    ASSERT_FALSE(e.platform.resize_requests.empty());
    // The unscaled window is 560 by 760, and 1.5 times that is 840 by 1140.
    EXPECT_EQ(e.platform.resize_requests.back(), (gui::PixelSize{840, 1140}));
    // The size segment follows the drawing scale.
    const struct {
      // A scale need not match a segment exactly: 1.26 still selects 125%. At 1.3 no segment is
      // close enough, and the first one, 100%, is selected, though 125% is nearer.
      float scale;
      int selected;
    } kScales[] = {{1.5f, 2}, {1.26f, 1}, {1.3f, 0}, {2.0f, 3}};
    for (const auto& s : kScales) {
      SCOPED_TRACE(s.scale);
      ASSERT_TRUE(e.editor.resize_to_scale(s.scale));
      // Only the empty recorder of this object is used; the root being drawn is the editor's.
      UiTest t;
      e.root->Draw(t.rec);
      // The selected segment's label is drawn in "geist-600".
      const char* kLabels[] = {"100%", "125%", "150%", "200%"};
      for (int i = 0; i < 4; ++i) {
        const auto label = t.text(kLabels[i]);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->font == "geist-600", i == s.selected) << kLabels[i];
      }
    }
  }
}

TEST(SettingsScreenTest, PasteShowsOnlyTheShortForm) {
  EditorTest e;
  e.root->advancedOpen = true;
  const std::string link = madeLink("AbCdEfGhIjKlMnOpQrStUv", ".secret-signature");
  // Spaces and line ends around a copied link are trimmed before the port sees it, as the expected
  // call shows.
  e.platform.clipboard_text = link + "  \r\n";
  e.click("adv-paste");
  EXPECT_EQ(e.port.calls.back(), "pasteLink " + link);
  // Six of the id's 22 characters are kept, and the dots replace the rest.
  EXPECT_EQ(e.root->pasteText, std::string(kServiceDomain) + "/session/AbCdEf...");
  EXPECT_EQ(e.root->pasteText.find("secret"), std::string::npos);
  EXPECT_EQ(e.root->pasteText.find("eyJ"), std::string::npos);  // no part of the token

  // A tab is the parser's to judge.
  e.platform.clipboard_text = link + "\t";
  e.click("adv-paste");
  EXPECT_EQ(e.port.calls.back(), "pasteLink " + link + "\t");

  e.port.pasteError = "Session link is damaged";
  // With no text on the clipboard the port is still asked, with an empty string, and its error
  // text is what the user reads.
  e.platform.clipboard_text.reset();
  e.click("adv-paste");
  EXPECT_EQ(e.port.calls.back(), "pasteLink ");
  EXPECT_EQ(e.root->pasteText, "Session link is damaged");
}

TEST(SettingsScreenTest, ConnectJoinsThePastedLink) {
  UiTest t;
  t.root.advancedOpen = true;
  t.draw(1);
  EXPECT_TRUE(t.text("Nothing pasted. Only the start of the session id is ever shown."));
  EXPECT_FALSE(t.region("adv-connect"));  // disabled until a link is pasted

  // A failed join keeps the screen and shows the engine's text, or the fallback.
  t.port.link = "halvern-session://join?relay=x&token=y";
  t.port.pasteError = "This session link has expired";
  t.draw(1);
  t.click("adv-connect");
  EXPECT_EQ(t.root.pasteText, "This session link has expired");
  EXPECT_EQ(t.root.screen, 1);
  // The port's error text is still set here, yet an outright refusal shows the screen's own
  // fallback.
  t.port.joinRefused = true;
  t.click("adv-connect");
  EXPECT_EQ(t.root.pasteText, "Paste a token first.");
  t.port.joinRefused = false;

  // The earlier session's title and owner do not carry over to the pasted one.
  t.port.pasteError.clear();
  // These are set after the failed attempts, so it is the successful join that has to clear them.
  t.root.currentTitle = "Old session";
  t.root.currentOwner = "Ada";
  t.click("adv-connect");
  EXPECT_EQ(t.port.calls.back(), "joinLink halvern-session://join?relay=x&token=y");
  EXPECT_EQ(t.root.screen, 0);
  EXPECT_FALSE(t.root.advancedOpen);
  t.root.refresh();
  t.frame();
  // This title is only drawn: the stored one stays empty, as the next check shows.
  EXPECT_TRUE(t.text("Session from a pasted token"));
  EXPECT_TRUE(t.root.currentTitle.empty());
  EXPECT_TRUE(t.root.currentOwner.empty());
}

TEST(SettingsScreenTest, TestToneAndPanelToggle) {
  UiTest t;
  t.draw(1);
  t.click("tone");
  EXPECT_EQ(t.port.calls.back(), "playTestBeep");
  EXPECT_TRUE(t.text("Open"));
  t.click("adv");
  EXPECT_TRUE(t.root.advancedOpen);
  // The recorder still holds the frame from before the click, so the new label can be found only
  // after another draw.
  t.draw(1);
  EXPECT_TRUE(t.text("Close"));
  t.click("ib-chevron-leftBack");
  EXPECT_EQ(t.root.screen, 0);
  // Going back also closes the panel, so the next visit starts with it closed.
  EXPECT_FALSE(t.root.advancedOpen);
}

}  // namespace
}  // namespace hv::plugin::hui
