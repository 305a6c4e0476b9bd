/*
 * Takes recording messages off a queue on one thread and writes them to whichever movies and WAV
 * files are set up. Writer::run passes messages to handle() and ends in finish(), which completes
 * the files and lists them. Playback blocks set the pace for sound: each takes as many microphone
 * samples from mic_ring_ as it has frames. Main movie pictures are held back by picture_gap_ until
 * a key picture comes. The first write error stays in error_ and stops further pictures and sound.
 * Status goes to the control side under the shared lock.
 */
#include "desktop/recording/src/recorder_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>

#include "base/log.h"
#include "desktop/recording/src/recording_names.h"

namespace hv::recording {
namespace {

constexpr const char* kLogTarget = "HalvernSession::recorder";
constexpr auto kStatusEvery = std::chrono::milliseconds(500);
// A key picture asked for may be lost on its way (or the encoder may skip
// it): while the movie still waits, it is asked for again this often.
constexpr auto kAskKeyAgain = std::chrono::seconds(1);
constexpr size_t kPoolBlocks = 128;

class Writer {
 public:
  // start_ must stay declared before last_status_, which copies it, as members are initialised in
  // declaration order. mic_cap_ is half a second of samples: 24000 at a rate of 48000.
  explicit Writer(RecorderThreadInput& in)
      : in_(in), w_(in.writers), start_(in.start), last_status_(start_), mic_cap_(in.rate / 2) {}

  std::vector<std::filesystem::path> run() {
    auto& channel = in_.queue->channel;
    for (;;) {
      reels_frame();
      // With reels the wait is short because this loop also drives their encoder; without them it
      // only limits how late a status update can be when no message comes.
      const auto wait = w_.reels ? std::chrono::milliseconds(10) : std::chrono::milliseconds(500);
      RecMsg msg;
      const RecvResult r = channel.recv_for(msg, wait);
      if (r == RecvResult::kClosed) break;
      if (r == RecvResult::kItem) {
        if (msg.kind == RecMsg::Kind::kStop) break;
        handle(msg);
      }
      const auto now = in_.clock->now();
      if (now - last_status_ > kStatusEvery) {
        last_status_ = now;
        status_update(true);
      }
    }
    return finish();
  }

 private:
  bool paused() const { return in_.shared->paused.load(std::memory_order_relaxed); }

  void note(const std::error_code& e) {
    if (error_) return;
    log_warn(kLogTarget, "recording: write failed: {}", e.message());
    error_ = rec_write_error_text(e);
  }

  void reels_frame() {
    // Picture times come from the clock and not from a frame count, so a pause leaves a gap in
    // them, during which playback() writes silence.
    if (!w_.reels || paused() || error_) return;
    const auto t = in_.clock->now();
    auto frame = video::clip_video_encode(*w_.reels->encoder, t);
    if (!frame) return;
    auto s = w_.reels->movie.write_video(frame->data, frame->keyframe ? 1 : 0, 720, 1280,
                                         ticks_90k(t, w_.reels->clock));
    if (!s) note(s.error());
  }

  void handle(RecMsg& m) {
    switch (m.kind) {
      case RecMsg::Kind::kPlayback: return playback(m);
      case RecMsg::Kind::kMic: {
        for (float v : m.samples.span()) mic_ring_.push_back(v);
        while (mic_ring_.size() > mic_cap_) mic_ring_.pop_front();
        return;
      }
      case RecMsg::Kind::kPicture: {
        if (w_.reels) compose_frame(*w_.reels->composer, kScreenSource, m.data, m.time);
        if (!w_.movie) return;
        if (paused() || error_) {
          picture_gap_ = true;
          return;
        }
        // A picture after dropped ones may refer to them: the movie goes on at the next key picture.
        if (m.after_gap) picture_gap_ = true;
        if (picture_gap_ && m.key == 0) {
          ask_key_picture();
          return;
        }
        picture_gap_ = false;
        // Forgets the last request so that the next gap asks at once, even within the same second.
        last_ask_.reset();
        auto s = w_.movie->write_video(m.data, m.key, m.width, m.height, ticks_90k(m.time, start_));
        if (!s) note(s.error());
        return;
      }
      case RecMsg::Kind::kCamera:
        if (w_.reels) compose_frame(*w_.reels->composer, camera_source(m.peer), m.data, in_.clock->now());
        return;
      case RecMsg::Kind::kStop: return;
    }
  }

  // While the movie waits for a key picture: at once, then once a second.
  void ask_key_picture() {
    if (!in_.ask_key_picture) return;
    const auto now = in_.clock->now();
    if (last_ask_ && now - *last_ask_ < kAskKeyAgain) return;
    last_ask_ = now;
    in_.ask_key_picture();
  }

