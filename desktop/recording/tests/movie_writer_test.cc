/*
 * Drives a movie writer on real files in a temporary folder and compares the movie, the index
 * beside it and the writer's tables. Sound is gathered into chunks and pictures are placed between
 * them, while index records note where each went. Finishing adds the movie box, fills in the media
 * length and removes the index; a writer that fails or is dropped unfinished leaves the index in
 * place. The later tests write encoded pictures or long sound and have ffprobe, ffmpeg and
 * mediainfo read the result.
 */
#include "desktop/recording/movie_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "desktop/recording/mix_movie.h"
#include "desktop/recording/recording_index.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

using hv::testing::from_hex;
namespace fs = std::filesystem;
using testing::read_all;

// SPS, PPS and an IDR slice, and a non-key slice, in Annex B form.
const Bytes kKeyAu = from_hex("00 00 00 01 67 42 C0 1F 8C 00 00 00 01 68 CE 3C 80 00 00 01 65 88");
// A delimiter and one slice. The delimiter is not stored, so this takes six bytes in a movie: a
// four-byte length and 41 9A.
const Bytes kDeltaAu = from_hex("00 00 00 01 09 F0 00 00 01 41 9A");

class MovieWriterTest : public ::testing::Test {
 protected:
  fs::path movie() const { return dir_.path() / "Jam.mov"; }
  // The index path follows from the movie path, so two writers of the same movie meet at the same
  // index.
  fs::path index() const { return movie_index_path(movie()); }
  MovieWriter create(uint32_t rate = 48000) {
    auto w = MovieWriter::create(movie(), rate);
    EXPECT_TRUE(w) << w.error().message();
    return std::move(*w);
  }
  hv::testing::TempDir dir_;
};

TEST_F(MovieWriterTest, CreateFlushesIndexHeaderOnly) {
  auto w = create();
  // "HVIX3", the rate, then the movie's device and inode numbers.
  const Bytes idx = read_all(index());
  ASSERT_EQ(idx.size(), kIndexHeaderWithIdentityLen);
  // The rate is little-endian: 80 BB 00 00 is 48000.
  EXPECT_EQ(Bytes(idx.begin(), idx.begin() + 9), from_hex("48 56 49 58 33 80 BB 00 00"));
  struct stat st;
  ASSERT_EQ(::stat(movie().c_str(), &st), 0);
  const MovieIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  EXPECT_EQ(w.tables().movie, id);
  EXPECT_EQ(parse_recording_index(idx)->movie, id);
  EXPECT_EQ(fs::file_size(movie()), 0u);  // the movie header waits in its buffer
  // The offset counts buffered bytes too: it already stands behind the 36-byte header that the
  // file does not hold yet.
  EXPECT_EQ(w.next_offset(), kMediaStart);
}

TEST_F(MovieWriterTest, LaysOutChunkThenPictureWithIndexRecords) {
  {
    auto w = create();
    const std::vector<float> block(1920, 0.25f);
    // 48,000 values are 24,000 stereo frames, half a second at this rate, which completes one
    // chunk of 96,000 bytes.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(w.push_sound(block));  // 48,000 values
    EXPECT_EQ(fs::file_size(movie()), kMediaStart + 96000);          // chunk flushed
    ASSERT_TRUE(w.write_video(kKeyAu, 1, 320, 240, 3000));
    // The chunk ends at 36 + 96000 = 96036. The picture adds three units of 5, 4 and 2 bytes, each
    // behind a four-byte length, which makes 23.
    EXPECT_EQ(w.next_offset(), 96036u + 23);
  }  // dropped without finish: flushed, index left
  const Bytes m = read_all(movie());
  ASSERT_EQ(m.size(), 96036u + 23);
  EXPECT_TRUE(std::equal(movie_file_header().begin(), movie_file_header().end(), m.begin()));
  // 0.25 * 32767 is 8191.75, and the fraction is cut off.
  EXPECT_EQ(Bytes(m.begin() + 36, m.begin() + 40), from_hex("FF 1F FF 1F"));  // 0.25 -> 8191
  EXPECT_EQ(Bytes(m.begin() + 96036, m.end()),
            from_hex("00 00 00 05 67 42 C0 1F 8C 00 00 00 04 68 CE 3C 80 00 00 00 02 65 88"));
  const Bytes idx = read_all(index());
  ASSERT_GT(idx.size(), kIndexHeaderWithIdentityLen);
  EXPECT_EQ(Bytes(idx.begin(), idx.begin() + 9), from_hex("48 56 49 58 33 80 BB 00 00"));
  // The first piece's place and digest come before its record.
  constexpr size_t kRecords = kIndexHeaderWithIdentityLen;
  // A tag byte, the piece's offset 36 in eight bytes and its length 96000 in four; the eight-byte
  // digest follows.
  EXPECT_EQ(Bytes(idx.begin() + kRecords, idx.begin() + kRecords + 13),
            from_hex("48 24 00 00 00 00 00 00 00 00 77 01 00"));
  Bytes digest;
  // The digest covers just the 96,000 bytes of sound. The file header is outside it, so filling in
  // the media length on finishing does not change the digest.
  ByteWriter(digest).write_u64_le(piece_digest(ByteSpan(m).subspan(36, 96000)));
  EXPECT_EQ(Bytes(idx.begin() + kRecords + 13, idx.begin() + kRecords + 21), digest);
  // Three records follow, each led by a tag byte. 41 is the chunk: offset 36, 24000 frames. 53 is
  // the description: 320 by 240 and 20 bytes of configuration. 56 is the picture: offset 96036,
  // size 23, time 3000, keyframe 1, description 0. The description comes before the picture that
  // refers to it.
  EXPECT_EQ(Bytes(idx.begin() + kIndexHeaderWithIdentityLen + 21, idx.end()),
            from_hex("41 24 00 00 00 00 00 00 00 C0 5D 00 00"
                     " 53 40 01 F0 00 14 00 00 00 01 42 C0 1F FF E1 00 05 67 42 C0 1F 8C 01 00 04 68 CE 3C 80"
                     " 56 24 77 01 00 00 00 00 00 17 00 00 00 B8 0B 00 00 00 00 00 00 01 00 00"));
}

