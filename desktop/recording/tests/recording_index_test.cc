/*
 * Checks that the recording index parser and the record encoders agree on one byte layout, and
 * that damaged input costs only what follows the damage. kIndex holds the bytes and index_tables()
 * the same content as tables, so parsing and encoding are each held against a fixed reference and
 * not against each other. A bad header yields no tables at all, while a bad or cut record ends the
 * parse and leaves the records before it standing.
 */
#include "desktop/recording/recording_index.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::recording {
namespace {

using hv::testing::from_hex;

// A header at 48000 Hz, then S (2x1, config AA BB), V, A, V.
const char* const kIndex =
    "48 56 49 58 31 80 BB 00 00"
    " 53 02 00 01 00 02 00 00 00 AA BB"
    " 56 24 00 00 00 00 00 00 00 10 00 00 00 5A 00 00 00 00 00 00 00 01 00 00"
    " 41 34 00 00 00 00 00 00 00 C0 5D 00 00"
    " 56 34 77 01 00 00 00 00 00 08 00 00 00 F2 0B 00 00 00 00 00 00 00 00 00";

// The picture fields run offset, time, size here, but offset, size, time in the record bytes: the
// first picture's 10 00 00 00 is its size 16, and 5A its time 90. The pieces lie back to back: 36
// + 16 = 52 for the sound, then 52 + 24000 frames of 4 bytes = 96052 for the second picture.
MovieTables index_tables() {
  MovieTables t;
  t.sample_rate = 48000;
  t.descriptions = {{2, 1, from_hex("AA BB")}};
  t.pictures = {{36, 90, 16, 1, 0}, {96052, 3058, 8, 0, 0}};
  t.chunks = {{52, 24000}};
  t.index_version = 1;
  return t;
}

TEST(RecordingIndexTest, ParsesRecordsLaidOutByteByByte) {
  const auto t = parse_recording_index(from_hex(kIndex));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, index_tables());
}

TEST(RecordingIndexTest, EncodesTheSameBytes) {
  const auto want = index_tables();
  Bytes out;
  ByteWriter w(out);
  // With no identity passed, the header comes out as version 1 and 9 bytes long.
  encode_index_header(w, 48000);
  encode_description_record(w, want.descriptions[0]);
  encode_video_record(w, want.pictures[0], 1);
  encode_sound_record(w, want.chunks[0]);
  encode_video_record(w, want.pictures[1], 0);
  EXPECT_EQ(out, from_hex(kIndex));
}

TEST(RecordingIndexTest, RefusesUnusableHeaders) {
  const char* const kCases[] = {
      "",
      "48 56 49 58 31 80 BB 00",     // 8 bytes
      "48 56 49 58 32 80 BB 00 00",  // version "2"
      "48 56 49 59 31 80 BB 00 00",  // magic
      "48 56 49 58 31 3F 1F 00 00",  // 7999 Hz
      "48 56 49 58 31 01 EE 02 00",  // 192001 Hz
  };
  for (const char* hex : kCases) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(parse_recording_index(from_hex(hex)));
  }
  // The limits themselves are accepted.
  for (const char* hex : {"48 56 49 58 31 40 1F 00 00", "48 56 49 58 31 00 EE 02 00"}) {
    SCOPED_TRACE(hex);  // 8000 and 192000 Hz
    EXPECT_TRUE(parse_recording_index(from_hex(hex)));
  }
}

// Where a valid sound record follows the bad one, it must stay out of the counts: the parser stops
// there and does not search for the next tag.
TEST(RecordingIndexTest, KeepsWhatCameBeforeTheFirstBadRecord) {
  const std::string header = "48 56 49 58 31 80 BB 00 00 ";
  const std::string sound = "41 34 00 00 00 00 00 00 00 C0 5D 00 00 ";
  const std::string desc = "53 02 00 01 00 02 00 00 00 AA BB ";
  const std::string video_t90 = "56 24 00 00 00 00 00 00 00 10 00 00 00 5A 00 00 00 00 00 00 00 01 00 00 ";
  const struct {
    const char* name;
    std::string hex;
    size_t descriptions, pictures, chunks;
  } kCases[] = {
      {"picture before any description", header + sound + video_t90 + sound, 0, 0, 1},
      {"picture naming a later description", header + desc +
           "56 24 00 00 00 00 00 00 00 10 00 00 00 5A 00 00 00 00 00 00 00 01 01 00 " + sound,
       1, 0, 0},
      {"picture time not after the last", header + desc + video_t90 + video_t90 + sound, 1, 1, 0},
      {"description longer than 0x20000", header + "53 02 00 01 00 01 00 02 00 " + sound, 0, 0, 0},
      {"unknown tag", header + sound + "42 " + sound, 0, 0, 1},
      {"sound record cut short", header + sound + "41 34 00 00", 0, 0, 1},
      {"description bytes cut short", header + sound + "53 02 00 01 00 03 00 00 00 AA BB", 0, 0, 1},
      {"keyframe byte 7 reads as 1, index 0 is fine", header + desc +
           "56 24 00 00 00 00 00 00 00 10 00 00 00 5A 00 00 00 00 00 00 00 07 00 00 ",
       1, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto t = parse_recording_index(from_hex(c.hex));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->descriptions.size(), c.descriptions);
    EXPECT_EQ(t->pictures.size(), c.pictures);
    EXPECT_EQ(t->chunks.size(), c.chunks);
    // The pictures kept in these cases have keyframe byte 01 or 07, and both must be stored as 1.
    for (const auto& p : t->pictures) EXPECT_EQ(p.keyframe, 1);
  }
}

