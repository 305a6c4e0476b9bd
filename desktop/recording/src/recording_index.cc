/*
 * Writes and reads the binary index kept beside a movie. The encode functions append a header and
 * tagged little-endian records, and parse_recording_index reads them back into MovieTables in the
 * same field order, so both sides must change together. The index may end in the middle of a
 * record: a bad header gives no tables, but a bad record only ends the reading and keeps what came
 * before it.
 */
#include "desktop/recording/recording_index.h"

#include "base/byte_reader.h"

namespace hv::recording {

std::filesystem::path movie_index_path(const std::filesystem::path& movie) {
  std::filesystem::path p = movie;
  // Added to the whole name, not put in place of the extension: a.mov becomes a.mov.hvidx.
  p += ".hvidx";
  return p;
}

void encode_index_header(ByteWriter& out, uint32_t sample_rate, std::optional<MovieIdentity> movie,
                         uint8_t version) {
  out.write(as_bytes("HVIX"));
  // Without an identity the header says 1 whatever version is; with one, 2 is kept and other
  // values become kIndexVersion.
  out.write_u8(movie ? static_cast<uint8_t>('0' + (version == 2 ? 2 : kIndexVersion)) : '1');
  out.write_u32_le(sample_rate);
  if (movie) {
    out.write_u64_le(movie->device);
    out.write_u64_le(movie->inode);
  }
}

void encode_description_record(ByteWriter& out, const SampleDescription& d) {
  out.write_u8(kTagDescription);
  out.write_u16_le(d.width);
  out.write_u16_le(d.height);
  out.write_u32_le(static_cast<uint32_t>(d.config.size()));
  out.write(d.config);
}

void encode_video_record(ByteWriter& out, const VideoSample& v, uint8_t keyframe_byte) {
  out.write_u8(kTagVideo);
  out.write_u64_le(v.offset);
  out.write_u32_le(v.size);
  out.write_u64_le(v.time);
  out.write_u8(keyframe_byte);
  out.write_u16_le(v.description);
}

void encode_sound_record(ByteWriter& out, const SoundChunk& c) {
  out.write_u8(kTagSound);
  out.write_u64_le(c.offset);
  out.write_u32_le(c.frames);
}

void encode_first_piece_record(ByteWriter& out, const PieceDigest& p) {
  out.write_u8(kTagFirstPiece);
  out.write_u64_le(p.offset);
  out.write_u32_le(p.size);
  out.write_u64_le(p.digest);
}

// This is 64-bit FNV-1a, and the product wraps at 64 bits. Digests are stored in indexes, so
// changing a constant would stop existing indexes from matching their movies.
uint64_t piece_digest(ByteSpan bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

namespace {

// Each parse_* reads one record after its tag into `t`, or returns false and
// leaves `t` as it was.
bool parse_description(ByteReader& in, MovieTables& t) {
  uint16_t width, height;
  uint32_t n;
  ByteSpan config;
  if (!in.read_u16_le(width) || !in.read_u16_le(height) || !in.read_u32_le(n)) return false;
  // Checks the length read from the file before anything of that size is copied.
  if (n > kMaxConfigLen || t.descriptions.size() >= kMaxDescriptions) return false;
  if (!in.read_span(n, config)) return false;
  t.descriptions.push_back({width, height, Bytes(config.begin(), config.end())});
  return true;
}

bool parse_video(ByteReader& in, MovieTables& t) {
  uint64_t offset, time;
  uint32_t size;
  uint8_t key;
  uint16_t description;
  if (!in.read_u64_le(offset) || !in.read_u32_le(size) || !in.read_u64_le(time) ||
      !in.read_u8(key) || !in.read_u16_le(description)) {
    return false;
  }
  // A description must come before the pictures that use it: with one description read, only 0 is
  // valid.
  if (description >= t.descriptions.size()) return false;
  if (!t.pictures.empty() && time <= t.pictures.back().time) return false;
  // The fields go in by position, and here time comes before size, unlike in the record.
  t.pictures.push_back({offset, time, size, static_cast<uint8_t>(key != 0), description});
  return true;
}

bool parse_sound(ByteReader& in, MovieTables& t) {
  uint64_t offset;
  uint32_t frames;
  if (!in.read_u64_le(offset) || !in.read_u32_le(frames)) return false;
  t.chunks.push_back({offset, frames});
  return true;
}

bool parse_first_piece(ByteReader& in, MovieTables& t) {
  PieceDigest p;
  if (!in.read_u64_le(p.offset) || !in.read_u32_le(p.size) || !in.read_u64_le(p.digest)) return false;
  // Accepted once, from version 3 on, and only ahead of the picture and sound records.
  if (t.index_version < 3 || t.first_piece || !t.pictures.empty() || !t.chunks.empty()) return false;
  t.first_piece = p;
  return true;
}

}  // namespace

std::optional<MovieTables> parse_recording_index(ByteSpan index) {
  ByteReader in(index);
  ByteSpan magic;
  uint32_t rate;
  if (!in.read_span(5, magic) || !as_chars(magic).starts_with("HVIX") || magic[4] < '1' || magic[4] > '3' ||
      !in.read_u32_le(rate)) {
    return std::nullopt;
  }
  const uint8_t version = static_cast<uint8_t>(magic[4] - '0');
  std::optional<MovieIdentity> movie;
  if (version >= 2) {
    MovieIdentity id;
    if (!in.read_u64_le(id.device) || !in.read_u64_le(id.inode)) return std::nullopt;
    movie = id;
  }
  if (rate < kMinSampleRate || rate > kMaxSampleRate) return std::nullopt;
  MovieTables t;
  t.sample_rate = rate;
  t.movie = movie;
  t.index_version = version;
  uint8_t tag;
  while (in.read_u8(tag)) {
    // Each record is read from a copy so that a cut-short one leaves nothing behind.
    ByteReader rec = in;
    bool ok = false;
    switch (tag) {
      case kTagDescription: ok = parse_description(rec, t); break;
      case kTagVideo: ok = parse_video(rec, t); break;
      case kTagSound: ok = parse_sound(rec, t); break;
      case kTagFirstPiece: ok = parse_first_piece(rec, t); break;
      default: break;
    }
    // An unknown tag ends the reading too: its length is not known, so the next record can't be
    // found.
    if (!ok) break;
    in = rec;
  }
  return t;
}

}  // namespace hv::recording
