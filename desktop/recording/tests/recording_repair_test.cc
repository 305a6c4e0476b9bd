/*
 * Runs the repair of movies and WAV stems on files built in a temporary folder and compares the
 * results, mostly byte for byte. The simpler tests encode tables into an index, put a damaged
 * movie beside it and expect the movie built from the records that survive. The tests on finished
 * movies use a real MovieWriter, stopped or finished at a chosen point. A movie repair gives true
 * when the index was used and is gone, false when it declined and left both files, and an error
 * when a file is missing or still being recorded.
 */
#include "desktop/recording/recording_repair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "base/log.h"
#include "desktop/recording/mix_movie.h"
#include "desktop/recording/movie_writer.h"
#include "desktop/recording/recording_index.h"
#include "desktop/recording/tests/media_tools.h"
#include "desktop/recording/tests/test_pictures.h"
#include "desktop/recording/src/wav_writer.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"

namespace hv::recording {
namespace {

using hv::testing::from_hex;
namespace fs = std::filesystem;
using testing::read_all;

// A failed ASSERT ends only this helper; the test is marked as failed but goes on. Tests call it
// again on paths that exist and count on the old content being replaced.
void write_all(const fs::path& p, ByteSpan bytes) {
  auto f = RecFile::create(p);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(bytes));
}

Bytes header_bytes() { return Bytes(movie_file_header().begin(), movie_file_header().end()); }

// The header gets no identity, so this is a version 1 index. Descriptions come first because a
// picture naming one not yet read ends the parse. Sound records precede the pictures whatever
// their offsets, so record order need not follow the order of the pieces in the movie.
Bytes index_of(const MovieTables& t) {
  Bytes out;
  ByteWriter w(out);
  encode_index_header(w, t.sample_rate);
  for (const auto& d : t.descriptions) encode_description_record(w, d);
  for (const auto& c : t.chunks) encode_sound_record(w, c);
  for (const auto& v : t.pictures) encode_video_record(w, v, v.keyframe);
  return out;
}

// The finished movie the tables describe: header, `media`, movie box.
Bytes movie_of(const MovieTables& t, ByteSpan media = {}) {
  Bytes m = header_bytes();
  m.insert(m.end(), media.begin(), media.end());
  // Counts to the end of the media, so it must be taken before the movie box is appended. The loop
  // stores it big-endian in bytes 28 to 35: i = 0 shifts by 56 and writes the highest byte, i = 7
  // shifts by 0.
  const uint64_t size = m.size() - kMediaDataOffset;
  for (int i = 0; i < 8; ++i) m[28 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
  auto moov = build_movie_box(t);
  EXPECT_TRUE(moov);
  m.insert(m.end(), moov->begin(), moov->end());
  return m;
}

class RecordingRepairTest : public ::testing::Test {
 protected:
  fs::path movie() const { return dir_.path() / "Jam.mov"; }
  fs::path index() const { return movie_index_path(movie()); }
  hv::testing::TempDir dir_;
};

// An index with a header and no records is still usable: the movie gets a movie box without
// pieces, and its sample rate comes from the index.
TEST_F(RecordingRepairTest, HeaderOnlyIndexGivesEmptyMovie) {
  write_all(index(), from_hex("48 56 49 58 31 80 BB 00 00"));
  write_all(movie(), header_bytes());
  auto r = recording_repair(movie());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  MovieTables empty;
  empty.sample_rate = 48000;
  EXPECT_EQ(read_all(movie()), movie_of(empty));
  EXPECT_FALSE(fs::exists(index()));
}

TEST_F(RecordingRepairTest, UnusableIndexChangesNothing) {
  const Bytes media = from_hex("00 00 00 14 66 74 79 70 AA BB");
  // In order: a header one byte short, a version 2 header with no identity after the rate, then
  // 7999 and 192001 Hz. Declining them is not an error, so the result holds false.
  for (const char* hex : {"48 56 49 58 31 80 BB 00", "48 56 49 58 32 80 BB 00 00",
                          "48 56 49 58 31 3F 1F 00 00", "48 56 49 58 31 01 EE 02 00"}) {
    SCOPED_TRACE(hex);
    write_all(index(), from_hex(hex));
    write_all(movie(), media);
    auto r = recording_repair(movie());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_all(index()), from_hex(hex));
    EXPECT_EQ(read_all(movie()), media);
  }
}

TEST_F(RecordingRepairTest, PictureBeforeDescriptionEndsParse) {
  MovieTables t;
  t.sample_rate = 48000;
  // Each chunk is 100 frames of 4 bytes, so the two cover 36 to 436 and 436 to 836.
  t.chunks = {{36, 100}, {436, 100}};
  Bytes idx = index_of(t);
  const Bytes orphan = from_hex("56 34 03 00 00 00 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 00 01 00 00");
  idx.insert(idx.end(), orphan.begin(), orphan.end());
  const Bytes later = from_hex("41 3E 03 00 00 00 00 00 00 64 00 00 00");
  idx.insert(idx.end(), later.begin(), later.end());
  write_all(index(), idx);
  Bytes m = header_bytes();
  // The file ends at 1336, beyond the last record's 830 + 400 = 1230. That chunk is therefore
  // wholly on disk, and is dropped only because the parse ended at the orphan picture before it.
  m.resize(36 + 1300, 0x11);
  write_all(movie(), m);
  ASSERT_TRUE(*recording_repair(movie()));
  EXPECT_EQ(read_all(movie()), movie_of(t, ByteSpan(m).subspan(36, 800)));
}

TEST_F(RecordingRepairTest, DropsPiecesNotWhollyOnDisk) {
  MovieTables t;
  t.sample_rate = 48000;
  t.descriptions = {{320, 240, from_hex("01 42 C0 1F")}};
  uint64_t at = kMediaStart;
  for (int i = 0; i < 10; ++i) {
    t.pictures.push_back({at, 1 + 3000ull * i, 1000, i == 0, 0});
    at += 1000;
  }
  // The tenth picture covers 9036 to 10036 but the file ends at 9536, so the repair must cut back
  // to 9036.
  const uint64_t on_disk = 9 * 1000 + 500;  // the 10th picture is half written
  write_all(index(), index_of(t));
  Bytes m = header_bytes();
  m.resize(kMediaStart + on_disk, 0x22);
  write_all(movie(), m);
  ASSERT_TRUE(*recording_repair(movie()));
  MovieTables want = t;
  want.pictures.pop_back();
  EXPECT_EQ(read_all(movie()), movie_of(want, ByteSpan(m).subspan(36, 9000)));

  // A sound chunk written after the 9th picture ends the kept media instead.
  t.chunks = {{kMediaStart + 9000, 100}};
  // Only the tenth picture starts beyond 8036, so it alone moves, from 9036 to 9436, to make room
  // for the chunk's 400 bytes. The ninth starts at exactly 8036 and stays.
  for (auto& p : t.pictures) p.offset += p.offset > kMediaStart + 8000 ? 400 : 0;
  // The first repair deleted the index, so it has to be written again.
  write_all(index(), index_of(t));
  // The file now ends at 9736: the chunk at 9036 to 9436 is whole, and the tenth picture again
  // lacks its end.
  m.resize(kMediaStart + 9000 + 400 + 300, 0x22);
  write_all(movie(), m);
  ASSERT_TRUE(*recording_repair(movie()));
  want.chunks = t.chunks;
  EXPECT_EQ(read_all(movie()), movie_of(want, ByteSpan(m).subspan(36, 9400)));
}

TEST_F(RecordingRepairTest, MovieWithoutHeaderIsWrittenAgain) {
  MovieTables t;
  t.sample_rate = 44100;
  t.chunks = {{36, 10}};  // never reached the disk
  // Each length falls short of the 36 header bytes, so there is no media to keep. The header is
  // rebuilt, the chunk is dropped, and the index contributes only its sample rate.
  for (size_t len : {0, 20, 35}) {
    SCOPED_TRACE(len);
    write_all(index(), index_of(t));
    write_all(movie(), ByteSpan(header_bytes()).first(len));
    ASSERT_TRUE(*recording_repair(movie()));
    MovieTables empty;
    empty.sample_rate = 44100;
    EXPECT_EQ(read_all(movie()), movie_of(empty));
  }
}

TEST_F(RecordingRepairTest, RefusesAMovieThatIsNotTheIndexs) {
  MovieTables t;
  t.sample_rate = 48000;
  t.chunks = {{36, 100}};
  Bytes garbage(5000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  // A finished movie of another recording, beside this recording's index.
  const fs::path other = dir_.path() / "Other.mov";
  {
    auto w = MovieWriter::create(other, 48000);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->push_sound(std::vector<float>(96000, 0.1f)));
    ASSERT_TRUE(w->finish());
  }
  // Same rate and same samples as the other movie, so the sound cannot tell the two apart. The
  // writer stays unfinished because finish() deletes the index, and write_sound_chunk() first gets
  // the pushed second of sound into it.
  auto ours = MovieWriter::create(movie(), 48000);
  ASSERT_TRUE(ours);
  ASSERT_TRUE(ours->push_sound(std::vector<float>(96000, 0.1f)));
  ASSERT_TRUE(ours->write_sound_chunk());
  const Bytes our_index = read_all(index());
  const struct {
    const char* name;
    Bytes index, movie;
  } kCases[] = {
      {"garbage movie", index_of(t), garbage},
      {"foreign index beside a finished movie", our_index, read_all(other)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Case.mov is a file of its own, so the identity in our_index, which is that of Jam.mov, does
    // not match it.
    const fs::path m = dir_.path() / "Case.mov";
    write_all(movie_index_path(m), c.index);
    write_all(m, c.movie);
    auto r = recording_repair(m);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_all(movie_index_path(m)), c.index);
    EXPECT_EQ(read_all(m), c.movie);
  }
}

TEST_F(RecordingRepairTest, StemSizesFollowTheFramesWritten) {
  const fs::path stem = dir_.path() / "Jam - other voices.wav";
  {
    // finish() is not called, so the header still names 3 s when the block closes the file.
    auto w = WavWriter::create(stem, 48000, 2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::vector<float>(2 * 48000 * 3, 0.1f)));  // the header is rewritten for 3 s
    ASSERT_TRUE(w->write(std::vector<float>(2 * 48000, 0.1f)));      // one more second it never names
  }
  {
    // The block closes the stream, so that the stray bytes are in the file before the tools and
    // the repair read it.
    std::ofstream cut(stem, std::ios::app | std::ios::binary);
    cut.write("\1\2\3", 3);  // half a frame
  }
  EXPECT_EQ(testing::run_tool({"soxi", "-D", stem.string()}).out, "3.000000\n");
  auto r = wav_stem_repair(stem);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(testing::run_tool({"soxi", "-D", stem.string()}).out, "4.000000\n");
  // 4 s at 48000 Hz are 192000 frames. The 3 stray bytes make no whole frame and must not be
  // counted.
  EXPECT_EQ(testing::run_tool({"soxi", "-s", stem.string()}).out, "192000\n");
  EXPECT_FALSE(*wav_stem_repair(stem));  // already right
  const fs::path other = dir_.path() / "notes.wav";
  // Begins with RIFF but has no WAV header behind it. The repair must decline it with false and
  // not report an error.
  write_all(other, as_bytes("RIFF but not ours at all, and long enough to read a header"));
  EXPECT_FALSE(*wav_stem_repair(other));
}

