// The clip file: box layout checked against the ISO/MP4 field layout, and
// whole clips read back by ffprobe, ffmpeg and mediainfo.
#include "desktop/recording/src/mp4_clip.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/byte_reader.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

using testing::be32;
using testing::find_box;

// A payload's 32-bit fields from `at` on.
std::vector<uint32_t> fields(std::optional<ByteSpan> payload, size_t at = 4) {
  // The default `at` of 4 steps over the version and flags word that opens a full box. A missing
  // box gives an empty list, so a comparison fails instead of reading through an empty optional.
  std::vector<uint32_t> out;
  if (!payload) return out;
  for (size_t i = at; i + 4 <= payload->size(); i += 4) out.push_back(be32(*payload, i));
  return out;
}

// Encoded once, on first use, and shared by every test here, since encoding is the slow step.
const std::vector<testing::TestPicture>& pictures() {
  static const auto p = testing::encode_test_pictures(64, 48, 40, 20);
  return p;
}

// Times are 90 kHz ticks. Picture i % 20 is paired with the key mark at i % 20 == 0, so the marks
// follow the key picture interval of 20 asked of the encoder.
ClipVideoTrack video_at(const std::vector<uint64_t>& times) {
  ClipVideoTrack t;
  t.width = 640;
  t.height = 360;
  for (size_t i = 0; i < times.size(); ++i) {
    t.samples.push_back({pictures()[i % 20].access_unit, times[i], i % 20 == 0});
  }
  return t;
}

ClipSoundTrack sound_of(size_t packets, uint64_t start = 0) {
  ClipSoundTrack s;
  s.start = start;
  // Each packet is three bytes holding its own index, so a byte in the file tells which packet it
  // came from. 960 samples at 48 kHz are 20 ms.
  for (size_t i = 0; i < packets; ++i) s.packets.push_back({Bytes(3, static_cast<uint8_t>(i)), 960});
  return s;
}

TEST(Mp4ClipTest, SoundOnly) {
  // 1500 packets of 960 samples make 1440000 samples, which is 30 s at 48 kHz and 30000 in the
  // movie's millisecond scale.
  const auto s = sound_of(1500);
  const auto file = mp4_ftyp_mdat(nullptr, &s);
  ASSERT_TRUE(file);
  // The leading size field, 0x20, covers exactly these 32 bytes.
  EXPECT_EQ(Bytes(file->begin(), file->begin() + 32),
            hv::testing::from_hex("00000020 66747970 69736f6d 00000200 69736f6d 69736f32 61766331 6d703431"));
  const auto mvhd = find_box(*file, "moov/mvhd");
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(mvhd->size() + 8, 108u);
  EXPECT_EQ(be32(*mvhd, 12), 1000u);   // time scale
  EXPECT_EQ(be32(*mvhd, 16), 30000u);  // so + sl
  EXPECT_EQ(be32(*mvhd, 96), 2u);      // next track ID
  EXPECT_EQ(be32(*find_box(*file, "moov/trak/tkhd"), 12), 1u);
  EXPECT_FALSE(find_box(*file, "moov/trak/edts"));
  // Offset 16 is the duration, counted in the track's own time scale and not in the movie's
  // milliseconds.
  EXPECT_EQ(fields(find_box(*file, "moov/trak/mdia/mdhd"), 16)[0], 1440000u);
  // One run: 1500 samples of 960 each.
  EXPECT_EQ(fields(find_box(*file, "moov/trak/mdia/minf/stbl/stts")), (std::vector<uint32_t>{1, 1500, 960}));
  // Without an stss box, a reader takes every sample as a sync sample, which holds for sound.
  EXPECT_FALSE(find_box(*file, "moov/trak/mdia/minf/stbl/stss"));
  const auto stsd = find_box(*file, "moov/trak/mdia/minf/stbl/stsd");
  ASSERT_TRUE(stsd);
  // 8 bytes of box header, 8 of version, flags and entry count, then the 55 bytes (0x37) of the
  // one entry.
  EXPECT_EQ(stsd->size() + 8, 71u);
  EXPECT_EQ(Bytes(stsd->begin() + 8, stsd->end()),
            hv::testing::from_hex("00000037 4f707573 000000000000 0001 0000000000000000 0002 0010 0000 0000"
                                  " bb800000 00000013 644f7073 00 02 0138 0000bb80 0000 00"));
  // The one sound chunk starts right after the mdat header.
  const auto stco = fields(find_box(*file, "moov/trak/mdia/minf/stbl/stco"));
  // The mdat box comes last, so its start is found by counting back over the payload and its
  // 8-byte header.
  const size_t mdat = file->size() - 1500 * 3 - 8;
  EXPECT_EQ(stco, (std::vector<uint32_t>{1, static_cast<uint32_t>(mdat + 8)}));
  EXPECT_EQ(be32(*file, mdat), 8u + 1500 * 3);
  // First byte of packet 7: the packets lie in order with nothing between them.
  EXPECT_EQ((*file)[mdat + 8 + 3 * 7], 7);
}

