// The ".hvidx" index kept beside an unfinished recording movie: a header
// ("HVIX", "3", the sound rate as u32, the movie's device and inode numbers
// as u64; "2" had the same header, the first indexes "1" and no numbers) and
// then one small record per sample description ("S"), picture ("V") and sound
// chunk ("A"), all numbers little-endian. Since version 3 a record "H" comes
// right before the first picture or chunk: that piece's offset, size and
// digest, which the repair checks against the movie's own bytes. The writer appends records with the encode_* functions; the
// repair reads them back with parse_recording_index, which trusts nothing and
// keeps what came before the first record that is cut short or breaks a rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "desktop/recording/src/movie_tables.h"

namespace hv::recording {

inline constexpr size_t kIndexHeaderLen = 9;
inline constexpr size_t kIndexHeaderWithIdentityLen = 25;
inline constexpr uint8_t kTagDescription = 'S';
inline constexpr uint8_t kTagVideo = 'V';
inline constexpr uint8_t kTagSound = 'A';
inline constexpr uint8_t kTagFirstPiece = 'H';
inline constexpr size_t kVideoRecordLen = 24;
inline constexpr size_t kSoundRecordLen = 13;
inline constexpr size_t kFirstPieceRecordLen = 21;
inline constexpr uint8_t kIndexVersion = 3;
inline constexpr size_t kDescriptionHeadLen = 9;
inline constexpr uint32_t kMaxConfigLen = 0x20000;
inline constexpr size_t kMaxDescriptions = 1000;
inline constexpr uint32_t kMinSampleRate = 8000;
inline constexpr uint32_t kMaxSampleRate = 192000;

// The movie path with ".hvidx" appended.
std::filesystem::path movie_index_path(const std::filesystem::path& movie);

// Version 3 with the movie's identity, version 1 without; `version` 2 (with
// an identity) writes the earlier form of the same header.
void encode_index_header(ByteWriter& out, uint32_t sample_rate,
                         std::optional<MovieIdentity> movie = std::nullopt, uint8_t version = kIndexVersion);
void encode_description_record(ByteWriter& out, const SampleDescription& d);
// `keyframe_byte` is written as given; a reader takes any value but 0 as a keyframe.
void encode_video_record(ByteWriter& out, const VideoSample& v, uint8_t keyframe_byte);
void encode_sound_record(ByteWriter& out, const SoundChunk& c);
void encode_first_piece_record(ByteWriter& out, const PieceDigest& p);

// 64-bit FNV-1a of a piece's bytes: tells two recordings apart, guards
// against nobody on purpose.
uint64_t piece_digest(ByteSpan bytes);

// The tables of an index, or none when its header is unusable (cut short,
// wrong magic or version, rate outside 8000..192000). An "H" record is taken
// only in a version 3 index, once, before any picture or chunk.
std::optional<MovieTables> parse_recording_index(ByteSpan index);

}  // namespace hv::recording
