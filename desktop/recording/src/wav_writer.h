// WavWriter: one 24-bit PCM WAV stem, written front to back through a 64 KiB
// buffer that leaves for the file at least every half second of sound, as the
// movie's chunks do, whatever the rate: a crash loses less than that (the
// start-up repair sets the sizes from the frames on disk). The header is
// rewritten with the current sizes whenever more than 600,000 sample bytes
// were written since the last rewrite, so even unrepaired the file plays up
// to about two seconds before the end; the writer stops by itself before the
// sizes would outgrow 32 bits. Owned by the recording writer
// thread [worker]; holds no locks; never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "desktop/recording/src/rec_file.h"

namespace hv::recording {

class WavWriter {
 public:
  static constexpr size_t kBufferLen = 65536;
  static constexpr uint64_t kMaxDataLen = 0xFFFFFFBF;
  static constexpr uint64_t kHeaderRewriteLen = 600000;
  static constexpr size_t kHeaderLen = 44;

  // Creates (truncating) the file and writes its header; `channels` below 1 is taken as 1.
  static IoResult<WavWriter> create(const std::filesystem::path& path, uint32_t rate,
                                    uint16_t channels);

  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  // Without finish(): flushes what it can; the header keeps its last sizes.
  ~WavWriter();

  // Appends interleaved floats (nominally -1..1). Reaching the size limit is
  // not an error: the call writes nothing, and neither does any later one.
  IoStatus write(std::span<const float> samples);
  // Rewrites the header and flushes; the writer is spent afterwards.
  IoStatus finish();

  uint64_t data_len() const { return data_len_; }
  bool stopped() const { return stopped_; }

 private:
  friend class WavWriterTestPeer;
  WavWriter(BufferedFile out, uint32_t rate, uint16_t channels);
  IoStatus rewrite_header();

  std::optional<BufferedFile> out_;
  uint64_t data_len_ = 0;
  uint64_t since_header_ = 0;
  uint64_t since_flush_ = 0;
  uint64_t flush_len_;  // half a second of frames, in bytes
  uint32_t rate_;
  uint16_t channels_;
  bool stopped_ = false;
};

}  // namespace hv::recording