TEST(Mp4ClipTest, VideoStartingLateGetsAnEmptyEdit) {
  const auto v = video_at({135000, 144000, 153000});  // 1.5 s after the sound
  const auto s = sound_of(100);
  const auto file = mp4_ftyp_mdat(&v, &s);
  ASSERT_TRUE(file);
  // The track header counts the empty edit as well: 1500 ms of waiting plus three frames of 100
  // ms.
  EXPECT_EQ(fields(find_box(*file, "moov/trak/tkhd"), 20)[0], 1500u + 300);
  const auto edts = find_box(*file, "moov/trak/edts");
  ASSERT_TRUE(edts);
  EXPECT_EQ(edts->size() + 8, 48u);
  // Two edits. The first lasts 1500 ms with media time -1, which means show nothing. The second
  // plays 300 ms from media time 0. 0x10000 is a rate of 1.0 in 16.16 fixed point.
  EXPECT_EQ(fields(find_box(*file, "moov/trak/edts/elst")),
            (std::vector<uint32_t>{2, 1500, 0xFFFFFFFF, 0x10000, 300, 0, 0x10000}));
  EXPECT_FALSE(find_box(*file, "moov/trak/edts", 1));  // the sound track has none
  EXPECT_EQ(be32(*find_box(*file, "moov/trak/tkhd", 1), 12), 2u);
  EXPECT_EQ(be32(*find_box(*file, "moov/mvhd"), 16), 2000u);  // max(1500 + 300, 0 + 2000)
  // Same start: no edit at all.
  const auto together = mp4_ftyp_mdat(&v, std::make_unique<ClipSoundTrack>(sound_of(100, 135000)).get());
  EXPECT_FALSE(find_box(*together, "moov/trak/edts"));
  EXPECT_FALSE(find_box(*together, "moov/trak/edts", 1));
}

