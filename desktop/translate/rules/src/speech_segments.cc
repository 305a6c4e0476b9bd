/*
 * Turns speech probabilities, one per frame, into utterances, either as final and partial segments
 * or as actions on a longer-lived stream. All progress lives in the caller's state object, so
 * successive calls must pass frames in order and without overlap.
 */
#include "desktop/translate/rules/speech_segments.h"

namespace hv::translate {
namespace {

// The gap between the two thresholds steadies the result: a frame at 0.4 does not open an
// utterance, but it resets the silence count of one that is open.
constexpr float kStartP = 0.5f;
constexpr float kSilentP = 0.35f;
constexpr uint32_t kEndSilence = 10;
constexpr uint32_t kEndSilenceAfterMark = 5;
constexpr uint32_t kStreamIdleEnd = 47;
constexpr uint64_t kPartialEvery = 16000;

}  // namespace

// Clamped at zero because the unsigned subtraction would wrap.
uint64_t vad_look_back(uint64_t start) { return start >= kLookBackLen ? start - kLookBackLen : 0; }

// The last of the `n` frames ends at `end`: with n = 3, frame 0 starts three frame lengths before
// it.
uint64_t vad_frame_start(uint64_t end, size_t n, size_t k) {
  const uint64_t span = static_cast<uint64_t>(n) * kVadFrameLen;
  const uint64_t first = end >= span ? end - span : 0;
  return first + static_cast<uint64_t>(k) * kVadFrameLen;
}

std::vector<SpeechSegment> vad_segments_update(SegmenterState& s, uint64_t end, std::span<const float> p) {
  std::vector<SpeechSegment> out;
  auto open = [&](uint64_t at) {
    s.in_speech = true;
    s.start = s.last_cut = at;
    s.frames = 1;
    s.silent = 0;
  };
  for (size_t k = 0; k < p.size(); ++k) {
    const uint64_t fs = vad_frame_start(end, p.size(), k);
    const uint64_t fe = fs + kVadFrameLen;
    const float pk = p[k];
    if (!s.in_speech) {
      if (pk > kStartP && !s.suppress) open(fs);
      continue;
    }
    bool forced = false;
    if (pk < kSilentP) {
      ++s.silent;
      if (s.silent >= kEndSilence && fe - s.start < kMaxUtteranceLen) {
        // Partials carry the number the final will get. An utterance with too few frames is
        // dropped without using up a number.
        if (s.frames >= kMinUtteranceFrames) out.push_back({SegmentKind::kFinal, s.seq++, vad_look_back(s.start), fe});
        s.in_speech = false;
        continue;
      }
      forced = fe - s.start >= kMaxUtteranceLen;
    } else {
      s.silent = 0;
      ++s.frames;
      forced = fe - s.start >= kMaxUtteranceLen;
    }
    if (forced) {
      if (s.frames >= kMinUtteranceFrames) out.push_back({SegmentKind::kFinal, s.seq++, vad_look_back(s.start), fe});
      s.in_speech = false;
      // Speech that runs past the maximum length continues as a new utterance from the end of this
      // frame. `suppress` blocks opening but does not close what is already open.
      if (pk > kStartP && !s.suppress) open(fe);
      continue;
    }
    if (s.enabled && s.frames >= kMinUtteranceFrames && fe - s.last_cut >= kPartialEvery) {
      s.last_cut = fe;
      out.push_back({SegmentKind::kPartial, s.seq, vad_look_back(s.start), fe});
    }
  }
  return out;
}

std::vector<StreamAction> vad_segments_update_stream(StreamSegmenterState& s, uint64_t end, std::span<const float> p) {
  std::vector<StreamAction> out;
  auto open = [&](uint64_t at) {
    s.in_utterance = true;
    s.start = at;
    s.frames = 1;
    s.silent = 0;
    s.idle = 0;
    s.sentence_mark = false;
    if (s.stream_open) {
      out.push_back(StreamResume{s.seq});
    } else {
      s.stream_open = true;
      out.push_back(StreamBegin{s.seq, vad_look_back(at)});
    }
  };
  auto cut = [&] {
    const bool long_enough = s.frames >= kMinUtteranceFrames;
    // Sent for short utterances too, flagged as not long enough. It comes before the increment so
    // that it carries this utterance's own number, which a short one leaves for the next.
    out.push_back(StreamCutAction{long_enough, s.seq});
    if (long_enough) ++s.seq;
    s.in_utterance = false;
    s.sentence_mark = false;
    s.idle = 0;
  };
  for (size_t k = 0; k < p.size(); ++k) {
    const uint64_t fs = vad_frame_start(end, p.size(), k);
    const uint64_t fe = fs + kVadFrameLen;
    const float pk = p[k];
    if (!s.in_utterance) {
      if (pk > kStartP && !s.suppress) {
        open(fs);
      } else if (s.stream_open && ++s.idle >= kStreamIdleEnd) {
        s.stream_open = false;
        out.push_back(StreamEnd{});
      }
      continue;
    }
    if (pk < kSilentP) {
      ++s.silent;
      // A set sentence mark lets 5 silent frames end the utterance instead of 10.
      if (s.silent >= (s.sentence_mark ? kEndSilenceAfterMark : kEndSilence)) {
        cut();
        continue;
      }
    } else {
      s.silent = 0;
      ++s.frames;
    }
    if (fe - s.start >= kMaxUtteranceLen) {
      cut();
      if (pk > kStartP && !s.suppress) open(fe);
    }
  }
  return out;
}

}  // namespace hv::translate
