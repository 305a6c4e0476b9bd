/*
 * Compares a frame with its reference PNG and decides between passing, rewriting the reference and
 * failing with images left behind. matches_reference reads the reference, lets compare_images
 * count differing pixels and build the difference image, and asks within_reference_budget whether
 * the count is small enough. Only when that fails does the environment variable matter, so a
 * reference that already matches is not rewritten.
 */
#include "testing/plugin_gui/reference_image.h"

#include <cstdlib>
#include <string_view>

namespace hv::testing {
namespace {

bool writing_references() {
  const char* v = std::getenv("HV_WRITE_REFERENCES");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

ImageDifference compare_images(const gui::Image& actual, const gui::Image& expected, int channel_tolerance) {
  ImageDifference d;
  if (actual.width != expected.width || actual.height != expected.height ||
      actual.rgba.size() != expected.rgba.size()) {
    // The diff stays empty here, which is how matches_reference recognises a size mismatch.
    d.num_pixels = static_cast<long>(actual.width) * actual.height;
    return d;
  }
  d.diff = actual;
  for (size_t i = 0; i < actual.rgba.size(); i += 4) {
    bool differs = false;
    // Alpha is compared too, and one channel beyond the tolerance is enough to count the pixel
    // once.
    for (size_t c = 0; c < 4; ++c) {
      if (std::abs(int{actual.rgba[i + c]} - int{expected.rgba[i + c]}) > channel_tolerance) differs = true;
    }
    uint8_t* out = &d.diff.rgba[i];
    if (differs) {
      ++d.num_pixels;
      out[0] = 255, out[1] = 0, out[2] = 0, out[3] = 255;
    } else {
      out[0] /= 4, out[1] /= 4, out[2] /= 4, out[3] = 255;
    }
  }
  return d;
}

bool within_reference_budget(long num_differing, long num_pixels) {
  // For 425600 pixels the right side is 851200: 85 differing pixels give 850000 and pass, 86 give
  // 860000 and fail.
  return num_differing * 10000 <= num_pixels * 2;  // 0.02 %, in whole numbers
}

::testing::AssertionResult matches_reference(const gui::Image& actual, const std::filesystem::path& reference,
                                             const std::filesystem::path& output_dir) {
  const std::string name = reference.stem().string();
  auto expected = gui::read_png(reference);
  ImageDifference d;
  if (expected) {
    d = compare_images(actual, *expected);
    // Without the width check, an empty actual frame would pass as 0 differing pixels of 0.
    if (d.diff.width != 0 && within_reference_budget(d.num_pixels, static_cast<long>(actual.width) * actual.height)) {
      return ::testing::AssertionSuccess();
    }
  }
  if (writing_references()) {
    if (!gui::write_png(actual, reference)) return ::testing::AssertionFailure() << "cannot write " << reference;
    return ::testing::AssertionSuccess() << "wrote " << reference;
  }
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  const auto actual_path = output_dir / (name + ".actual.png");
  (void)gui::write_png(actual, actual_path);
  auto failure = ::testing::AssertionFailure();
  if (!expected) return failure << "no reference " << reference << "; actual frame in " << actual_path;
  if (d.diff.width != 0) (void)gui::write_png(d.diff, output_dir / (name + ".diff.png"));
  return failure << d.num_pixels << " pixels differ from " << reference << " (actual and diff in " << output_dir
                 << ")";
}

}  // namespace hv::testing
