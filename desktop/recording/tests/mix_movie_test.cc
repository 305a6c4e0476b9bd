/*
 * Checks the QuickTime movie box built from hand-made tables of pictures, sound chunks and sample
 * descriptions. Most tests serialise the tables in memory, look boxes up by path and compare their
 * numbers; the empty movie is also written to a file, to check the media box's length there.
 * Picture times are in 1/90000 s, sound is counted in stereo frames of four bytes, and the movie
 * header counts milliseconds.
 */
#include "desktop/recording/mix_movie.h"

#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

using hv::testing::from_hex;
using testing::be32;
using testing::find_box;

// The u32 fields of a full box after its version and flags.
std::vector<uint32_t> fields(ByteSpan payload) {
  // Entry n of the result is the number at payload byte 4 + 4n. In tkhd, for example, entry 2 is
  // the track id and entry 4 the duration. A tail shorter than four bytes is left out.
  std::vector<uint32_t> out;
  for (size_t at = 4; at + 4 <= payload.size(); at += 4) out.push_back(be32(payload, at));
  return out;
}

Bytes moov_of(const MovieTables& t) {
  auto moov = build_movie_box(t);
  EXPECT_TRUE(moov);
  return moov ? *moov : Bytes{};
}

// Lays out one 100-byte picture per time, back to back from kMediaStart, with only the first a
// keyframe. Without a description list every picture uses description 0; with one, as many equal
// descriptions are made as the highest index needs, so {0, 2} gives three.
MovieTables pictures_at(std::vector<uint64_t> times, std::vector<uint16_t> descriptions = {}) {
  MovieTables t;
  t.sample_rate = 48000;
  size_t num_desc = 1;
  for (auto d : descriptions) num_desc = std::max<size_t>(num_desc, d + 1u);
  for (size_t i = 0; i < num_desc; ++i) t.descriptions.push_back({320, 240, from_hex("01 42 C0 1F")});
  uint64_t offset = kMediaStart;
  for (size_t i = 0; i < times.size(); ++i) {
    t.pictures.push_back({offset, times[i], 100, i == 0, descriptions.empty() ? uint16_t{0} : descriptions[i]});
    offset += 100;
  }
  return t;
}

// A 20-byte ftyp box, then the mdat header. Its size field of 1 means that the real length is in
// the eight bytes after the name; these are zero until the movie is finished. Media therefore
// starts at byte 36.
TEST(MixMovieTest, FileHeaderBytes) {
  EXPECT_EQ(Bytes(movie_file_header().begin(), movie_file_header().end()),
            from_hex("00 00 00 14 66 74 79 70 71 74 20 20 20 05 03 00 71 74 20 20"
                     " 00 00 00 01 6D 64 61 74 00 00 00 00 00 00 00 00"));
}

TEST(MixMovieTest, EmptyTablesGiveHeaderOnlyMovie) {
  MovieTables t;
  t.sample_rate = 48000;
  const std::string mvhd =
      "00 00 00 6C 6D 76 68 64 00 00 00 00"  // size 108, "mvhd", version and flags
      " 00 00 00 00 00 00 00 00 00 00 03 E8 00 00 00 00"  // times, scale 1000, duration 0
      " 00 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00"  // rate, volume, reserved
      " 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 00 40 00 00 00"  // matrix
      " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      " 00 00 00 02";  // next track 2
  EXPECT_EQ(moov_of(t), from_hex("00 00 00 74 6D 6F 6F 76 " + mvhd));

  hv::testing::TempDir dir;
  auto file = RecFile::create(dir.path() / "m.mov");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all(movie_file_header()));
  // With no media, the end of the media is passed as kMediaStart, so the movie box lands directly
  // behind the file header.
  ASSERT_TRUE(rec_mix_writer(*file, kMediaDataOffset, kMediaStart, t));
  file->close();
  auto bytes = RecFile::open_read(dir.path() / "m.mov");
  ASSERT_TRUE(bytes);
  const Bytes all = *bytes->read_to_end(1 << 20);
  // 116 bytes are the 8-byte moov header and the 108-byte mvhd.
  ASSERT_EQ(all.size(), kMediaStart + 116);
  // The 64-bit length is now 16, the size of the mdat header alone.
  EXPECT_EQ(Bytes(all.begin() + 20, all.begin() + 36),
            from_hex("00 00 00 01 6D 64 61 74 00 00 00 00 00 00 00 10"));
}

