// The session's pictures on their way to the recorder: the own screen's tap
// and the frame sink in front of the interface's.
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
const Bytes kOtherKey = hv::testing::from_hex("00 00 00 01 67 42 C0 1F 8C 00 00 00 01 68 CE 3C 80 00 00 01 65 77 99");

class CountingSink final : public FrameSink {
 public:
  void picture(ReceivedPicture p) override { pictures.push_back(std::move(p)); }
  void camera(uint32_t, records::CompletedPicture) override { ++cameras; }
  void tiles(ByteSpan) override { ++tiles_seen; }
  void stream_ended(PictureStream) override { ++ended; }
  std::vector<ReceivedPicture> pictures;
  int cameras = 0, tiles_seen = 0, ended = 0;
};

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes read_file(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  Bytes out;
  if (!f) return out;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

TEST(RecordingTapsTest, OwnAndReceivedScreenPicturesReachTheMovie) {
  hv::testing::TempDir dir;
  hv::testing::FakeClock clock;
  auto rec = recording::recorder_start({.title = "Pictures", .sample_rate = 48000, .picture = true},
                                       {dir.path() / "Music", dir.path() / "Videos", &clock});
  ASSERT_TRUE(rec) << rec.error();
  auto inner = std::make_shared<CountingSink>();
  auto sink = recording_frame_sink(inner);
  records::CompletedPicture received;
  received.data = kKey;
  received.keyframe = true;
  received.width = 320;
  received.height = 240;
  clock.advance(std::chrono::milliseconds(100));
  sink->picture(ReceivedPicture{received, std::nullopt});
  sink->camera(5, received);  // reels off: only passed on
  sink->tiles(ByteSpan());
  sink->stream_ended({});
  clock.advance(std::chrono::milliseconds(100));
  recorder_picture_tap()->screen_picture(kOtherKey, true, 320, 240);
  const auto files = recording::recorder_stop(*rec);
  ASSERT_EQ(inner->pictures.size(), 1u);
  EXPECT_EQ(inner->pictures[0].picture, received);
  EXPECT_EQ(inner->cameras, 1);
  EXPECT_EQ(inner->tiles_seen, 1);
  EXPECT_EQ(inner->ended, 1);
  ASSERT_EQ(files.size(), 1u);
  const Bytes movie = read_file(files[0]);
  EXPECT_TRUE(contains(movie, hv::testing::from_hex("00 00 00 03 65 88 84")));
  EXPECT_TRUE(contains(movie, hv::testing::from_hex("00 00 00 03 65 77 99")));
  // Without a recording the sink only passes pictures on.
  sink->picture(ReceivedPicture{received, std::nullopt});
  EXPECT_EQ(inner->pictures.size(), 2u);
}

}  // namespace
}  // namespace hv::session