TEST_F(RecordingRepairTest, StemWithChunksAfterItsSamplesIsLeftAlone) {
  const fs::path stem = dir_.path() / "Jam - mix.wav";
  {
    auto w = WavWriter::create(stem, 48000, 2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::vector<float>(2 * 480, 0.1f)));
    ASSERT_TRUE(w->finish());
  }
  // Tags appended after the samples, as editors write them; the RIFF size
  // counts them, the data size does not.
  Bytes tagged = testing::read_all(stem);
  // A whole chunk of 12 bytes: a 4-byte id, the little-endian length 4, and 4 bytes of payload. A
  // repair that took everything after the header for samples would count it as sound.
  const Bytes list = from_hex("4C 49 53 54 04 00 00 00 49 4E 46 4F");
  tagged.insert(tagged.end(), list.begin(), list.end());
  // The RIFF size leaves out the 8 bytes of the id and of the size field itself. It is stored at
  // offset 4, lowest byte first.
  const uint32_t riff = static_cast<uint32_t>(tagged.size() - 8);
  for (int i = 0; i < 4; ++i) tagged[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  write_all(stem, tagged);

  auto r = wav_stem_repair(stem);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(testing::read_all(stem), tagged);
}

TEST_F(RecordingRepairTest, ErrorsLeaveIndex) {
  // Without an index the answer is an error; false is kept for an index that was read and
  // declined.
  auto missing_index = recording_repair(movie());
  ASSERT_FALSE(missing_index);
  EXPECT_EQ(missing_index.error(), std::errc::no_such_file_or_directory);

  write_all(index(), from_hex("48 56 49 58 31 80 BB 00 00"));
  // The index alone is not enough to build a movie: it must stay, and no movie file may appear.
  auto missing_movie = recording_repair(movie());
  ASSERT_FALSE(missing_movie);
  EXPECT_EQ(missing_movie.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::exists(index()));
  EXPECT_FALSE(fs::exists(movie()));
}