TEST(MixMovieTest, SoundOnlyTrack) {
  MovieTables t;
  t.sample_rate = 48000;
  // Each chunk holds 24000 frames of four bytes, hence the step of 96000. The 100 chunks make
  // 2,400,000 frames, which at 48000 Hz last 50 s.
  for (int i = 0; i < 100; ++i) t.chunks.push_back({kMediaStart + i * 96000ull, 24000});
  const Bytes moov = moov_of(t);
  EXPECT_EQ(fields(*find_box(moov, "moov/mvhd"))[3], 50000u);   // duration
  EXPECT_EQ(fields(*find_box(moov, "moov/mvhd")).back(), 2u);   // next track
  const auto tkhd = fields(*find_box(moov, "moov/trak/tkhd"));
  EXPECT_EQ(tkhd[2], 1u);      // track id
  EXPECT_EQ(tkhd[4], 50000u);  // duration in ms
  EXPECT_FALSE(find_box(moov, "moov/trak/edts"));
  const auto mdhd = fields(*find_box(moov, "moov/trak/mdia/mdhd"));
  EXPECT_EQ(mdhd[2], 48000u);
  EXPECT_EQ(mdhd[3], 2400000u);
  // One entry covers all 100 chunks, because they have the same number of frames and the same
  // description.
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stsc")),
            (std::vector<uint32_t>{1, 1, 24000, 1}));
  // The sample size is given as 1 and the count is in frames; the four bytes of a frame are stated
  // in the sound description instead.
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stsz")),
            (std::vector<uint32_t>{1, 2400000}));
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stts")),
            (std::vector<uint32_t>{1, 2400000, 1}));
  const auto co64 = *find_box(moov, "moov/trak/mdia/minf/stbl/co64");
  // Four bytes of version and flags and four of count come before the 64-bit offsets.
  EXPECT_EQ(co64.size(), 8u + 100 * 8);
  EXPECT_EQ(be32(co64, 4), 100u);
}