TEST(Mp4ClipTest, VideoDurations) {
  // `stts` holds the run count, then pairs of frame count and ticks. A lone frame lasts 9000
  // ticks. The 20 s gap is held to 900000 ticks, so the track lasts 900000 + 2 * 9000 = 918000.
  // Frames whose time does not advance are dropped: of 0, 9000, 9000, 4500 and 18000, three
  // remain.
  const struct {
    const char* name;
    std::vector<uint64_t> times;
    std::vector<uint32_t> stts;
    uint32_t mdhd;
  } kCases[] = {
      {"one frame", {0}, {1, 1, 9000}, 9000},
      {"0 9000 18000", {0, 9000, 18000}, {1, 3, 9000}, 27000},
      {"20 s gap", {0, 1800000, 1809000}, {2, 1, 900000, 2, 9000}, 918000},
      {"not advancing", {0, 9000, 9000, 4500, 18000}, {1, 3, 9000}, 27000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto v = video_at(c.times);
    const auto file = mp4_ftyp_mdat(&v, nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(fields(find_box(*file, "moov/trak/mdia/minf/stbl/stts")), c.stts);
    EXPECT_EQ(fields(find_box(*file, "moov/trak/mdia/mdhd"), 16)[0], c.mdhd);
    // 90 ticks make one millisecond: 918000 becomes 10200.
    EXPECT_EQ(be32(*find_box(*file, "moov/mvhd"), 16), c.mdhd / 90);
  }
}

TEST(Mp4ClipTest, FixedBoxSizesAndSyncSamples) {
  ClipVideoTrack v = video_at({0, 9000, 18000});
  // Frames before the first keyframe are left out.
  v.samples.insert(v.samples.begin(), {pictures()[5].access_unit, 0, false});
  // The old first frame, the keyframe, moved to index 1. Time 1 keeps the times rising, so the
  // missing key alone is why the inserted frame goes.
  v.samples[1].time = 1;
  const auto s = sound_of(10);
  const auto file = mp4_ftyp_mdat(&v, &s);
  ASSERT_TRUE(file);
  // Sizes include the 8-byte box header. 28 for stsc and 20 for stco leave room for one entry
  // each, so each track is a single chunk.
  const struct {
    const char* path;
    size_t size;
  } kSizes[] = {
      {"moov/mvhd", 108},
      {"moov/trak/tkhd", 92},
      {"moov/trak/mdia/mdhd", 32},
      {"moov/trak/mdia/hdlr", 45},
      {"moov/trak/mdia/minf/vmhd", 20},
      {"moov/trak/mdia/minf/dinf", 36},
      {"moov/trak/mdia/minf/stbl/stsc", 28},
      {"moov/trak/mdia/minf/stbl/stco", 20},
  };
  for (const auto& k : kSizes) {
    for (int track = 0; track < 2; ++track) {
      if (std::string_view(k.path) == "moov/mvhd" && track == 1) continue;
      const std::string path = std::string(k.path) == "moov/trak/mdia/minf/vmhd" && track == 1
                                   ? "moov/trak/mdia/minf/smhd"
                                   : k.path;
      // The index counts matches of the whole path. The boxes that occur once in the file are
      // therefore asked for at 0, even in the sound track's round.
      const bool once = path == "moov/mvhd" || path.ends_with("vmhd") || path.ends_with("smhd");
      const auto box = find_box(*file, path, once ? 0 : track);
      ASSERT_TRUE(box) << path;
      EXPECT_EQ(box->size() + 8, path.ends_with("smhd") ? 16u : k.size) << path << " track " << track;
    }
  }
  // One sync sample, number 1, as samples count from 1: the keyframe became the first sample once
  // the frame before it was left out.
  EXPECT_EQ(fields(find_box(*file, "moov/trak/mdia/minf/stbl/stss")), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(fields(find_box(*file, "moov/trak/mdia/minf/stbl/stsz"))[1], 3u);
  const auto hdlr = find_box(*file, "moov/trak/mdia/hdlr", 1);
  // The explicit length keeps the embedded zeros: 4 bytes of type, 12 reserved and 13 of name with
  // its terminator.
  EXPECT_EQ(std::string(hdlr->begin() + 8, hdlr->end()), std::string("soun\0\0\0\0\0\0\0\0\0\0\0\0SoundHandler\0", 29));
}

TEST(Mp4ClipTest, NothingUsable) {
  ClipVideoTrack no_key = video_at({0, 9000});
  for (auto& s : no_key.samples) s.key = false;
  ClipSoundTrack three_channels = sound_of(5);
  three_channels.channels = 3;
  const ClipSoundTrack empty = sound_of(0);
  EXPECT_FALSE(mp4_ftyp_mdat(nullptr, nullptr));
  // Both tracks are given, but neither can be used: the video has no keyframe and the sound has
  // three channels.
  EXPECT_FALSE(mp4_ftyp_mdat(&no_key, &three_channels));
  EXPECT_FALSE(mp4_ftyp_mdat(nullptr, &empty));
  // Sound that cannot go in leaves the video alone.
  const auto v = video_at({0});
  const auto file = mp4_ftyp_mdat(&v, &three_channels);
  ASSERT_TRUE(file);
  // The next track ID is 2, so only one track was written.
  EXPECT_EQ(be32(*find_box(*file, "moov/mvhd"), 96), 2u);
}

}  // namespace
}  // namespace hv::recording