TEST_F(RecordingRepairTest, LeavesMovieThatIsStillRecorded) {
  auto w = MovieWriter::create(movie(), 48000);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->push_sound(std::vector<float>(48000, 0.1f)));
  const Bytes before = read_all(movie());
  // The writer w is still alive here, which is what makes the movie count as in use. The refusal
  // must not disturb it, since finish() has to succeed afterwards.
  auto r = recording_repair(movie());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), make_error_code(Error::kInUse));
  EXPECT_EQ(read_all(movie()), before);
  ASSERT_TRUE(w->finish());
  EXPECT_FALSE(fs::exists(index()));
}


// Movies that a repair must leave byte for byte: a finished movie says so in
// its media data's size, and an index is trusted only when the movie's inode,
// head, first piece and flushed chunks agree with it.
class FinishedMovieTest : public ::testing::Test {
 protected:
  // Encoded once and shared by the whole suite, as the tests only read them. There are 60;
  // record() starts again at the first when it needs more.
  static void SetUpTestSuite() { pictures_ = new auto(testing::encode_test_pictures(320, 240, 60, 30)); }
  static void TearDownTestSuite() { delete pictures_; }

  // Pictures at 30 a second with their sound; `sound_first` puts half a
  // second of sound before the first picture, so that the first piece differs.
  static MovieWriter record(const fs::path& movie, int pictures, bool sound_first) {
    // The EXPECT macros are needed here because a failing ASSERT returns without a value, which a
    // function returning a writer does not allow.
    auto w = MovieWriter::create(movie, 48000);
    EXPECT_TRUE(w);
    if (sound_first) {
      EXPECT_TRUE(w->push_sound(std::vector<float>(48000, -0.3f)));
    }
    // Picture and sound advance together: 3000 time units a picture, and 1600 stereo frames, which
    // at 48000 Hz last 1/30 s. The writer is returned open, so the caller decides whether to
    // finish or drop it.
    for (int i = 0; i < pictures; ++i) {
      const auto& p = (*pictures_)[i % pictures_->size()];
      EXPECT_TRUE(w->write_video(p.access_unit, p.keyframe, 320, 240, 1 + 3000ull * i));
      EXPECT_TRUE(w->push_sound(std::vector<float>(2 * 1600, 0.02f * float(i % 7))));
    }
    return std::move(*w);
  }
  static Bytes finished(const fs::path& movie, int pictures, bool sound_first) {
    // The temporary writer is destroyed at the end of this statement, before the file is read.
    EXPECT_TRUE(record(movie, pictures, sound_first).finish());
    return read_all(movie);
  }
  // A killed writer's movie and index: all but the last buffers reached the disk.
  static void killed(const fs::path& movie, int pictures, bool sound_first) {
    // The optional lets the writer be destroyed at a chosen point without finish(), so the movie
    // stays unfinished and its index stays beside it.
    std::optional<MovieWriter> w(record(movie, pictures, sound_first));
    w.reset();
  }
  // The index of `movie` made to name `other`'s device and inode, as when
  // the file system gives a new file the inode of a deleted one.
  static void give_index_identity_of(const fs::path& movie, const fs::path& other) {
    auto f = RecFile::open_read(other);
    ASSERT_TRUE(f);
    auto id = f->identity();
    ASSERT_TRUE(id);
    Bytes index = read_all(movie_index_path(movie));
    // The identity sits behind the 9 bytes of magic, version and rate, as two 8-byte numbers that
    // are overwritten in place. The length check keeps the writes inside an index that really has
    // one.
    ASSERT_GE(index.size(), kIndexHeaderWithIdentityLen);
    ByteWriter w{MutableByteSpan(index).subspan(9, 16)};
    w.write_u64_le(id->first);
    w.write_u64_le(id->second);
    write_all(movie_index_path(movie), index);
  }
  static void replace_with_copy(const fs::path& movie, const fs::path& from) {
    // The copy may get a different inode, so the index is patched to name the new file. A refusal
    // after this cannot rest on the identity and has to come from the other checks.
    fs::remove(movie);
    fs::copy_file(from, movie);
    give_index_identity_of(movie, movie);
  }
  // The index an older writer left for `t`: version 1, or 2 naming `movie`.
  static Bytes old_index(const MovieTables& t, int version, const fs::path& movie) {
    Bytes out;
    ByteWriter w(out);
    // Stays empty for version 1. Version 2 reads it from the movie, which must therefore exist by
    // now. No first piece record is written for either version.
    std::optional<MovieIdentity> id;
    if (version == 2) {
      auto f = RecFile::open_read(movie);
      auto numbers = f->identity();
      id = MovieIdentity{numbers->first, numbers->second};
    }
    encode_index_header(w, t.sample_rate, id, static_cast<uint8_t>(version));
    for (const auto& d : t.descriptions) encode_description_record(w, d);
    for (const auto& c : t.chunks) encode_sound_record(w, c);
    for (const auto& v : t.pictures) encode_video_record(w, v, v.keyframe);
    return out;
  }