TEST(MixMovieTest, SoundEntryAndFixedBoxSizes) {
  // Up to 65535 Hz the version-1 description with its 16.16 rate; above, the
  // version-2 form (QuickTime's 72-byte "lpcm" entry) with a 64-bit rate.
  const struct {
    uint32_t rate;
    const char* entry;
  } kEntries[] = {
      {65535,
       "00 00 00 34 73 6F 77 74 00 00 00 00 00 00 00 01 00 01 00 00 00 00 00 00"
       " 00 02 00 10 00 00 00 00 FF FF 00 00 00 00 00 01 00 00 00 02 00 00 00 04 00 00 00 02"},
      {96000,
       "00 00 00 48 6C 70 63 6D 00 00 00 00 00 00 00 01 00 02 00 00 00 00 00 00"
       " 00 03 00 10 FF FE 00 00 00 01 00 00 00 00 00 48 40 F7 70 00 00 00 00 00"
       " 00 00 00 02 7F 00 00 00 00 00 00 10 00 00 00 0C 00 00 00 04 00 00 00 01"},
  };
  for (const auto& e : kEntries) {
    MovieTables t = pictures_at({0});
    t.sample_rate = e.rate;
    // The sound starts at 136, behind the 36-byte file header and the one 100-byte picture.
    t.chunks = {{136, 10}};
    const Bytes moov = moov_of(t);
    const auto sound_stsd = *find_box(moov, "moov/trak/mdia/minf/stbl/stsd", 1);
    // The first eight bytes, version, flags and entry count, are skipped. The two rates appear as
    // FF FF 00 00 in 16.16 form and as 40 F7 70 00 00 00 00 00, which is 96000 as a 64-bit float.
    EXPECT_EQ(Bytes(sound_stsd.begin() + 8, sound_stsd.end()), from_hex(e.entry)) << e.rate;
  }
  MovieTables t = pictures_at({0});
  t.sample_rate = 96000;
  t.chunks = {{136, 10}, {176, 10}, {216, 5}};
  const Bytes moov = moov_of(t);
  // find_box returns the payload, so adding 8 gives the size of the whole box here and below.
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/minf/stbl/stsd", 1)->size() + 8, 88u);
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/mdhd", 1))[2], 96000u);
  // A new entry starts only where the frame count changes: chunks 1 and 2 share the entry with 10
  // frames, and chunk 3 opens one with 5.
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stsc", 1)),
            (std::vector<uint32_t>{2, 1, 10, 1, 3, 5, 1}));
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/tkhd", 1))[2], 2u);  // sound is track 2 with video
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/hdlr")->size() + 8, 39u);          // "Screen"
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/hdlr", 1)->size() + 8, 36u);       // "Mix"
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/minf/hdlr")->size() + 8, 40u);     // "Halvern"
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/minf/dinf")->size() + 8, 36u);
  EXPECT_EQ(find_box(moov, "moov/trak/tkhd")->size() + 8, 92u);
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/mdhd")->size() + 8, 32u);
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/minf/vmhd")->size() + 8, 20u);
  EXPECT_EQ(find_box(moov, "moov/trak/mdia/minf/smhd")->size() + 8, 16u);
  EXPECT_EQ(find_box(moov, "moov/mvhd")->size() + 8, 108u);
  const auto hdlr = *find_box(moov, "moov/trak/mdia/hdlr");
  // The name is stored behind a length byte, not ended by a zero. The explicit 27 is needed
  // because the literal contains zeros, at which a string_view made without a length would stop.
  EXPECT_EQ(as_chars(hdlr.subspan(4)), std::string_view("mhlrvide\0\0\0\0\0\0\0\0\0\0\0\0\x06Screen", 27));
}

// The entry is 98 bytes long: 86 of fixed fields, with 320 and 240 as 01 40 and 00 F0, then a
// 12-byte avcC box that holds the four configuration bytes unchanged.
TEST(MixMovieTest, VideoEntry) {
  const Bytes moov = moov_of(pictures_at({0}));
  const auto stsd = *find_box(moov, "moov/trak/mdia/minf/stbl/stsd");
  EXPECT_EQ(Bytes(stsd.begin() + 8, stsd.end()),
            from_hex("00 00 00 62 61 76 63 31 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"
                     " 00 00 00 00 00 00 02 00 01 40 00 F0 00 48 00 00 00 48 00 00 00 00 00 00"
                     " 00 01 04 48 32 36 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                     " 00 00 00 00 00 00 00 00 00 00 00 18 FF FF"
                     " 00 00 00 0C 61 76 63 43 01 42 C0 1F"));
}

