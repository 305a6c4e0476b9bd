// The reference check of a whole editor frame: the root view drawn
// offscreen at scale 1 and compared with plugin/ui/tests/reference/`file`.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/plugin_gui/offscreen_surface.h"
#include "testing/plugin_gui/reference_image.h"
#include "testing/plugin_ui/ui_frames.h"

namespace hv::plugin::hui {

inline ::testing::AssertionResult frameMatchesReference(testing::UiBench& bench, const std::string& file) {
  gui::OffscreenSurface surface(kEditorWidth, kEditorHeight, 1, bench.fonts);
  bench.root->Draw(surface.begin_frame());
  return testing::matches_reference(surface.image(), HV_SOURCE_DIR "/plugin/ui/tests/reference/" + file,
                                    HV_TEST_OUTPUT_DIR);
}

}  // namespace hv::plugin::hui