  static std::vector<testing::TestPicture>* pictures_;
  hv::testing::TempDir dir_;
};
std::vector<testing::TestPicture>* FinishedMovieTest::pictures_ = nullptr;

TEST_F(FinishedMovieTest, RepairNeverChangesAFinishedMovie) {
  const fs::path other = dir_.path() / "other.mov";
  struct Case {
    const char* name;
    // Leaves the movie and an index at `movie`; returns what the movie must stay.
    std::function<Bytes(const fs::path& movie)> make;
    bool repaired;  // the index was the movie's own and is gone
    bool finished = true;
  };
  // A killed recording's movie deleted and a finished one copied to its path.
  auto replaced_by_finished = [&](const fs::path& m, bool same_first_picture) {
    // sound_first is the reverse of same_first_picture: when they are to differ, the killed movie
    // begins with sound, while the finished one begins with a picture.
    killed(m, 45, !same_first_picture);
    const Bytes f = finished(other, 90, false);
    replace_with_copy(m, other);
    return f;
  };
  // A crash in finish() between the movie box and the index's deletion.
  auto index_left_by_finish = [&](const fs::path& m, bool last_chunk_in_index) {
    MovieWriter w = record(m, 306, false);  // 10.2 s: 0.2 s still pending at the end
    if (last_chunk_in_index) {
      EXPECT_TRUE(w.write_sound_chunk());
    }
    // Has to be read before finish() deletes it. Written back afterwards it still names the right
    // file, but without the write_sound_chunk() above it lacks the chunk that finish() adds for
    // the pending sound.
    const Bytes index = read_all(movie_index_path(m));
    EXPECT_TRUE(w.finish());
    write_all(movie_index_path(m), index);
    return read_all(m);
  };
  const Case kCases[] = {
      {"a killed recording's movie replaced by a finished one, same inode",
       [&](const fs::path& m) { return replaced_by_finished(m, false); }, false},
      {"the same, both beginning with the same picture",
       [&](const fs::path& m) { return replaced_by_finished(m, true); }, true},
      {"a killed recording's movie replaced by another killed one, same inode",
       [&](const fs::path& m) {
         // The first pieces differ, sound in one movie and a picture in the other. Neither movie
         // is finished, so the media size cannot settle the matter.
         killed(m, 45, true);
         killed(other, 90, false);
         replace_with_copy(m, other);
         return read_all(m);
       },
       false, false},
      {"a killed recording's movie replaced by a shorter copy of itself",
       [&](const fs::path& m) {
         // The cut copy begins just as the original does, so its start gives no reason to refuse.
         // What differs is that half the bytes written beside this index are gone.
         killed(m, 90, false);
         Bytes cut = read_all(m);
         cut.resize(cut.size() / 2);
         write_all(other, cut);
         replace_with_copy(m, other);
         return cut;
       },
       false, false},
      {"a version 1 index of another recording beside a finished movie",
       [&](const fs::path& m) {
         // Tables of 45 pictures are put beside a movie of 90. The writer they come from lives
         // only for this statement, and t keeps its own copy.
         MovieTables t = record(other, 45, false).tables();
         const Bytes f = finished(m, 90, false);
         write_all(movie_index_path(m), old_index(t, 1, m));
         return f;
       },
       false},
      {"a version 2 index naming the finished movie's inode",
       [&](const fs::path& m) {
         // The identity will be the finished movie's own here, yet the records describe another
         // recording, so the index must still be declined.
         MovieTables t = record(other, 45, false).tables();
         const Bytes f = finished(m, 90, false);
         write_all(movie_index_path(m), old_index(t, 2, m));
         return f;
       },
       false},
      {"its own index left by finish(), every chunk in it",
       [&](const fs::path& m) { return index_left_by_finish(m, true); }, true},
      {"its own index left by finish(), the last chunk not in it",
       [&](const fs::path& m) { return index_left_by_finish(m, false); }, true},
  };
  std::vector<std::pair<fs::path, Bytes>> movies;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    // One folder for each case, directly below the temporary folder, where the scan at the end
    // looks too.
    const fs::path movie = dir_.path() / std::to_string(i) / "Jam.mov";
    fs::create_directories(movie.parent_path());
    const Bytes want = c.make(movie);
    // The next case uses this path again, and the scan would otherwise come across what is left
    // there.
    fs::remove(other);
    fs::remove(movie_index_path(other));
    // Without an index the repair would give an error and the case would test nothing.
    ASSERT_TRUE(fs::exists(movie_index_path(movie)));
    auto r = recording_repair(movie);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.repaired);
    EXPECT_EQ(fs::exists(movie_index_path(movie)), !c.repaired);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not the whole content of
    // both files.
    EXPECT_TRUE(read_all(movie) == want) << fs::file_size(movie) << " bytes, " << want.size() << " before";
    // An unfinished movie has no movie box yet, so only finished ones can be probed and decoded.
    if (c.finished) {
      const auto probe = testing::probe_movie(movie);
      EXPECT_TRUE(probe.ok) << probe.errors;
      ASSERT_TRUE(probe.video && probe.audio);
      // A movie box can list frames whose bytes do not decode, so the two counts are compared.
      EXPECT_EQ(probe.video->num_decoded, probe.video->num_frames);
      std::string errors;
      EXPECT_TRUE(testing::ffmpeg_decodes(movie, &errors)) << errors;
    }
    movies.emplace_back(movie, want);
  }
  // The start-up scan leaves them as the repair did.
  recordings_repair_thread(dir_.path(), dir_.path() / "none");
  // The declined indexes are still in place, so the scan meets them a second time and must again
  // leave the movies alone.
  for (const auto& [movie, want] : movies) EXPECT_TRUE(read_all(movie) == want) << movie;
}

