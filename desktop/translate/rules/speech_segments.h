// Cutting the member's speech into utterances from the engine's voice-activity
// reports (one probability per 512-sample frame at 16 kHz). Two segmenters
// share one rule set: `vad_segments_update` cuts whole segments (and, when
// enabled, partial cuts) for the offline recogniser; `vad_segments_update_stream`
// opens, cuts and closes the streaming recogniser's stream. Positions count
// 16 kHz samples of the engine's audio. Pure functions over states the
// translator owns. [any]
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace hv::translate {

inline constexpr uint64_t kVadFrameLen = 512;          // samples
inline constexpr uint64_t kMaxUtteranceLen = 111616;   // samples (218 frames)
inline constexpr uint64_t kLookBackLen = 3072;         // samples before the start
inline constexpr uint32_t kMinUtteranceFrames = 8;     // frames at or above 0.35

struct SegmenterState {
  uint64_t start = 0;
  uint64_t last_cut = 0;
  uint32_t seq = 1;
  uint32_t frames = 0;
  uint32_t silent = 0;
  bool enabled = false;   // input: partial cuts may be made
  bool suppress = false;  // input: no new segment may start
  bool in_speech = false;
  bool operator==(const SegmenterState&) const = default;
};

enum class SegmentKind : uint32_t { kPartial = 0, kFinal = 1 };

struct SpeechSegment {
  SegmentKind kind = SegmentKind::kFinal;
  uint32_t seq = 0;
  uint64_t from = 0;
  uint64_t to = 0;
  bool operator==(const SpeechSegment&) const = default;
};

struct StreamSegmenterState {
  uint64_t start = 0;
  uint32_t seq = 1;
  uint32_t frames = 0;
  uint32_t silent = 0;
  uint32_t idle = 0;
  bool suppress = false;       // input: no new utterance may start
  bool sentence_mark = false;  // input: the last partial text ended a sentence
  bool stream_open = false;
  bool in_utterance = false;
  bool operator==(const StreamSegmenterState&) const = default;
};

struct StreamBegin {
  uint32_t seq = 0;
  uint64_t from = 0;
  bool operator==(const StreamBegin&) const = default;
};
struct StreamResume {
  uint32_t seq = 0;
  bool operator==(const StreamResume&) const = default;
};
struct StreamCutAction {
  bool long_enough = false;
  uint32_t seq = 0;
  bool operator==(const StreamCutAction&) const = default;
};
struct StreamEnd {
  bool operator==(const StreamEnd&) const = default;
};
using StreamAction = std::variant<StreamBegin, StreamResume, StreamCutAction, StreamEnd>;

// The segments that the report's frames close; `end` is the position just
// after the last frame.
std::vector<SpeechSegment> vad_segments_update(SegmenterState& s, uint64_t end, std::span<const float> p);
std::vector<StreamAction> vad_segments_update_stream(StreamSegmenterState& s, uint64_t end, std::span<const float> p);

// Where recognition of speech starting at `start` begins: 3072 samples
// earlier, never before 0.
uint64_t vad_look_back(uint64_t start);

// The start of frame `k` of `n` frames ending at `end` (frames follow each
// other from 0 when `end` is shorter than the report).
uint64_t vad_frame_start(uint64_t end, size_t n, size_t k);

}  // namespace hv::translate
