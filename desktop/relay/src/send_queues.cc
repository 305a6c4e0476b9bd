#include "desktop/relay/src/send_queues.h"

#include <algorithm>

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

Clock::Duration age_of(const QueuedMessage& m, Clock::TimePoint now) {
  return now > m.enqueued_at ? now - m.enqueued_at : Clock::Duration::zero();
}

// The size rule: while the QUIC path is up, small messages go by QUIC and the
// rest by WebSocket; otherwise the WebSocket writer takes everything.
bool suits(const QueuedMessage& m, Writer writer, bool path_up) {
  if (!path_up) return writer == Writer::kWebSocket;
  const bool small = m.payload.size() <= kQuicMaxMessageLen;
  return writer == Writer::kQuic ? small : !small;
}

void push_bounded(std::deque<QueuedMessage>& q, size_t cap, QueuedMessage m,
                  std::atomic<uint64_t>* drop_counter) {
  if (q.size() >= cap) {
    q.pop_front();
    if (drop_counter) drop_counter->fetch_add(1, std::memory_order_relaxed);
  }
  q.push_back(std::move(m));
}

// Takes suiting heads until one is young enough; older ones are discarded.
std::optional<QueuedMessage> pop_aged(std::deque<QueuedMessage>& q, Writer writer, bool path_up,
                                      Clock::TimePoint now, Clock::Duration max_age,
                                      std::atomic<uint64_t>* drop_counter,
                                      uint64_t* byte_count = nullptr) {
  while (!q.empty() && suits(q.front(), writer, path_up)) {
    QueuedMessage m = std::move(q.front());
    q.pop_front();
    if (byte_count) *byte_count -= m.payload.size();
    if (age_of(m, now) <= max_age) return m;
    if (drop_counter) drop_counter->fetch_add(1, std::memory_order_relaxed);
  }
  return std::nullopt;
}

}  // namespace

bool SendQueues::push(SendClass cls, Bytes payload, Clock::TimePoint now, uint64_t pace_bps) {
  QueuedMessage m{std::move(payload), Clock::Duration::zero(), now, cls == SendClass::kControl,
                  traffic_class_of(cls)};
  switch (cls) {
    case SendClass::kControl:
      control_.push_back(std::move(m));
      return true;
    case SendClass::kInput:
      push_bounded(input_, kInputCap, std::move(m), nullptr);
      return true;
    case SendClass::kData:
      push_bounded(data_, kDataCap, std::move(m), nullptr);
      return true;
    case SendClass::kVoice:
      push_bounded(voice_, kVoiceCap, std::move(m), &stats_.voice_drops);
      return true;
    case SendClass::kAudio:
      push_bounded(audio_, kAudioCap, std::move(m), nullptr);
      return true;
    case SendClass::kVideo:
      if (pace_bps != 0) {
        const double seconds = double(video_bytes_) * 8.0 / double(pace_bps);
        m.pace_offset = std::chrono::duration_cast<Clock::Duration>(
            std::chrono::duration<double>(seconds));
      }
      video_bytes_ += m.payload.size();
      video_.push_back(std::move(m));
      return true;
    case SendClass::kCamera:
      if (video_bytes_ > kCameraVideoBytesLimit || camera_.size() > kCameraMaxQueued) return false;
      camera_.push_back(std::move(m));
      return true;
    case SendClass::kRefine:
      if (refine_bytes_ + m.payload.size() > kRefineBytesLimit) return false;
      refine_bytes_ += m.payload.size();
      refine_.push_back(std::move(m));
      return true;
    case SendClass::kPointer:
      pointer_slot_ = std::move(m);
      return true;
  }
  return false;
}

std::optional<QueuedMessage> SendQueues::pop(Writer writer, bool video_allowed, bool path_up,
                                             Clock::TimePoint now) {
  if (writer == Writer::kWebSocket) {
    for (auto* q : {&control_, &input_, &data_}) {
      if (!q->empty()) {
        QueuedMessage m = std::move(q->front());
        q->pop_front();
        return m;
      }
    }
  }
  if (pointer_slot_ && suits(*pointer_slot_, writer, path_up)) {
    QueuedMessage m = std::move(*pointer_slot_);
    pointer_slot_.reset();
    if (age_of(m, now) <= 150ms) return m;
  }
  if (auto m = pop_aged(voice_, writer, path_up, now, 300ms, &stats_.voice_drops)) return m;
  if (auto m = pop_aged(audio_, writer, path_up, now, 800ms, nullptr)) return m;
  if (!video_allowed) return std::nullopt;
  if (!video_.empty() && suits(video_.front(), writer, path_up)) {
    if (age_of(video_.front(), now) > video_.front().pace_offset + 250ms) {
      flush_video();
      return std::nullopt;
    }
    QueuedMessage m = std::move(video_.front());
    video_.pop_front();
    video_bytes_ -= m.payload.size();
    return m;
  }
  if (auto m = pop_aged(camera_, writer, path_up, now, 200ms, nullptr)) return m;
  if (video_.empty()) {
    if (auto m = pop_aged(refine_, writer, path_up, now, 600ms, nullptr, &refine_bytes_)) return m;
  }
  return std::nullopt;
}

void SendQueues::flush_video() {
  video_.clear();
  video_bytes_ = 0;
  stats_.video_flushes.fetch_add(1, std::memory_order_relaxed);
  video_flushed_.store(true, std::memory_order_relaxed);
}

void SendQueues::reset() {
  input_.clear();
  pointer_slot_.reset();
  voice_.clear();
  audio_.clear();
  if (!video_.empty()) video_flushed_.store(true, std::memory_order_relaxed);
  video_.clear();
  video_bytes_ = 0;
  camera_.clear();
  refine_.clear();
  refine_bytes_ = 0;
  control_.clear();
}

Clock::Duration SendQueues::backlog_age(Clock::TimePoint now) const {
  Clock::Duration oldest = Clock::Duration::zero();
  for (const auto* q : {&control_, &input_, &data_, &voice_, &audio_, &video_, &camera_, &refine_}) {
    if (!q->empty()) oldest = std::max(oldest, age_of(q->front(), now));
  }
  if (pointer_slot_) oldest = std::max(oldest, age_of(*pointer_slot_, now));
  return oldest;
}

Clock::Duration SendQueues::video_lateness(Clock::TimePoint now) const {
  if (video_.empty()) return Clock::Duration::zero();
  const auto late = age_of(video_.front(), now) - video_.front().pace_offset;
  return std::max(late, Clock::Duration::zero());
}

Clock::Duration SendQueues::video_head_age(Clock::TimePoint now) const {
  return video_.empty() ? Clock::Duration::zero() : age_of(video_.front(), now);
}

size_t SendQueues::size() const {
  size_t n = pointer_slot_ ? 1 : 0;
  for (const auto* q : {&control_, &input_, &data_, &voice_, &audio_, &video_, &camera_, &refine_}) {
    n += q->size();
  }
  return n;
}

}  // namespace hv::relay
