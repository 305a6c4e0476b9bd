/*
 * Writes float samples as a 24-bit PCM WAV file whose header is kept up to date while it grows.
 * create() puts down a header with zero sizes, write() converts and appends, and finish() sets the
 * final sizes and closes the file. Two byte counters in write() decide when to flush and when to
 * rewrite the header.
 */
#include "desktop/recording/src/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/byte_writer.h"

namespace hv::recording {
namespace {

void pcm24(ByteWriter& w, float v) {
  int32_t s = 0;
  // NaN and infinities become silence, since casting them to an integer is undefined. 0.5 scales
  // to 4194303.5 and truncates to 4194303, stored as FF FF 3F.
  if (std::isfinite(v)) s = static_cast<int32_t>(std::clamp(v, -1.0f, 1.0f) * 8388607.0f);
  const uint32_t u = static_cast<uint32_t>(s);
  w.write_u8(static_cast<uint8_t>(u));
  w.write_u8(static_cast<uint8_t>(u >> 8));
  w.write_u8(static_cast<uint8_t>(u >> 16));
}

}  // namespace

WavWriter::WavWriter(BufferedFile out, uint32_t rate, uint16_t channels)
    : out_(std::move(out)),
      flush_len_(std::max<uint64_t>(uint64_t{rate} / 2, 1) * channels * 3),
      rate_(rate),
      channels_(channels) {}

// Moving an optional leaves the source engaged, so it is emptied here; otherwise the moved-from
// writer's destructor would still flush.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : out_(std::exchange(other.out_, std::nullopt)),
      data_len_(other.data_len_),
      since_header_(other.since_header_),
      since_flush_(other.since_flush_),
      flush_len_(other.flush_len_),
      rate_(other.rate_),
      channels_(other.channels_),
      stopped_(other.stopped_) {}

WavWriter::~WavWriter() {
  if (out_) (void)out_->flush();
}

IoResult<WavWriter> WavWriter::create(const std::filesystem::path& path, uint32_t rate,
                                      uint16_t channels) {
  auto file = RecFile::create(path);
  if (!file) return file.error();
  WavWriter w(BufferedFile(std::move(*file), kBufferLen), rate, std::max<uint16_t>(channels, 1));
  if (auto s = w.rewrite_header(); !s) return s.error();
  return w;
}

IoStatus WavWriter::rewrite_header() {
  uint8_t header[kHeaderLen];
  ByteWriter w{MutableByteSpan(header)};
  w.write(as_bytes("RIFF"));
  w.write_u32_le(static_cast<uint32_t>(data_len_ + 36));
  w.write(as_bytes("WAVEfmt "));
  w.write_u32_le(16);
  w.write_u16_le(1);  // integer PCM
  w.write_u16_le(channels_);
  w.write_u32_le(rate_);
  w.write_u32_le(rate_ * channels_ * 3);
  w.write_u16_le(static_cast<uint16_t>(channels_ * 3));
  w.write_u16_le(24);
  w.write(as_bytes("data"));
  w.write_u32_le(static_cast<uint32_t>(data_len_));

  // Buffered samples must reach the file first, or the position read next would not be the end and
  // they would land over the header.
  if (auto s = out_->flush(); !s) return s;
  RecFile& f = out_->file();
  auto end = f.position();
  if (!end) return end.error();
  if (auto s = f.seek(0); !s) return s;
  if (auto s = f.write_all(header); !s) return s;
  // Back to the end for the next append, and never inside the header.
  return f.seek(std::max<uint64_t>(*end, kHeaderLen));
}

IoStatus WavWriter::write(std::span<const float> samples) {
  if (stopped_ || !out_) return {};
  const uint64_t n = 3 * uint64_t{samples.size()};
  // The limit plus the 36 header bytes is 0xFFFFFFE3, so both size fields still fit 32 bits.
  if (data_len_ + n > kMaxDataLen) {
    stopped_ = true;
    return rewrite_header();
  }
  // Converted in slices so a long call needs no buffer of its own size.
  uint8_t bytes[3 * 1024];
  for (size_t at = 0; at < samples.size(); at += 1024) {
    const size_t count = std::min<size_t>(1024, samples.size() - at);
    ByteWriter w{MutableByteSpan(bytes)};
    for (size_t i = 0; i < count; ++i) pcm24(w, samples[at + i]);
    if (auto s = out_->write(ByteSpan(bytes, 3 * count)); !s) return s;
  }
  data_len_ += n;
  since_header_ += n;
  since_flush_ += n;
  if (since_header_ > kHeaderRewriteLen) {
    since_header_ = 0;
    since_flush_ = 0;
    return rewrite_header();  // flushes too
  }
  if (since_flush_ >= flush_len_) {
    since_flush_ = 0;
    return out_->flush();
  }
  return {};
}

IoStatus WavWriter::finish() {
  if (!out_) return {};
  IoStatus s = rewrite_header();
  if (s) s = out_->flush();
  // Closed even after an error, so a second finish() or a later write() does nothing and reports
  // success.
  out_.reset();
  return s;
}

}  // namespace hv::recording