  void playback(const RecMsg& m) {
    const auto voices_in = m.voices();
    const size_t n = voices_in.size();
    stereo_.assign(m.stereo().begin(), m.stereo().end());
    stereo_.resize(2 * n, 0.0f);
    voices_.assign(voices_in.begin(), voices_in.end());
    mic_.resize(n);
    // Drains the ring even while paused or after an error, so that old microphone sound does not
    // come out late. With n = 480 and 300 samples waiting, the last 180 become silence.
    for (size_t i = 0; i < n; ++i) {
      if (mic_ring_.empty()) {
        mic_[i] = 0.0f;
      } else {
        mic_[i] = mic_ring_.front();
        mic_ring_.pop_front();
      }
    }
    if (paused()) {
      // A pause writes silence instead of nothing, so the sound stays in step with the picture
      // times, which run on.
      std::fill(stereo_.begin(), stereo_.end(), 0.0f);
      std::fill(voices_.begin(), voices_.end(), 0.0f);
      std::fill(mic_.begin(), mic_.end(), 0.0f);
    }
    if (error_) return;
    mix_.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      const float talk = voices_[i] + mic_[i];
      // Voices and microphone are mono and go equally to both sides: stereo 0.2 and 0.1 with
      // voices 0.1 and microphone 0.3 give 0.6 and 0.5.
      mix_[2 * i] = stereo_[2 * i] + talk;
      mix_[2 * i + 1] = talk + stereo_[2 * i + 1];
    }
    auto fail = [&](const IoStatus& s) {
      if (s) return false;
      note(s.error());
      return true;
    };
    // The first failure skips the remaining writers for this block, and error_ then stops the
    // following blocks at the check above.
    if (w_.movie && fail(w_.movie->push_sound(mix_))) return;
    if (w_.reels && fail(w_.reels->movie.push_sound(mix_))) return;
    if (w_.mix && fail(w_.mix->write(mix_))) return;
    if (w_.daw && fail(w_.daw->write(stereo_))) return;
    if (w_.voices && fail(w_.voices->write(voices_))) return;
    if (w_.mic && fail(w_.mic->write(mic_))) return;
  }

  void status_update(bool with_bytes) {
    const auto now = in_.clock->now();
    const auto secs = now > start_ ? std::chrono::duration_cast<std::chrono::seconds>(now - start_).count() : 0;
    MutexLock lock(in_.shared->status_mu);
    RecStatus& s = in_.shared->status;
    s.secs = static_cast<uint64_t>(secs);
    if (with_bytes && w_.movie) s.bytes = w_.movie->next_offset();
    s.error = error_.value_or("");
    // The busy counter runs from the start of the process, so its value at the recording's start
    // is taken off: 2 dropped, counter 10 and base 7 give 5.
    s.dropped = in_.shared->dropped.load(std::memory_order_relaxed) + (recorder_busy_drops() - in_.shared->busy_base);
    s.paused = paused();
  }

  std::vector<std::filesystem::path> finish() {
    std::vector<std::filesystem::path> list;
    if (w_.movie) {
      const bool no_picture = w_.movie->tables().pictures.empty();
      auto r = w_.movie->finish();
      if (r) list.push_back(*r);
      if (no_picture) log_info(kLogTarget, "recording: no picture was shown, the movie has sound only");
      if (!r) note(r.error());
    }
    if (w_.mix) {
      if (auto s = w_.mix->finish(); !s) note(s.error());
    }
    if (w_.reels) {
      auto r = w_.reels->movie.finish();
      if (r) {
        list.push_back(*r);
      } else {
        note(r.error());
      }
      // Gives up this reference to the encoder, which owns the composer, so the composer pointer
      // must not be used from here on.
      w_.reels->encoder.reset();
    }
    for (auto* stem : {&w_.daw, &w_.voices, &w_.mic}) {
      if (!*stem) continue;
      if (auto s = (*stem)->finish(); !s) note(s.error());
    }
    std::error_code ec;
    // The mix and the stems get into the list here, by their names; the movies finished above are
    // skipped as already listed.
    for (std::filesystem::directory_iterator it(in_.folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      if (std::find(list.begin(), list.end(), path) != list.end()) continue;
      if (is_recording_media_name(path.filename().string(), in_.base_name)) list.push_back(path);
    }
    // Comes last so that an error from finishing reaches the shared status; false leaves the byte
    // count of the last periodic update.
    status_update(false);
    return list;
  }

  RecorderThreadInput& in_;
  RecorderWriters& w_;
  const Clock::TimePoint start_;
  Clock::TimePoint last_status_;
  const size_t mic_cap_;
  std::deque<float> mic_ring_;
  // The movie waits for a key picture: at its start, and after pictures
  // were dropped (paused, or lost on their way) since the last one written.
  bool picture_gap_ = true;
  std::optional<Clock::TimePoint> last_ask_;  // when the wait last asked for a key picture
  std::optional<std::string> error_;
  std::vector<float> stereo_, voices_, mic_, mix_;
};

}  // namespace

// Three samples per frame make room for two stereo samples and one voices sample: 2048 frames need
// 6144.
RecQueue::RecQueue(uint32_t rate) : pool(kPoolBlocks, kRecBlockFrames * 3) { (void)rate; }

std::vector<std::filesystem::path> recorder_thread(RecorderThreadInput in) {
  const ReceiverScope<RecMsg> receiving(in.queue->channel);
  Writer writer(in);
  auto list = writer.run();
  in.writers.movie.reset();
  in.writers.mix.reset();
  in.writers.daw.reset();
  in.writers.voices.reset();
  in.writers.mic.reset();
  in.writers.reels.reset();
  return list;
}

uint64_t ticks_90k(Clock::TimePoint later, Clock::TimePoint earlier) {
  const auto d = later > earlier ? later - earlier : Clock::Duration::zero();
  const auto m = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  // Equals microseconds * 9 / 100, rounded down: 1000000 gives 2250000 and then 90000, while 11
  // gives 24, then 0, and is raised to 1.
  const uint64_t ticks = (m * 9 / 4) / 25;
  return ticks == 0 ? 1 : ticks;
}

std::string rec_write_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() && (error.value() == ENOSPC || error.value() == EDQUOT)) {
    return "The disk is full - recording stopped.";
  }
  return "Could not write the recording: " + error.message();
}

}  // namespace hv::recording
