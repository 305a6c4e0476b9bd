// The relay's copy of the member's own DAW stream, decoded frame by frame for
// the program mix, which keeps its own timing: no jitter buffer, lost frames
// (up to five in a row) concealed, anything older dropped. The owner
// serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "desktop/audio/sound_block_sink.h"
#include "desktop/audio/sound_decoder.h"

namespace hv::audio {

struct RelayCopyReader {
  std::array<float, kSoundBlockValues> block{};
  std::optional<CodecId> codec;  // of `decoder`
  std::unique_ptr<SoundDecoder> decoder;
  bool have_last = false;
  uint32_t last_stream = 0;
  uint32_t last_sequence = 0;
};

// Drops the decoder and the last frame seen.
void relay_copy_forget(RelayCopyReader& reader);

// Hands `sink` one 960-frame block per frame, with a concealed block before
// it for each frame lost since the last. Frames that are not 960 stereo
// samples with a codec frame, and frames not newer than the last, are dropped.
void relay_copy_read(RelayCopyReader& reader, ByteSpan frame, SoundBlockSink& sink);

}  // namespace hv::audio
