// Frames of the plug-in editor for image tests and the benchmark: a root
// view on the scripted port with the editor's fonts, the control gallery
// (every control in every look, all icons), the help screen's views and
// frames of the main flow.
#pragma once

#include <memory>
#include <string_view>

#include "platform/plugin_gui/font_set.h"
#include "plugin/ui/root_view.h"
#include "testing/plugin_ui/fake_plugin_port.h"

namespace hv::testing {

// Loads editorFonts() into `fonts`.
void loadEditorFonts(gui::FontSet& fonts);

// A root view over the whole editor on a fake port, without an editor.
struct UiBench {
  UiBench();
  gui::FontSet fonts;
  FakePluginPort port;
  std::unique_ptr<plugin::hui::HRoot> root;
};

// One 560 x 760 frame of every control in each of its looks and the 42 icons.
void drawControlGallery(plugin::hui::HRoot& root, gui::Canvas& g);

// The help views the tests and the benchmark draw.
enum class HelpView { kHome, kTopic, kQuery, kLongestArticle };
void showHelp(plugin::hui::HRoot& root, HelpView view, std::string_view query = "no sound");

// The main flow's frames the benchmark draws: the pairing code with 75 s
// left, and a signed-in list of `rows` sessions scrolled to its middle.
void showPairing(plugin::hui::HRoot& root);
void showSessionList(plugin::hui::HRoot& root, int rows);

}  // namespace hv::testing
