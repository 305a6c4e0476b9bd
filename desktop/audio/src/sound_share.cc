/*
 * Sends a mix of local sound inputs to the room from a thread of its own. sound_share_start
 * announces the share and starts sound_share_loop, whose SoundShareSender runs one cycle after
 * another: mix, clip, follow the tempo, feed the program, encode and send. The thread and its
 * callers meet in status_, guarded by mu_, and in the atomic stop_. sound_share_stop announces the
 * end without waiting, and the destructor joins the thread.
 */
#include "desktop/audio/sound_share.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "base/byte_writer.h"
#include "base/check.h"
#include "base/json.h"
#include "base/log.h"
#include "base/media_clock.h"
#include "base/random.h"
#include "base/thread_name.h"
#include "desktop/audio/src/cycle_pace.h"
#include "desktop/audio/sound_frame.h"
#include "desktop/audio/sound_share_label.h"
#include "desktop/records/media_header.h"
#include "platform/audio/sleep.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSoundShareLog = "hv_engine::musicsend";
constexpr auto kRateWindow = 2s;
constexpr size_t kWindowSlots = 128;  // more than the 100 cycles of 2 s
constexpr uint64_t kTempoEvery = 50;   // cycles: once a second
constexpr size_t kMessageLen = records::kMediaHeaderLen + kSoundFrameBufferLen;

Clock& share_clock(const SoundShareParams& p) { return p.clock ? *p.clock : SystemClock::instance(); }

}  // namespace

SoundShare::SoundShare(SoundShareParams params) : params_(std::move(params)) {
  MutexLock lock(mu_);
  status_.label = sound_share_label(params_.name);
  // One level per input, sized here because cycle copies into it without resizing.
  status_.levels.assign(params_.inputs.size(), 0.0f);
  status_.sending = true;
}

void sound_share_announce(SoundShare& share) {
  std::string label;
  {
    // The label is copied out so that the lock is not held while the link sends.
    MutexLock lock(share.mu_);
    label = share.status_.label;
  }
  share.params_.link->send_control(json_compact(nlohmann::json{{"label", label}, {"on", true}, {"t", "sound"}}));
}

void sound_share_stop(SoundShare& share) {
  // The exchange lets just the first caller through, so the stop message goes out once however
  // often this is called.
  if (share.stop_.exchange(true, std::memory_order_acq_rel)) return;
  {
    MutexLock lock(share.mu_);
    share.status_.sending = false;
  }
  share.params_.link->send_control(json_compact(nlohmann::json{{"on", false}, {"t", "sound"}}));
}

SoundShare::~SoundShare() {
  stop_.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  // A thread cannot join itself, so the last reference to a share must not be dropped on its own
  // sending thread.
  HV_CHECK(thread_.get_id() != std::this_thread::get_id());
  thread_.request_stop();
  thread_.join();
}

bool sound_share_stopped(const SoundShare& share) { return share.stop_.load(std::memory_order_acquire); }

SoundShareStatus sound_share_snapshot(SoundShare& share) {
  MutexLock lock(share.mu_);
  return share.status_;
}

Result<std::unique_ptr<SoundShareSender>, std::string> SoundShareSender::create(SoundShare& share) {
  auto encoder = sound_opus_encoder_new(kSoundShareBitrate, kSoundShareComplexity);
  if (!encoder.ok()) return encoder.error();
  uint32_t id = share.params().stream_id;
  if (id == 0) id = SystemRandom::instance().next_u32();
  // Setting the lowest bit keeps the id from being 0, even if the random number is: a given id of
  // 6 becomes 7.
  return std::unique_ptr<SoundShareSender>(new SoundShareSender(share, std::move(*encoder), id | 1u));
}

// The buffers get their full size here, so cycle can reuse them instead of allocating for each
// block.
SoundShareSender::SoundShareSender(SoundShare& share, SoundEncoder encoder, uint32_t stream_id)
    : share_(share),
      encoder_(std::move(encoder)),
      stream_id_(stream_id),
      block_(kSoundBlock),
      ramped_(kSoundBlock),
      levels_(share_.params().inputs.size()),
      frame_(kSoundFrameBufferLen),
      message_(kMessageLen),
      window_(kWindowSlots) {}

