// Reference-image checks for editor frames. A frame matches its reference
// PNG when at most 0.02 % of its pixels differ by more than 2 of 255 in any
// channel. A mismatch (or a missing reference) leaves `<name>.actual.png`
// and `<name>.diff.png` (changed pixels red over a dimmed copy) in the
// output folder. With HV_WRITE_REFERENCES=1 in the environment a missing or
// differing reference is written instead, to be looked at before committing.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/plugin_gui/image.h"

namespace hv::testing {

struct ImageDifference {
  long num_pixels = 0;  // pixels beyond the channel tolerance; all of them on a size mismatch
  gui::Image diff;      // empty on a size mismatch
};

ImageDifference compare_images(const gui::Image& actual, const gui::Image& expected, int channel_tolerance = 2);
// True when `num_differing` of `num_pixels` is within 0.02 %.
bool within_reference_budget(long num_differing, long num_pixels);

::testing::AssertionResult matches_reference(const gui::Image& actual, const std::filesystem::path& reference,
                                             const std::filesystem::path& output_dir);

}  // namespace hv::testing
