// The recording writer thread "hv-rec" and what it shares with the control
// side: the status, the paused flag and the dropped counter.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/recording/composer.h"
#include "desktop/recording/movie_writer.h"
#include "desktop/recording/src/rec_msg.h"
#include "desktop/recording/recorder.h"
#include "desktop/recording/src/sample_pool.h"
#include "desktop/recording/src/bounded_channel.h"
#include "desktop/recording/src/wav_writer.h"

namespace hv::recording {

inline constexpr size_t kRecQueueLen = 512;

struct RecorderShared {
  mutable Mutex status_mu;
  RecStatus status GUARDED_BY(status_mu);
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> dropped{0};
  uint64_t busy_base = 0;  // recorder_busy_drops() when the recording started
};

// Messages the taps dropped because the slot's lock was busy, since the
// process started; a recording reports its share as dropped.
uint64_t recorder_busy_drops() noexcept;
// The slot's lock, for tests that hold it to show that the taps never wait.
Mutex& recorder_slot_mutex_for_test();

// The queue and the sample blocks its audio messages use; the blocks outlive
// every message.
struct RecQueue {
  explicit RecQueue(uint32_t rate);
  SamplePool pool;
  BoundedChannel<RecMsg> channel{kRecQueueLen};
};

struct Reels {
  MovieWriter movie;
  std::shared_ptr<video::ClipEncoder> encoder;
  Composer* composer = nullptr;  // owned by the encoder
  Clock::TimePoint clock;
};

struct RecorderWriters {
  std::optional<MovieWriter> movie;
  std::optional<WavWriter> mix;
  std::optional<WavWriter> daw;     // "DAW and app audio", stereo
  std::optional<WavWriter> voices;  // "other voices"
  std::optional<WavWriter> mic;     // "my microphone"
  std::optional<Reels> reels;
};

struct RecorderThreadInput {
  std::shared_ptr<RecQueue> queue;  // the receiving side
  RecorderWriters writers;
  std::filesystem::path folder;
  std::string base_name;  // the files' common name (with its " (2)" when it has one)
  std::shared_ptr<RecorderShared> shared;
  uint32_t rate = 48000;
  const Clock* clock = nullptr;
  // Origin of the main movie's picture times and of the status's seconds:
  // taken as the thread is started, before any tap can reach it.
  Clock::TimePoint start{};
  std::function<void()> ask_key_picture;  // RecorderOptions::ask_key_picture
};

// The body of "hv-rec": handles messages until Stop or the queue's close,
// finishes every file and returns the saved ones.
std::vector<std::filesystem::path> recorder_thread(RecorderThreadInput in);

// 90 kHz ticks from `earlier` to `later`; never 0 (a negative span counts as 0, then 1).
uint64_t ticks_90k(Clock::TimePoint later, Clock::TimePoint earlier);

// "The disk is full - recording stopped." for ENOSPC and EDQUOT, else
// "Could not write the recording: " and the error's text.
std::string rec_write_error_text(const std::error_code& error);

}  // namespace hv::recording