// The parameter sets are the same in all three keyframes, so the second description comes from the
// new size alone. The times must rise from call to call, or the pictures would be dropped.
TEST_F(MovieWriterTest, DescriptionsChangeOnlyWithParametersOrSize) {
  auto w = create();
  ASSERT_TRUE(w.write_video(kKeyAu, 1, 320, 240, 1));
  ASSERT_TRUE(w.write_video(kKeyAu, 1, 320, 240, 2));
  EXPECT_EQ(w.tables().descriptions.size(), 1u);
  ASSERT_TRUE(w.write_video(kKeyAu, 1, 640, 480, 3));
  ASSERT_TRUE(w.write_video(kDeltaAu, 0, 320, 240, 4));  // size of a delta picture is not looked at
  // The delta picture keeps the newest description, index 1, although it was passed the older
  // size.
  ASSERT_EQ(w.tables().descriptions.size(), 2u);
  EXPECT_EQ(w.tables().descriptions[1].width, 640);
  EXPECT_EQ(w.tables().pictures.back().description, 1);
}

// A dropped picture is not an error: write_video still succeeds, and only the tables and the
// offset show that nothing was stored.
TEST_F(MovieWriterTest, DropsPicturesItCannotPlace) {
  auto w = create();
  ASSERT_TRUE(w.write_video(kDeltaAu, 0, 320, 240, 1));                         // before a keyframe
  ASSERT_TRUE(w.write_video(from_hex("00 00 01 65 88"), 1, 320, 240, 2));       // key without SPS/PPS
  EXPECT_TRUE(w.tables().pictures.empty());
  ASSERT_TRUE(w.write_video(kKeyAu, 1, 320, 240, 100));
  ASSERT_TRUE(w.write_video(kDeltaAu, 0, 320, 240, 100));                       // same time
  ASSERT_TRUE(w.write_video(kDeltaAu, 0, 320, 240, 99));                        // earlier time
  ASSERT_TRUE(w.write_video(from_hex("00 00 01 09 F0"), 0, 320, 240, 101));     // only a delimiter
  EXPECT_EQ(w.tables().pictures.size(), 1u);
  // 36 + 23 means that the three pictures dropped after the keyframe took no room in the file.
  EXPECT_EQ(w.next_offset(), kMediaStart + 23);
  ASSERT_TRUE(w.write_video(kDeltaAu, 0, 320, 240, 102));
  EXPECT_EQ(w.tables().pictures.back().size, 6u);  // delimiter dropped
  EXPECT_EQ(w.tables().pictures.back().keyframe, 0);
}