// Version 3: the identity, then the first piece's place and digest before any piece.
TEST(RecordingIndexTest, FirstPieceRecordComesOnceBeforeEveryPiece) {
  // Two little-endian 64-bit numbers, the identity {1, 2}, follow the 9 bytes of magic, version
  // and rate.
  const std::string v3 = "48 56 49 58 33 80 BB 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 ";
  const std::string first = "48 24 00 00 00 00 00 00 00 C0 5D 00 00 EF CD AB 89 67 45 23 01 ";
  const std::string sound = "41 24 00 00 00 00 00 00 00 C0 5D 00 00 ";
  // Magic and version take 14 characters, so substr(14) keeps the rest of the header, identity
  // included, to go behind another version byte.
  const struct {
    const char* name;
    std::string hex;
    bool first_piece;
    size_t chunks;
  } kCases[] = {
      {"before the first chunk", v3 + first + sound + sound, true, 2},
      {"after a chunk", v3 + sound + first + sound, false, 1},
      {"a second one", v3 + first + first + sound, true, 0},
      {"in a version 2 index", "48 56 49 58 32" + v3.substr(14) + first + sound, false, 0},
      {"in a version 1 index", "48 56 49 58 31 80 BB 00 00 " + first + sound, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto t = parse_recording_index(from_hex(c.hex));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first_piece.has_value(), c.first_piece);
    EXPECT_EQ(t->chunks.size(), c.chunks);
  }
  const auto t = parse_recording_index(from_hex(kCases[0].hex));
  EXPECT_EQ(t->index_version, 3);
  EXPECT_EQ(t->movie, (MovieIdentity{1, 2}));
  EXPECT_EQ(t->first_piece, (PieceDigest{36, 24000, 0x0123456789ABCDEFull}));
  Bytes out;
  ByteWriter w(out);
  // With an identity and no version given, the header must come out as version 3.
  encode_index_header(w, 48000, MovieIdentity{1, 2});
  encode_first_piece_record(w, *t->first_piece);
  encode_sound_record(w, t->chunks[0]);
  encode_sound_record(w, t->chunks[1]);
  EXPECT_EQ(out, from_hex(kCases[0].hex));
}

TEST(RecordingIndexTest, DescriptionLimits) {
  Bytes index;
  ByteWriter w(index);
  encode_index_header(w, 48000);
  encode_description_record(w, {1, 1, Bytes(kMaxConfigLen, 0x5A)});  // the largest allowed
  // Starts at 1 but adds kMaxDescriptions records, so with the one above there is one too many. An
  // empty config is accepted.
  for (size_t i = 1; i < kMaxDescriptions + 1; ++i) encode_description_record(w, {2, 2, {}});
  auto t = parse_recording_index(index);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->descriptions.size(), kMaxDescriptions);  // the 1001st ends the parse
  EXPECT_EQ(t->descriptions[0].config.size(), kMaxConfigLen);
}

TEST(RecordingIndexTest, EveryCutKeepsTheCompleteRecordsBeforeIt) {
  const Bytes full = from_hex(kIndex);
  const size_t record_ends[] = {9, 20, 44, 57, 81};
  // Starts at 9 because a shorter input has no whole header and gives no tables.
  for (size_t len = 9; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    const auto t = parse_recording_index(ByteSpan(full).first(len));
    ASSERT_TRUE(t);
    size_t complete = 0;
    // The header counts as complete too, hence records + 1 below. At 50 bytes the ends 9, 20 and
    // 44 fit, so complete is 3 and two records are kept.
    for (size_t end : record_ends) complete += end <= len;
    const size_t records = t->descriptions.size() + t->pictures.size() + t->chunks.size();
    EXPECT_EQ(records + 1, complete);
  }
}

// The suffix goes after .mov and does not replace it.
TEST(RecordingIndexTest, IndexPathAppendsSuffix) {
  EXPECT_EQ(movie_index_path("/r/Jam.mov"), std::filesystem::path("/r/Jam.mov.hvidx"));
}

}  // namespace
}  // namespace hv::recording
