// The host's half of the engine: 20 ms blocks from the send ring, encoded,
// framed, sealed in an end-to-end session and handed to the relay client.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "base/env.h"
#include "base/json.h"
#include "plugin/core/engine/session_engine.h"
#include "plugin/core/frame_header.h"

namespace hv::plugin {
namespace {

// Only the presence of the variable counts, not its value.
bool debugOn() { return env_get("HALVERN_SESSION_DEBUG").has_value(); }

const char* codecName(CodecId codec) {
  switch (codec) {
    case CodecId::kPcm24:
      return "pcm24";
    case CodecId::kFlac:
      return "flac";
    default:
      return "opus";
  }
}

}  // namespace

// Runs on each pass outside listening mode, under engineLock_. It settles the host role, then the
// stream, then the resend after a welcome, and only then encodes new blocks, so resent frames go
// out ahead of newer ones.
void SessionEngine::sendStep(double nowMs) {
  if (!client_.iAmHost) {
    if (streamId_ != 0 && debugOn()) std::fprintf(stderr, "\n[send] lost host role at %.0f\n", nowMs);
    // Audio captured without the host role is thrown away, so it cannot go out late once the role
    // returns.
    sendRing_.discard();
    sentSinceWelcome_ = false;
    streamId_ = 0;
    encoder_.reset();
    resendStore_.clear();
    return;
  }
  const uint32_t hostEpoch = client_.hostEpoch;
  if (streamId_ == 0 || hostEpoch != streamHostEpoch_) {
    if (debugOn()) {
      std::fprintf(stderr, "\n[send] new stream at %.0f: streamId=%u epoch %u -> %u\n", nowMs, unsigned(streamId_),
                   unsigned(streamHostEpoch_), unsigned(hostEpoch));
    }
    // Zero marks "no stream" in streamId_, so a random zero is drawn again.
    do {
      streamId_ = random_.next_u32();
    } while (streamId_ == 0);
    streamHostEpoch_ = hostEpoch;
    stepCounter_ = 0;
    firstFrame_ = true;
    // Dropping the encoder makes the first block build a new one, which also announces the codec
    // with the new stream id. The resend store goes too, as its numbers belong to the old stream.
    encoder_.reset();
    resendStore_.clear();
  }
  if (client_.welcomed) {
    // Runs once per welcome; losing the welcome clears the flag and arms it again.
    if (!resentSinceWelcome_) {
      for (const ResendEntry& entry : resendStore_) {
        // The unsigned difference gives the age in steps even across a wrap: counter 2 and seq
        // 4294967294 are 4 steps apart.
        if (uint32_t(stepCounter_ - entry.seq) <= kResendSteps) client_.sendBinary(entry.frame);
      }
    }
    resentSinceWelcome_ = true;
  } else {
    resentSinceWelcome_ = false;
    sentSinceWelcome_ = false;
  }
  // Takes whole blocks only; a shorter rest stays in the ring for a later pass.
  while (sendRing_.fill() >= kBlockSamples) {
    sendRing_.read(stepBuffer_.data(), kBlockSamples);
    const QualityRung choice = quality_.current();
    bool produced = false;
    if (encoder_ && choice.codec == currentCodec_) {
      if (choice.bitrate != currentBitrate_) {
        encoder_->setBitrate(choice.bitrate);
        currentBitrate_ = choice.bitrate;
        announceCodec();
      }
    } else {
      // The old encoder may still hold a frame. It must go out before currentCodec_ and seqBase_
      // change, because sendFrame puts the codec in the header and the number builds on the old
      // base.
      if (encoder_ && encoder_->finish(encoded_, produced) && produced) {
        sendFrame(seqBase_ + uint32_t(encoded_.index), encoded_);
      }
      encoder_ = makeEncoder(choice.codec, choice.bitrate);
      currentCodec_ = choice.codec;
      currentBitrate_ = choice.bitrate;
      // Maps the encoder's own index to the stream's numbering: after a change at step 500, index
      // 3 goes out as 503.
      seqBase_ = stepCounter_;
      announceCodec();
    }
    produced = false;
    if (encoder_ && encoder_->encode(stepBuffer_.data(), encoded_, produced) && produced) {
      sendFrame(seqBase_ + uint32_t(encoded_.index), encoded_);
    }
    // Counts every block, even one that gave no frame, so numbering keeps pace with the audio.
    ++stepCounter_;
  }
}

// Stores each finished frame before looking at the connection, so frames made while not welcomed
// can be resent by sendStep later.
void SessionEngine::sendFrame(uint32_t seq, const EncodedFrame& frame) {
  FrameHeader header;
  header.codec = currentCodec_;
  header.flags = firstFrame_ ? kSoundFrameFirstOfStream : 0;
  header.streamId = streamId_;
  header.seq = seq;
  // Widened to 64 bits before multiplying, so the position does not wrap at 32 bits.
  header.samplePos = uint64_t(seq) * kBlockFrames;
  header.samplesPerChannel = uint16_t(kBlockFrames);
  header.channels = 2;
  writeFrameHeader(header, frame.bytes.data(), frame.bytes.size(), frameBytes_);
  firstFrame_ = false;
  if (e2eRequired_ || client_.e2e) {
    const double start = nowMs(clock_);
    const bool ok = keys_.sealFrame(frameBytes_, sealedFrame_);
    cryptoMicros_ += (nowMs(clock_) - start) * 1000.0;
    ++cryptoOps_;
    // A frame that could not be sealed is neither stored nor sent, so it never leaves in plain
    // form.
    if (!ok) {
      ++sealFailures_;
      return;
    }
    // From here frameBytes_ holds what goes out in both cases, and both buffers keep their storage
    // for reuse.
    std::swap(frameBytes_, sealedFrame_);
  }
  // The oldest entry's storage takes the new frame once the store is full.
  ResendEntry entry;
  while (resendStore_.size() >= kResendFrames) {
    entry = std::move(resendStore_.front());
    resendStore_.pop_front();
  }
  entry.seq = seq;
  entry.frame.assign(frameBytes_.begin(), frameBytes_.end());
  resendStore_.push_back(std::move(entry));
  std::string bytes(frameBytes_.begin(), frameBytes_.end());
  if (!client_.welcomed) return;
  // Allows 0.3 s of audio in the queue but at least 48000 bytes: 128000 bit/s gives 4800 and is
  // raised to 48000, while 2304000 bit/s gives 86400.
  const double limit = std::max(48000.0, double(currentBitrate_) * 0.125 * 0.3);
  if (double(client_.queuedBytes()) > limit) {
    // The frame counts as dropped but stays in the resend store.
    ++droppedFrames_;
    return;
  }
  if (client_.sendBinary(std::move(bytes))) {
    sentSinceWelcome_ = true;
  } else {
    ++droppedFrames_;
  }
}

// Reads the current codec, bitrate and stream id, so callers set these first and announce before
// sending a frame that uses them.
void SessionEngine::announceCodec() {
  const nlohmann::json text = {{"bitrate", currentBitrate_},
                               {"ch", 2},
                               {"codec", codecName(currentCodec_)},
                               {"frame", kBlockFrames},
                               {"label", codecLabel(currentCodec_, currentBitrate_)},
                               {"sr", 48000},
                               {"stream", streamId_},
                               {"t", "codec"}};
  client_.sendText(json_compact(text));
}

}  // namespace hv::plugin