TEST_F(MovieWriterTest, ChunksWholeFramesAndConvertsSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  auto w = create(8000);
  const std::vector<float> special = {std::nanf(""), inf, -inf, 1.5f, -1.0f, 0.5f, -0.5f, 1e-9f};
  ASSERT_TRUE(w.push_sound(special));
  // Eight special values and 7993 zeros make 8001. At 8000 Hz a chunk is complete at 4000 frames,
  // which use 8000 of them.
  std::vector<float> rest(8001 - special.size(), 0.0f);
  ASSERT_TRUE(w.push_sound(rest));  // 8001 values: 4000 frames written, one value pending
  ASSERT_EQ(w.tables().chunks.size(), 1u);
  EXPECT_EQ(w.tables().chunks[0].frames, 4000u);
  // 4000 frames of two 16-bit values are 16,000 bytes.
  EXPECT_EQ(w.next_offset(), kMediaStart + 16000);
  auto path = w.finish();  // the odd value never makes a frame
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, movie());
  const Bytes m = read_all(movie());
  // NaN and both infinities become 0, and 1.5 is limited to 32767. Scaling by 32767 cuts toward
  // zero, so -1.0 gives -32767, 0.5 gives 16383 and -0.5 gives -16383.
  EXPECT_EQ(Bytes(m.begin() + 36, m.begin() + 52),
            from_hex("00 00 00 00 00 00 FF 7F 01 80 FF 3F 01 C0 00 00"));
  EXPECT_FALSE(fs::exists(index()));
}

TEST_F(MovieWriterTest, FinishWithoutMediaGivesEmptyMovie) {
  auto w = create();
  ASSERT_TRUE(w.finish());
  const Bytes m = read_all(movie());
  ASSERT_EQ(m.size(), kMediaStart + 116);
  // The length of 16 covers the mdat header alone, as no media follows it.
  EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 36),
            from_hex("00 00 00 01 6D 64 61 74 00 00 00 00 00 00 00 10"));
  EXPECT_EQ(Bytes(m.begin() + 36, m.begin() + 44), from_hex("00 00 00 74 6D 6F 6F 76"));
  EXPECT_EQ(m.back(), 2);  // next track id, no tracks
  EXPECT_FALSE(fs::exists(index()));
}

// The lock lasts as long as the writer, and it also shuts out a second handle opened by the same
// process.
TEST_F(MovieWriterTest, RunningWriterHoldsIndexLock) {
  auto w = create();
  auto other = RecFile::open_read(index());
  ASSERT_TRUE(other);
  auto s = other->try_lock();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), make_error_code(Error::kInUse));
  EXPECT_FALSE(MovieWriter::create(movie(), 48000));  // a second writer of the same movie
}

// A full disk fails the first flush with the system's error; the writer then
// puts nothing more into the movie, and finishing leaves the index.
TEST_F(MovieWriterTest, FullDiskReportsErrorAndKeepsIndex) {
  // /dev/full can be opened, but each write to it fails for lack of space. Creating the writer
  // still works, because the movie header is only buffered at that point.
  fs::create_symlink("/dev/full", movie());
  auto w = create();
  // 48,000 values fill a chunk, and this forces the first flush.
  auto s = w.push_sound(std::vector<float>(48000, 0.1f));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), std::errc::no_space_on_device);
  // The first error is kept: later calls return it again.
  EXPECT_EQ(w.write_video(kKeyAu, 1, 320, 240, 1).error(), std::errc::no_space_on_device);
  auto done = w.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), std::errc::no_space_on_device);
  EXPECT_TRUE(fs::exists(index()));
}

TEST_F(MovieWriterTest, FailedCreateLeavesMovieHeader) {
  // Here the index is on the full device. Its header is flushed during creation, so creation
  // itself fails, yet the movie file still receives its 36 buffered bytes.
  fs::create_symlink("/dev/full", index());
  auto w = MovieWriter::create(movie(), 48000);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_all(movie()), Bytes(movie_file_header().begin(), movie_file_header().end()));
  EXPECT_FALSE(MovieWriter::create(dir_.path() / "no such folder" / "a.mov", 48000));
}

// Three seconds of 320x240 pictures at 30 per second and stereo sound, read
// back by ffprobe and decoded by ffmpeg.
TEST_F(MovieWriterTest, FinishedMovieIsReadByFfmpeg) {
  const auto pictures = testing::encode_test_pictures(320, 240, 90, 30);
  ASSERT_EQ(pictures.size(), 90u);
  auto w = create(44100);
  // 1470 stereo frames are 1/30 s at 44100 Hz, the same span as the 3000 ticks between pictures,
  // so sound and video end together after 3 s.
  std::vector<float> sound(2 * 1470);
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (size_t k = 0; k < sound.size(); ++k) sound[k] = 0.3f * std::sin(0.05f * float(k + i));
    ASSERT_TRUE(w.push_sound(sound));
    ASSERT_TRUE(w.write_video(pictures[i].access_unit, pictures[i].keyframe, 320, 240, 1 + 3000 * i));
  }
  ASSERT_TRUE(w.finish());

  std::string errors;
  EXPECT_TRUE(testing::ffmpeg_decodes(movie(), &errors)) << errors;
  const auto probe = testing::probe_movie(movie());
  EXPECT_TRUE(probe.ok) << probe.errors;
  ASSERT_TRUE(probe.video && probe.audio);
  EXPECT_EQ(probe.video->codec, "h264");
  EXPECT_EQ(probe.video->num_decoded, 90u);
  EXPECT_EQ(probe.video->num_frames, 90u);
  EXPECT_EQ(probe.video->width, 320u);
  EXPECT_EQ(probe.video->height, 240u);
  EXPECT_EQ(probe.video->duration, "3.000000");
  std::string want_keys(90, '_');
  // The encoder was asked for a keyframe every 30 pictures, which puts them at 0, 30 and 60.
  for (size_t i = 0; i < 90; i += 30) want_keys[i] = 'K';
  EXPECT_EQ(probe.video_key_flags, want_keys);
  EXPECT_EQ(probe.audio->codec, "pcm_s16le");
  EXPECT_EQ(probe.audio->channels, 2u);
  EXPECT_EQ(probe.audio->sample_rate, 44100u);
  EXPECT_EQ(probe.audio->duration_ts, 90u * 1470);
}