// Keeps each log record as one string, target and message with a space between, for a test to
// compare. The mutex allows a record to arrive while another thread reads, and lines() returns a
// copy that the caller can sort without holding it.
class CollectingSink : public LogSink {
 public:
  void write(const LogRecord& r) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(r.target) + " " + std::string(r.message));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class RepairScanTest : public ::testing::Test {
 protected:
  // The log keeps one sink, so TearDown takes this one out again; otherwise records of later tests
  // would still be sent to it.
  void SetUp() override { log_set_sink(sink_); }
  void TearDown() override { log_set_sink(nullptr); }

  // A cut-short movie with its index, repairable into an empty movie.
  static void plant(const fs::path& movie) {
    fs::create_directories(movie.parent_path());
    write_all(movie_index_path(movie), from_hex("48 56 49 58 31 80 BB 00 00"));
    write_all(movie, header_bytes());
  }
  static bool repaired(const fs::path& movie) {
    // A planted movie is just its header, which ends at kMediaStart, so a larger file shows that
    // the repair appended the movie box.
    return !fs::exists(movie_index_path(movie)) && fs::file_size(movie) > kMediaStart;
  }

  hv::testing::TempDir dir_;
  std::shared_ptr<CollectingSink> sink_ = std::make_shared<CollectingSink>();
};

