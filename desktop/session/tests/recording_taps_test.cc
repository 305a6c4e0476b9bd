// The own screen share's pictures on their way to the recorder.
#include "desktop/session/recording_taps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/recording/recorder.h"
#include "testing/fake_clock.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"

namespace hv::session {
namespace {

// SPS, PPS and an IDR slice.
const Bytes kKey = hv::testing::from_hex("00 00 00 01 67 42 C0 1F 8C 00 00 00 01 68 CE 3C 80 00 00 01 65 88 84");

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Returns no bytes when the file can't be opened, so a missing movie fails the search in the test
// instead of crashing it.
Bytes read_file(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  Bytes out;
  if (!f) return out;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// The picture goes in with start codes between its units and must come out with lengths in front
// of them: the slice 65 88 84 has three bytes, so the movie holds 00 00 00 03 before it.
TEST(RecordingTapsTest, OwnScreenPicturesReachTheMovie) {
  hv::testing::TempDir dir;
  hv::testing::FakeClock clock;
  auto rec = recording::recorder_start({.title = "Pictures", .sample_rate = 48000, .picture = true},
                                       {dir.path() / "Music", dir.path() / "Videos", &clock});
  ASSERT_TRUE(rec) << rec.error();
  clock.advance(std::chrono::milliseconds(100));
  // The tap is given no recorder handle; the picture reaches the recording started above.
  recorder_picture_tap()->screen_picture(kKey, true, 320, 240);
  // Stopping comes before reading, as it returns the paths of the files.
  const auto files = recording::recorder_stop(*rec);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(contains(read_file(files[0]), hv::testing::from_hex("00 00 00 03 65 88 84")));
}

}  // namespace
}  // namespace hv::session