// Rates above 65535 Hz do not fit the 16.16 rate of the usual sound
// description; the movie must still play at its own speed.
TEST_F(MovieWriterTest, HighRatesAreReadAtTheirOwnRate) {
  // 65535 is the highest rate of the usual description, the other two need the 64-bit form. Each
  // round writes to the same path, which works because the round before has finished and removed
  // its index.
  for (uint32_t rate : {65535u, 96000u, 192000u}) {
    SCOPED_TRACE(rate);
    auto w = create(rate);
    // Two values per frame, so 2 * rate values last one second; pushing them twice gives the two
    // seconds expected below.
    const std::vector<float> sound(2 * rate, 0.25f);  // one second
    ASSERT_TRUE(w.push_sound(sound));
    ASSERT_TRUE(w.push_sound(sound));
    ASSERT_TRUE(w.finish());
    const auto probe = testing::probe_movie(movie());
    ASSERT_TRUE(probe.audio) << probe.errors;
    EXPECT_EQ(probe.audio->codec, "pcm_s16le");
    EXPECT_EQ(probe.audio->sample_rate, rate);
    EXPECT_EQ(probe.audio->duration, "2.000000");
    std::string errors;
    EXPECT_TRUE(testing::ffmpeg_decodes(movie(), &errors)) << errors;
    const auto tracks = testing::mediainfo_tracks(movie());
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].sample_rate, rate);
    EXPECT_NEAR(tracks[0].duration, 2.0, 0.01);
  }
}

// A shared window that changes size mid-recording gets a new sample
// description (so does every keyframe whose parameter set ids changed, as
// OpenH264 counts them up); players switch at each keyframe.
TEST_F(MovieWriterTest, SizeChangeGivesSecondDescriptionThatFfmpegFollows) {
  const auto big = testing::encode_test_pictures(320, 240, 20, 10);
  const auto small = testing::encode_test_pictures(160, 128, 20, 10);
  auto w = create();
  // 1600 frames at 48000 Hz are 1/30 s and keep step with the 3000 ticks per picture.
  const std::vector<float> sound(2 * 1600, 0.1f);
  for (size_t i = 0; i < 40; ++i) {
    const auto& p = i < 20 ? big[i] : small[i - 20];
    const uint16_t width = i < 20 ? 320 : 160, height = i < 20 ? 240 : 128;
    ASSERT_TRUE(w.write_video(p.access_unit, p.keyframe, width, height, 1 + 3000 * i));
    ASSERT_TRUE(w.push_sound(sound));
  }
  // Only a lower limit is checked, since changed parameter set ids can add descriptions beyond the
  // one for the new size.
  ASSERT_GE(w.tables().descriptions.size(), 2u);
  EXPECT_EQ(w.tables().descriptions.front().width, 320);
  EXPECT_EQ(w.tables().descriptions.back().width, 160);
  EXPECT_EQ(w.tables().descriptions.back().height, 128);
  ASSERT_TRUE(w.finish());
  std::string errors;
  EXPECT_TRUE(testing::ffmpeg_decodes(movie(), &errors)) << errors;
  const auto probe = testing::probe_movie(movie());
  EXPECT_TRUE(probe.ok) << probe.errors;
  ASSERT_TRUE(probe.video);
  EXPECT_EQ(probe.video->num_decoded, 40u);
  // Both clips have a keyframe every 10 pictures, so the switch at picture 20 falls on one, where
  // a new description can begin.
  EXPECT_EQ(probe.video_key_flags, "K_________K_________K_________K_________");
}

}  // namespace
}  // namespace hv::recording