TEST_F(RepairScanTest, RepairsTopAndSubFoldersOnly) {
  const fs::path music = dir_.path() / "Music" / "Halvern Session";
  const fs::path videos = dir_.path() / "Videos" / "Halvern Session";
  const fs::path top = music / "loose.mov";
  const fs::path in_folder = music / "2025-03-07 14-05 Jam" / "2025-03-07 14-05 Jam.mov";
  const fs::path reels = videos / "Jam - reels.mov";
  const fs::path videos_sub = videos / "old" / "x.mov";
  // Two folders below music, one level more than the scan goes down.
  const fs::path deep = music / "a" / "b" / "deep.mov";
  for (const auto& p : {top, in_folder, reels, videos_sub, deep}) plant(p);
  const fs::path unusable = music / "bad" / "bad.mov";
  fs::create_directories(unusable.parent_path());
  write_all(movie_index_path(unusable), from_hex("48 56 49 58 32"));
  // The last extension is .txt, so this must not be taken for an index.
  write_all(music / "bad" / "notes.hvidx.txt", from_hex("00"));

  recordings_repair_thread(music, videos);
  // Folders that do not exist must neither stop the scan nor add a line to the log.
  recordings_repair_thread(dir_.path() / "missing", dir_.path() / "missing too");

  EXPECT_TRUE(repaired(top));
  EXPECT_TRUE(repaired(in_folder));
  EXPECT_TRUE(repaired(reels));
  EXPECT_TRUE(repaired(videos_sub));
  EXPECT_FALSE(repaired(deep));
  EXPECT_TRUE(fs::exists(movie_index_path(unusable)));
  EXPECT_EQ(fs::file_size(music / "bad" / "notes.hvidx.txt"), 1u);
  auto lines = sink_->lines();
  // The file system lists entries in no fixed order, so the lines are sorted before the
  // comparison.
  std::sort(lines.begin(), lines.end());
  // Only repairs in sub folders are logged: loose.mov and the reels movie lie at the top of their
  // folders and are repaired without a line. The deep movie is never reached and has none either.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "HalvernSession::recorder recording: could not read the index of " + unusable.string(),
                       "HalvernSession::recorder recording: repaired " + in_folder.string(),
                       "HalvernSession::recorder recording: repaired " + videos_sub.string(),
                   }));
}

