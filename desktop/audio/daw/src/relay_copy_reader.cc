/*
 * Decodes one stream frame by frame and pushes each block straight to the sink, without buffering.
 * The reader remembers the last stream and sequence number to tell a repeat, a short gap and a
 * restart apart.
 */
#include "desktop/audio/daw/src/relay_copy_reader.h"

#include <algorithm>

namespace hv::audio {
namespace {

// A jump this far ahead is a restart, not a loss.
constexpr int32_t kRestartJump = 7;

void new_decoder(RelayCopyReader& r, CodecId codec) {
  r.decoder = sound_decoder_new(codec);
  r.codec = codec;
}

// A failed decode or concealment becomes silence, so the sink still gets its block and the timing
// holds.
void hand_over(RelayCopyReader& r, bool ok, SoundBlockSink& sink) {
  if (!ok) std::fill(r.block.begin(), r.block.end(), 0.0f);
  sink.push_sounds(r.block);
}

}  // namespace

void relay_copy_forget(RelayCopyReader& r) {
  r.decoder.reset();
  r.codec.reset();
  r.have_last = false;
}

void relay_copy_read(RelayCopyReader& r, ByteSpan bytes, SoundBlockSink& sink) {
  const std::optional<SoundFrame> frame = sound_frame_parse(bytes);
  if (!frame || !sound_frame_is_stereo_block(frame->header) || frame->codec_frame.empty()) return;
  const SoundFrameHeader& h = frame->header;
  int32_t lost = 0;
  if (r.have_last && h.stream_id == r.last_stream) {
    // The signed difference survives wraparound: 2 after 4294967295 gives 3, so two frames were
    // lost.
    const auto d = static_cast<int32_t>(h.sequence - r.last_sequence);
    if (d <= 0) return;  // old or repeated
    // Sequence 5 after 3 gives d = 2 and one concealed block.
    if (d < kRestartJump) {
      lost = d - 1;
      if (r.codec != h.codec) new_decoder(r, h.codec);
    } else {
      new_decoder(r, h.codec);
    }
  } else {
    new_decoder(r, h.codec);
  }
  for (int32_t i = 0; i < lost; ++i) {
    hand_over(r, r.decoder && r.decoder->conceal(std::nullopt, r.block), sink);
  }
  r.have_last = true;
  r.last_stream = h.stream_id;
  r.last_sequence = h.sequence;
  hand_over(r, r.decoder && r.decoder->decode(frame->codec_frame, r.block), sink);
}

}  // namespace hv::audio
