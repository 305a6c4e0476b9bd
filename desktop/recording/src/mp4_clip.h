// The abuse report's clip: one MP4 file in memory with an H.264 track
// (90 kHz) and an Opus track (48 kHz), each in one chunk, the movie box
// before the media data. Pure functions; the clip's bytes are the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/recording/src/clip_buffer.h"

namespace hv::recording {

struct ClipVideoSample {
  Bytes bytes;        // one access unit, Annex B
  uint64_t time = 0;  // 90 kHz ticks since the clip's start
  bool key = false;
};

struct ClipVideoTrack {
  std::vector<ClipVideoSample> samples;
  uint16_t width = 0;
  uint16_t height = 0;
};

struct ClipSoundPacket {
  Bytes bytes;  // one Opus packet
  uint32_t duration = 960;
};

struct ClipSoundTrack {
  std::vector<ClipSoundPacket> packets;
  uint64_t start = 0;  // 90 kHz ticks since the clip's start
  uint16_t channels = 2;
  uint16_t pre_skip = 312;
};

// The video track as it goes into the file: from the first keyframe that
// yields a decoder configuration, samples strictly later than the one
// before, in length-prefixed form.
struct PreparedVideo {
  Bytes avcc;
  std::vector<Bytes> samples;
  std::vector<uint32_t> durations;  // 90 kHz ticks
  std::vector<uint32_t> sync;       // 1-based numbers of keyframes
  uint64_t first_time = 0;
  uint64_t total_duration = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  ~PreparedVideo();
};

std::optional<PreparedVideo> mp4_prepare_video(const ClipVideoTrack& track);

// The "moov" box; `media_offset` is where the video chunk starts (the sound
// chunk follows `video_len` bytes later). `start` is the earlier track start.
Bytes mp4_moov_writer(const PreparedVideo* video, const ClipSoundTrack* sound, uint64_t start, uint64_t video_len,
                      uint32_t media_offset);

// "ftyp", "moov", "mdat"; none when neither track is usable.
std::optional<Bytes> mp4_ftyp_mdat(const ClipVideoTrack* video, const ClipSoundTrack* sound);

// The clip of what `store` kept in the 30 s before `now`; none when nothing
// was kept. Every copy made on the way is overwritten before release.
std::optional<Bytes> clip_build_mp4(const ClipBuffer& store, Clock::TimePoint now);

}  // namespace hv::recording