// Each pass of the scan lists its folder afresh, so the two limits are
// checked on two folders: loose indexes in one, recording folders in the other.
TEST_F(RepairScanTest, LooksAtTheFirstEntriesOnly) {
  const fs::path loose = dir_.path() / "loose";
  const fs::path folders = dir_.path() / "folders";
  fs::create_directories(loose);
  // Each planted movie adds two entries, itself and its index, so the folder holds 2000 + 2 * 100
  // = 2200 and the limit of 2000 falls inside the listing.
  for (int i = 0; i < 2000; ++i) write_all(loose / fmt::format("x{}", i), {});
  for (int i = 0; i < 100; ++i) plant(loose / fmt::format("f{}.mov", i));
  for (int i = 0; i < 600; ++i) fs::create_directories(folders / fmt::format("d{}", i));
  // Every tenth folder gets a movie, 60 in all, spread over 600 folders of which the scan enters
  // 500.
  for (int i = 0; i < 600; i += 10) plant(folders / fmt::format("d{}", i) / "r.mov");
  // Where each entry falls in the order the file system lists them.
  auto listing = [](const fs::path& folder) {
    std::vector<fs::path> order;
    for (const auto& e : fs::directory_iterator(folder)) order.push_back(e.path());
    return order;
  };
  // Must be listed before the scan, which deletes indexes and so changes what the folder holds.
  const auto loose_order = listing(loose);
  const auto folder_order = listing(folders);
  recordings_repair_thread(loose, folders);

  size_t counts[2][2] = {};  // [folder pass][repaired]
  for (size_t i = 0; i < loose_order.size(); ++i) {
    if (loose_order[i].extension() != ".hvidx") continue;
    const bool r = !fs::exists(loose_order[i]);
    // i counts every entry, plain files and movies included, because the limit applies to entries
    // looked at and not to indexes found.
    EXPECT_EQ(r, i < 2000) << i;
    ++counts[0][r];
  }
  for (size_t i = 0; i < folder_order.size(); ++i) {
    if (!fs::exists(folder_order[i] / "r.mov")) continue;
    const bool r = repaired(folder_order[i] / "r.mov");
    EXPECT_EQ(r, i < 500) << i;
    ++counts[1][r];
  }
  // The product is zero if one of the four counts is. That would mean the listing put no movie on
  // one side of a limit, and the checks above would have shown nothing about that side.
  EXPECT_GT(counts[0][0] * counts[0][1] * counts[1][0] * counts[1][1], 0u);
}

}  // namespace
}  // namespace hv::recording
