/*
 * Moves whole WAV recordings between disk and interleaved float vectors through libsndfile. Each
 * function opens its own handle, moves the frames in one call and closes the handle before
 * returning, so no state is shared between calls. Failures come back as text.
 */
#include "platform/audio/wav_file.h"

#include <sndfile.h>

namespace hv::platform {

Result<WavAudio, std::string> wav_read(const std::string& path) {
  // Zeroed because libsndfile wants the format field to be 0 when it opens an ordinary file for
  // reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return std::string("wav: cannot open ") + path + ": " + sf_strerror(nullptr);
  // Checked before the casts and the allocation below: 64 channels fit in uint16_t, and 2^28
  // frames times 64 channels is 2^34 values, which cannot overflow a 64-bit size_t.
  if (info.channels <= 0 || info.channels > 64 || info.samplerate <= 0 || info.frames < 0 ||
      info.frames > (int64_t{1} << 28)) {
    sf_close(f);
    return std::string("wav: unsupported layout in ") + path;
  }
  WavAudio out;
  out.sample_rate = static_cast<uint32_t>(info.samplerate);
  out.channels = static_cast<uint16_t>(info.channels);
  out.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
  sf_close(f);
  // Drops the unfilled tail when fewer frames were decoded than the header announced.
  out.samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  return out;
}

Status<std::string> wav_write(const std::string& path, uint32_t sample_rate, uint16_t channels,
                              std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return std::string("wav: cannot create ") + path + ": " + sf_strerror(nullptr);
  // Only whole frames are written: 5 samples in 2 channels give 2 frames, and the fifth value is
  // left out. The max keeps the division defined for 0 channels.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / std::max<uint16_t>(channels, 1));
  const sf_count_t put = sf_writef_float(f, samples.data(), frames);
  sf_close(f);
  if (put != frames) return std::string("wav: short write to ") + path;
  return {};
}

}  // namespace hv::platform
