#include "desktop/recording/movie_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/byte_writer.h"
#include "desktop/recording/src/h264_access_unit.h"
#include "desktop/recording/mix_movie.h"
#include "desktop/recording/recording_index.h"

namespace hv::recording {
namespace {

int16_t to_pcm16(float v) {
  if (!std::isfinite(v)) return 0;
  const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));  // towards zero
}

}  // namespace

MovieWriter::MovieWriter(std::filesystem::path path, BufferedFile movie, BufferedFile index,
                         uint32_t sample_rate)
    : path_(std::move(path)),
      movie_(std::move(movie)),
      index_(std::move(index)),
      next_offset_(kMediaStart) {
  tables_.sample_rate = sample_rate;
}

MovieWriter::MovieWriter(MovieWriter&& other) noexcept
    : path_(std::move(other.path_)),
      movie_(std::exchange(other.movie_, std::nullopt)),
      index_(std::exchange(other.index_, std::nullopt)),
      tables_(std::move(other.tables_)),
      current_description_(other.current_description_),
      pending_sound_(std::move(other.pending_sound_)),
      next_offset_(other.next_offset_),
      failed_(other.failed_) {}

MovieWriter::~MovieWriter() {
  // Best effort: the movie first, so the index never gets ahead of it. A movie
  // that failed once is not written again (its position no longer matches
  // the index); its index records stay checkable against its length.
  if (movie_ && !failed_) (void)movie_->flush();
  if (index_) (void)index_->flush();
}

IoResult<MovieWriter> MovieWriter::create(const std::filesystem::path& movie,
                                          uint32_t sample_rate) {
  auto movie_file = RecFile::create(movie);
  if (!movie_file) return movie_file.error();
  auto identity = movie_file->identity();
  if (!identity) return identity.error();
  const MovieIdentity movie_id{identity->first, identity->second};
  BufferedFile movie_out(std::move(*movie_file), kMovieBufferLen);
  (void)movie_out.write(movie_file_header());  // lands in the empty buffer
  // On the failures below the movie is closed with its header on disk.
  auto give_up = [&](std::error_code e) -> IoResult<MovieWriter> {
    (void)movie_out.flush();
    return e;
  };

  const auto index_path = movie_index_path(movie);
  // Opened without truncating: the lock comes first, so a repair that is
  // reading an older index of the same name never sees it change under it.
  auto index_file = RecFile::open_write(index_path);
  if (!index_file) return give_up(index_file.error());
  // A file system without locks records unguarded; only a lock held by
  // another writer or repair stops the start.
  if (auto s = index_file->try_lock(); !s && s.error() == Error::kInUse) {
    return give_up(s.error());
  }
  auto old_len = index_file->length();
  if (!old_len) return give_up(old_len.error());
  if (*old_len != 0) {
    if (auto s = index_file->set_length(0); !s) return give_up(s.error());
  }
  BufferedFile index_out(std::move(*index_file), kIndexBufferLen);
  uint8_t header[kIndexHeaderWithIdentityLen];
  ByteWriter w{MutableByteSpan(header)};
  encode_index_header(w, sample_rate, movie_id);
  if (auto s = index_out.write(header); !s) return give_up(s.error());
  if (auto s = index_out.flush(); !s) return give_up(s.error());
  MovieWriter writer(movie, std::move(movie_out), std::move(index_out), sample_rate);
  writer.tables_.movie = movie_id;
  writer.tables_.index_version = kIndexVersion;
  return writer;
}

IoStatus MovieWriter::fail(IoStatus s) {
  if (!s && !failed_) failed_ = s.error();
  return s;
}

IoStatus MovieWriter::note_first_piece(uint64_t offset, ByteSpan bytes) {
  if (tables_.first_piece) return {};
  const PieceDigest p{offset, static_cast<uint32_t>(bytes.size()), piece_digest(bytes)};
  uint8_t record[kFirstPieceRecordLen];
  ByteWriter w{MutableByteSpan(record)};
  encode_first_piece_record(w, p);
  if (auto s = fail(index_->write(record)); !s) return s;
  tables_.first_piece = p;
  return {};
}