void SoundShareSender::cycle(Clock::TimePoint now) noexcept {
  const SoundShareParams& p = share_.params();
  // The inputs add to what is in the block, so it must start silent.
  std::fill(block_.begin(), block_.end(), 0.0f);
  for (size_t i = 0; i < p.inputs.size(); ++i) {
    sound_input_mix_into(*p.inputs[i], block_);
    levels_[i] = p.inputs[i]->peak.load(std::memory_order_relaxed);
  }
  sound_soft_clip(block_);
  onset_envelope_push(envelope_, block_);
  // Counting from 0, the first estimate comes on the 50th cycle, once 50 blocks are in the
  // envelope. A weak estimate clears the flag but leaves the old tempo in place.
  if (cycles_ % kTempoEvery == kTempoEvery - 1) {
    const auto estimate = tempo_estimate(envelope_, tempo_scratch_);
    MutexLock lock(share_.mu_);
    SoundShareStatus& st = share_.status_;
    st.tempo_detected = estimate && estimate->confidence >= kTempoDetectedConfidence;
    if (st.tempo_detected) st.tempo = *estimate;
  }
  ++cycles_;

  // The program hears the share with the handover's gain, ramped from the
  // last cycle's gain so that a change never clicks.
  float h = 1.0f;
  if (p.b2b) {
    const uint32_t me = p.b2b->me.load(std::memory_order_relaxed);
    // An id of 0 skips the crossfade, and the share then plays to the program at full gain.
    if (me != 0) h = b2b_crossfade(*p.b2b, me, static_cast<double>(media_clock_us()) / 1000.0);
  }
  if (p.program) {
    // Even when h is back at 1, one more ramp is needed if the last cycle ended lower.
    if (h != 1.0f || program_gain_ != 1.0f) {
      const size_t frames = kSoundBlock / 2;
      for (size_t i = 0; i < frames; ++i) {
        // Using i + 1 makes the last frame land on h, where the next cycle starts. From 1 to 0.5,
        // the frame halfway gets 0.75.
        const float g = program_gain_ + static_cast<float>(i + 1) * (h - program_gain_) / static_cast<float>(frames);
        ramped_[2 * i] = block_[2 * i] * g;
        ramped_[2 * i + 1] = block_[2 * i + 1] * g;
      }
      p.program->push_sounds(ramped_);
    } else {
      p.program->push_sounds(block_);
    }
  }
  program_gain_ = h;

  // Taken before the early returns, so a cycle that sends nothing leaves a gap in the numbers and
  // later frames keep their place in time.
  const uint32_t seq = sequence_++;
  // The program has already had its sound by now; just the encoding, sending and status update are
  // skipped.
  if (!p.link->may_send_unsealed()) return;
  if (!sound_opus_encode(encoder_, block_, frame_)) return;
  ByteWriter head(MutableByteSpan(frame_.data(), kSoundFrameHeadLen));
  if (!sound_frame_write_header(head, CodecId::kOpus, stream_id_, seq)) return;
  records::MediaHeader h_media;
  h_media.kind = records::MediaKind::kSharedSound;
  h_media.seq = seq;
  h_media.sent_us = p.sender_us ? p.sender_us() : media_clock_us();
  ByteWriter mh(MutableByteSpan(message_.data(), records::kMediaHeaderLen));
  records::media_header_write(h_media, mh);
  // Copies the frame at its encoded size; message_ has room for the largest one.
  std::memcpy(message_.data() + records::kMediaHeaderLen, frame_.data(), frame_.size());
  const size_t len = records::kMediaHeaderLen + frame_.size();
  p.link->send_audio(ByteSpan(message_.data(), len));

  // The rate over the last 2 s, from a fixed ring of what was sent.
  while (window_size_ > 0 && now - window_[window_head_].at > kRateWindow) {
    window_bytes_ -= window_[window_head_].len;
    window_head_ = (window_head_ + 1) % kWindowSlots;
    --window_size_;
  }
  // Cycles that catch up can come faster than 64 a second and fill the ring within 2 s; the oldest
  // entry then makes room.
  if (window_size_ == kWindowSlots) {
    window_bytes_ -= window_[window_head_].len;
    window_head_ = (window_head_ + 1) % kWindowSlots;
    --window_size_;
  }
  window_[(window_head_ + window_size_) % kWindowSlots] = {now, len};
  ++window_size_;
  window_bytes_ += len;
  MutexLock lock(share_.mu_);
  SoundShareStatus& st = share_.status_;
  ++st.frames;
  // Bytes * 8 bits / 2 s / 1000 is bytes / 250, so 64000 bytes give 256 kbps. The media header
  // counts too, and the figure climbs during the first 2 s.
  st.kbps = static_cast<uint32_t>(window_bytes_ / 250);
  std::copy(levels_.begin(), levels_.end(), st.levels.begin());
}

void sound_share_loop(std::stop_token stop, SoundShare& share) {
  set_current_thread_name("hv-sound-send");
  Clock& clock = share_clock(share.params());
  auto sender = SoundShareSender::create(share);
  if (!sender.ok()) {
    log_warn(kSoundShareLog, "sound share: {}", sender.error());
    return;
  }
  // Pacing is measured from this fixed start, so late wake-ups do not add up over time.
  const Clock::TimePoint start = clock.now();
  uint64_t n = 0;
  while (!sound_share_stopped(share) && !stop.stop_requested()) {
    (*sender)->cycle(clock.now());
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - start);
    const CyclePace pace = cycle_pace(n, elapsed);
    n = pace.next_cycle;
    // The wake time counts from start, so the time already elapsed is taken off to get the sleep.
    if (pace.wake) platform::thread_sleep(*pace.wake - elapsed);
  }
}

std::shared_ptr<SoundShare> sound_share_start(SoundShareParams params) {
  auto share = std::make_shared<SoundShare>(std::move(params));
  // Announced before the thread exists, so the label goes to the link ahead of the first sound.
  sound_share_announce(*share);
  try {
    // The thread borrows the share by reference and does not keep it alive; the destructor's join
    // makes that valid. If no thread can be created, thread_ stays unjoinable and the destructor
    // returns early.
    share->thread_ = std::jthread(sound_share_loop, std::ref(*share));
  } catch (const std::system_error& e) {
    log_warn(kSoundShareLog, "sound share: {}", e.what());
  }
  return share;
}

}  // namespace hv::audio