// A picture lasts until the next one, at most 900000 ticks; the last repeats the duration before
// it, and a lone picture gets 3000. The times 0, 3000, 6000, 7500, 9000 thus give two of 3000 and
// three of 1500, in all 10500 ticks or 116 ms. The movie header says 133 there, so its duration is
// not simply the track's.
TEST(MixMovieTest, PictureTiming) {
  const struct {
    const char* name;
    std::vector<uint64_t> times;
    std::vector<uint32_t> elst, stts;
    uint32_t tkhd, mdhd, mvhd;
  } kCases[] = {
      {"late start gets an empty edit", {90, 3090, 6090},
       {2, 1, 0xFFFFFFFF, 0x10000, 100, 0, 0x10000}, {1, 3, 3000}, 101, 9000, 100},
      {"start below 90 ticks", {89, 3089}, {1, 66, 0, 0x10000}, {1, 2, 3000}, 66, 6000, 67},
      {"one picture", {0}, {1, 33, 0, 0x10000}, {1, 1, 3000}, 33, 3000, 33},
      {"a 20 s gap counts as 10 s", {0, 1800000}, {1, 20000, 0, 0x10000}, {1, 2, 900000}, 20000,
       1800000, 20033},
      {"runs of durations", {0, 3000, 6000, 7500, 9000}, {1, 116, 0, 0x10000},
       {2, 2, 3000, 3, 1500}, 116, 10500, 133},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes moov = moov_of(pictures_at(c.times));
    // Each edit is a duration, a media time and a rate of 1.0. Media time 0xFFFFFFFF marks an
    // empty edit: a start at 90 ticks gives one of 1 ms, while 89 ticks is less than a millisecond
    // and gives none.
    EXPECT_EQ(fields(*find_box(moov, "moov/trak/edts/elst")), c.elst);
    EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stts")), c.stts);
    EXPECT_EQ(fields(*find_box(moov, "moov/trak/tkhd"))[4], c.tkhd);
    EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/mdhd"))[3], c.mdhd);
    EXPECT_EQ(fields(*find_box(moov, "moov/mvhd"))[3], c.mvhd);
    // Pictures alone already make the next track id 3, as id 2 belongs to the sound of a movie
    // with video.
    EXPECT_EQ(fields(*find_box(moov, "moov/mvhd")).back(), 3u);
  }
}

TEST(MixMovieTest, SoundLongerThanPicturesSetsMovieDuration) {
  MovieTables t = pictures_at({90, 3090});
  // 240000 frames at 48000 Hz last 5000 ms, far longer than the two pictures, and the longer track
  // decides.
  t.chunks = {{236, 48000 * 5}};
  EXPECT_EQ(fields(*find_box(moov_of(t), "moov/mvhd"))[3], 5000u);
}

TEST(MixMovieTest, DescriptionRunsAndKeyframes) {
  std::vector<uint64_t> times;
  std::vector<uint16_t> desc;
  for (int i = 0; i < 31; ++i) {
    times.push_back(3000ull * i);
    desc.push_back(i < 10 ? 0 : i < 30 ? 1 : 2);
  }
  MovieTables t = pictures_at(times, desc);
  t.pictures[10].keyframe = 1;
  t.pictures[30].keyframe = 2;  // only exactly 1 marks a sync sample
  const Bytes moov = moov_of(t);
  // Each picture is a chunk of its own. Table indexes count from 0 and the file's numbers from 1,
  // so pictures 0-9, 10-29 and 30 become runs starting at chunks 1, 11 and 31 with descriptions 1,
  // 2 and 3.
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stsc")),
            (std::vector<uint32_t>{3, 1, 1, 1, 11, 1, 2, 31, 1, 3}));
  EXPECT_EQ(fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stss")),
            (std::vector<uint32_t>{2, 1, 11}));
  EXPECT_EQ(be32(*find_box(moov, "moov/trak/mdia/minf/stbl/stsd"), 4), 3u);
  const auto stsz = fields(*find_box(moov, "moov/trak/mdia/minf/stbl/stsz"));
  // A common sample size and the count come before the 31 separate sizes.
  EXPECT_EQ(stsz.size(), 2u + 31);
  EXPECT_EQ(stsz[1], 31u);
}

// Pictures alone are not enough for a track, since each sample must refer to a description. The
// next track id is then 2, as in an empty movie.
TEST(MixMovieTest, TablesWithoutDescriptionsHaveNoVideoTrack) {
  MovieTables t = pictures_at({0, 3000});
  t.descriptions.clear();
  const Bytes moov = moov_of(t);
  EXPECT_FALSE(find_box(moov, "moov/trak"));
  EXPECT_EQ(fields(*find_box(moov, "moov/mvhd")).back(), 2u);
}

}  // namespace
}  // namespace hv::recording