IoStatus MovieWriter::write_video(ByteSpan access_unit, uint8_t keyframe, uint16_t width,
                                  uint16_t height, uint64_t time) {
  if (failed_) return failed_;
  if (keyframe != 0) {
    if (auto config = avc_config_from_access_unit(access_unit)) {
      const bool same = current_description_ &&
                        tables_.descriptions[*current_description_] ==
                            SampleDescription{width, height, *config};
      if (!same && tables_.descriptions.size() < kMaxDescriptions) {
        SampleDescription d{width, height, std::move(*config)};
        Bytes record;
        ByteWriter w(record);
        encode_description_record(w, d);
        if (auto s = fail(index_->write(record)); !s) return s;
        tables_.descriptions.push_back(std::move(d));
        current_description_ = static_cast<uint16_t>(tables_.descriptions.size() - 1);
      }
    }
  }
  if (!current_description_) return {};  // the movie starts at a keyframe with parameter sets
  if (!tables_.pictures.empty() && time <= tables_.pictures.back().time) return {};
  const Bytes sample = annexb_to_length_prefixed(access_unit);
  if (sample.empty() || sample.size() > std::numeric_limits<uint32_t>::max()) return {};

  const VideoSample v{next_offset_, time, static_cast<uint32_t>(sample.size()), keyframe,
                      *current_description_};
  if (auto s = fail(movie_->write(sample)); !s) return s;
  if (auto s = note_first_piece(v.offset, sample); !s) return s;
  uint8_t record[kVideoRecordLen];
  ByteWriter w{MutableByteSpan(record)};
  encode_video_record(w, v, keyframe);
  if (auto s = fail(index_->write(record)); !s) return s;
  tables_.pictures.push_back(v);
  next_offset_ += v.size;
  return {};
}

IoStatus MovieWriter::push_sound(std::span<const float> samples) {
  if (failed_) return failed_;
  pending_sound_.reserve(pending_sound_.size() + samples.size());
  for (float v : samples) pending_sound_.push_back(to_pcm16(v));
  if (pending_sound_.size() >= tables_.sample_rate) return write_sound_chunk();
  return {};
}

IoStatus MovieWriter::write_sound_chunk() {
  if (failed_) return failed_;
  const uint32_t frames = static_cast<uint32_t>(pending_sound_.size() / 2);
  if (frames == 0) return {};
  Bytes pcm;
  pcm.reserve(size_t{frames} * 4);
  ByteWriter pw(pcm);
  for (size_t i = 0; i < size_t{frames} * 2; ++i) pw.write_i16_le(pending_sound_[i]);
  // An odd last value waits for its partner.
  pending_sound_.erase(pending_sound_.begin(), pending_sound_.begin() + size_t{frames} * 2);

  const SoundChunk c{next_offset_, frames};
  if (auto s = fail(movie_->write(pcm)); !s) return s;
  if (auto s = note_first_piece(c.offset, pcm); !s) return s;
  uint8_t record[kSoundRecordLen];
  ByteWriter w{MutableByteSpan(record)};
  encode_sound_record(w, c);
  if (auto s = fail(index_->write(record)); !s) return s;
  tables_.chunks.push_back(c);
  next_offset_ += pcm.size();
  // Media before index: a record reaches the disk no earlier than its bytes,
  // unless the index buffer filled up by itself in between.
  if (auto s = fail(movie_->flush()); !s) return s;
  return fail(index_->flush());
}

IoResult<std::filesystem::path> MovieWriter::finish() {
  // The index stays open (and locked) until it is deleted, so the repair
  // never works on a movie whose box is being written.
  auto close_all = [&](std::error_code e) -> IoResult<std::filesystem::path> {
    if (index_) (void)index_->flush();
    movie_.reset();
    index_.reset();
    return e;
  };
  if (!movie_) return close_all(std::make_error_code(std::errc::bad_file_descriptor));
  if (failed_) return close_all(failed_);
  if (auto s = fail(write_sound_chunk()); !s) return close_all(s.error());
  if (auto s = fail(movie_->flush()); !s) return close_all(s.error());
  (void)index_->flush();
  auto file = movie_->into_file();
  movie_.reset();
  if (!file) return close_all(file.error());
  if (auto s = rec_mix_writer(*file, kMediaDataOffset, next_offset_, tables_); !s) {
    return close_all(s.error());
  }
  std::error_code ignored;
  std::filesystem::remove(movie_index_path(path_), ignored);
  index_.reset();
  file->close();
  return path_;
}

}  // namespace hv::recording
