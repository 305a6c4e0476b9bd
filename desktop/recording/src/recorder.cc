/*
 * Starts and stops recordings and feeds them from the media taps. recorder_start opens the
 * writers, moves them into a new thread and puts a link to that thread's queue into one
 * process-wide slot. The taps find the queue through the slot, and RecorderHandle::stop takes the
 * link out, sends the stop message and joins the thread. Taps only try the slot's lock: a busy
 * lock loses the message and counts in busy_drops, while a full queue or an exhausted pool counts
 * in the recording's own dropped counter.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "desktop/recording/recorder.h"
#include "desktop/recording/src/recorder_thread.h"
#include "desktop/recording/src/recording_names.h"

namespace hv::recording {
namespace {

// What the taps reach: the sending side of the running recording's queue.
struct RecorderLink {
  std::shared_ptr<RecQueue> queue;
  std::shared_ptr<RecorderShared> shared;
  // Not owned: the clock given to recorder_start must outlive both this link and the recording's
  // thread.
  const Clock* clock = nullptr;
  bool picture = false;
  bool reels = false;
  ~RecorderLink() {
    // A moved-from link has a null queue, so moving a link around closes nothing; only the link
    // that still holds the queue closes its senders.
    if (queue) queue->channel.close_senders();
  }
  RecorderLink() = default;
  RecorderLink(RecorderLink&&) = default;
  RecorderLink& operator=(RecorderLink&&) = default;
};

Mutex slot_mu;
std::optional<RecorderLink> slot GUARDED_BY(slot_mu);
// Atomic and outside the slot, because it is counted exactly when the slot's lock could not be
// taken.
std::atomic<uint64_t> busy_drops{0};

// The slot's lock for a tap: false (and counted) when another thread holds it.
bool tap_lock() noexcept TRY_ACQUIRE(true, slot_mu) {
  if (slot_mu.try_lock()) return true;
  busy_drops.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// A rate outside 8000 to 192000 is replaced, not clamped: 44100 stays, while 0 and 200000 both
// become 48000.
uint32_t recording_rate(uint32_t rate) { return rate >= 8000 && rate <= 192000 ? rate : 48000; }

// Sends while the slot's lock is held by the caller; counts a full queue.
// Whether the message went in.
bool link_send(RecorderLink& link, RecMsg& msg) noexcept {
  // try_send is used because the caller is a tap holding slot_mu. Only a full queue is counted;
  // another refusal just yields false.
  const SendResult r = link.queue->channel.try_send(msg);
  if (r == SendResult::kFull) link.shared->dropped.fetch_add(1, std::memory_order_relaxed);
  return r == SendResult::kSent;
}

// For sound, where a lost message needs no follow-up beyond the count; pictures use link_send,
// whose result they need.
void send_locked(RecorderLink& link, RecMsg& msg) noexcept { link_send(link, msg); }

// A screen picture was lost before reaching the recorder.
std::atomic<bool> picture_dropped{false};

std::string error_text(const std::error_code& e) { return e.message(); }

}  // namespace

uint64_t recorder_busy_drops() noexcept { return busy_drops.load(std::memory_order_relaxed); }

Mutex& recorder_slot_mutex_for_test() { return slot_mu; }

RecorderPlaces recorder_places() {
  return {recordings_dir_music(), recordings_dir_videos(), &SystemClock::instance()};
}

// Shared by the recording thread, which fills `files` when it ends normally, and the handle, which
// reads it after the join. An unset `files` means that the thread ended by an exception.
struct RecorderThreadResult {
  Mutex mu;
  std::optional<std::vector<std::filesystem::path>> files GUARDED_BY(mu);
};

RecorderHandle::RecorderHandle(std::filesystem::path folder, std::shared_ptr<RecorderShared> shared,
                               std::thread thread)
    : folder_(std::move(folder)), shared_(std::move(shared)), thread_(std::move(thread)) {}

RecorderHandle::RecorderHandle(RecorderHandle&&) noexcept = default;

RecorderHandle& RecorderHandle::operator=(RecorderHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would terminate the process, so the recording held so
    // far is stopped first. This blocks until its thread has ended.
    if (thread_.joinable()) stop();
    folder_ = std::move(other.folder_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
    files_ = std::move(other.files_);
  }
  return *this;
}

RecorderHandle::~RecorderHandle() {
  // Blocks like stop(), for the same reason as in the assignment; the list of files is lost here.
  if (thread_.joinable()) stop();
}

RecStatus RecorderHandle::status() const {
  MutexLock lock(shared_->status_mu);
  return shared_->status;
}

std::vector<std::filesystem::path> RecorderHandle::stop() {
  // The slot may hold another recording's link by now; only ours goes.
  std::optional<RecorderLink> link;
  {
    MutexLock lock(slot_mu);
    if (slot && slot->shared == shared_) {
      link = std::move(slot);
      slot.reset();
    }
  }
  if (link) {
    // Sent after slot_mu is released, so that taps are not turned away meanwhile, and before the
    // reset below closes the senders.
    link->queue->channel.send(RecMsg::stop());
    link.reset();
  }
  std::vector<std::filesystem::path> files;
  if (thread_.joinable()) {
    // The join comes first: only then is the thread's list complete. On a second call the thread
    // is no longer joinable and the result is empty.
    thread_.join();
    MutexLock lock(files_->mu);
    if (files_->files) files = std::move(*files_->files);
  }
  MutexLock lock(shared_->status_mu);
  shared_->status.on = false;
  return files;
}

Result<RecorderHandle, std::string> recorder_start(const RecorderOptions& options, const RecorderPlaces& places) {
  const Clock& clock = places.clock ? *places.clock : SystemClock::instance();
  const uint32_t rate = recording_rate(options.sample_rate);
  const std::string name = recording_base_name(options.title, options.stamp, clock.wall_now());
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(places.music_dir / name, ec);
  if (ec) return Unexpected(error_text(ec));
  const RecordingPaths paths = recording_paths(name, places.music_dir, places.videos_dir);

  RecorderWriters w;
  // The main output is either a movie or a stereo WAV mix, never both; stems and reels are
  // independent extras. A failure on the way returns early, and `w` then destroys the writers
  // opened so far.
  if (options.picture) {
    auto m = MovieWriter::create(paths.movie, rate);
    if (!m) return Unexpected(error_text(m.error()));
    w.movie.emplace(std::move(*m));
  } else {
    auto m = WavWriter::create(paths.mix, rate, 2);
    if (!m) return Unexpected(error_text(m.error()));
    w.mix.emplace(std::move(*m));
  }
  if (options.stems) {
    // Each row ties a writer's place in `w` to its path and channel count: two channels for daw,
    // one each for voices and mic.
    const std::pair<std::optional<WavWriter>*, std::pair<const std::filesystem::path*, uint16_t>> stems[] = {
        {&w.daw, {&paths.daw, 2}}, {&w.voices, {&paths.voices, 1}}, {&w.mic, {&paths.mic, 1}}};
    for (const auto& [slot_of, file] : stems) {
      auto s = WavWriter::create(*file.first, rate, file.second);
      if (!s) return Unexpected(error_text(s.error()));
      slot_of->emplace(std::move(*s));
    }
  }
  if (options.reels) {
    std::filesystem::create_directories(places.videos_dir, ec);
    if (ec) return Unexpected(error_text(ec));
    auto movie = MovieWriter::create(paths.reels, rate);
    if (!movie) return Unexpected(error_text(movie.error()));
    Composer* composer = nullptr;
    // One clock reading serves both the encoder and the Reels entry, so the two start from the
    // same instant.
    const auto now = clock.now();
    auto encoder = composer_encoder_new(true, 720, 1280, 30.0f, 5'000'000, std::chrono::seconds(2), now, composer);
    if (!encoder) return Unexpected(encoder.error());
    w.reels.emplace(Reels{std::move(*movie), std::move(*encoder), composer, now});
  }

  auto queue = std::make_shared<RecQueue>(rate);
  auto shared = std::make_shared<RecorderShared>();
  // busy_drops runs on across recordings, so its present value is kept as this recording's base.
  shared->busy_base = recorder_busy_drops();
  {
    MutexLock lock(shared->status_mu);
    shared->status.on = true;
    shared->status.dir = utf8_lossy(paths.folder.string());
  }
  auto result = std::make_shared<RecorderThreadResult>();
  RecorderThreadInput input{queue, std::move(w), paths.folder, paths.base, shared, rate, &clock, clock.now(),
                            options.ask_key_picture};
  std::thread thread;
  // std::thread reports a failure to start by throwing, which becomes an ordinary error here. The
  // slot is untouched at that point, so a recording already linked keeps its taps.
  try {
    thread = std::thread([input = std::move(input), result]() mutable {
      set_current_thread_name("hv-rec");
      // An exception leaving the thread's function would terminate the process.
      try {
        auto files = recorder_thread(std::move(input));
        MutexLock lock(result->mu);
        result->files = std::move(files);
      } catch (...) {
        // An abnormal end leaves no list.
      }
    });
  } catch (const std::system_error& e) {
    return Unexpected(std::string(e.what()));
  }
  RecorderLink link;
  link.queue = queue;
  link.shared = shared;
  link.clock = &clock;
  link.picture = options.picture;
  link.reels = options.reels;
  std::optional<RecorderLink> previous;
  {
    MutexLock lock(slot_mu);
    // The old link is moved out under the lock but destroyed after it, so its senders are closed
    // without holding up the taps. Its handle still joins the old thread, and its stop() finds a
    // different `shared` in the slot and leaves the new link alone.
    previous = std::move(slot);
    slot = std::move(link);
  }
  previous.reset();
  RecorderHandle handle(paths.folder, std::move(shared), std::move(thread));
  handle.files_ = std::move(result);
  return handle;
}

std::vector<std::filesystem::path> recorder_stop(RecorderHandle& handle) { return handle.stop(); }

bool recorder_is_active() noexcept {
  // Does not wait: false can also mean that another thread held the lock just then. Such a miss is
  // not counted in busy_drops.
  if (!slot_mu.try_lock()) return false;
  const bool active = slot.has_value();
  slot_mu.unlock();
  return active;
}

bool recorder_set_paused(bool paused) {
  MutexLock lock(slot_mu);
  if (!slot) return false;
  const bool was = slot->shared->paused.exchange(paused, std::memory_order_relaxed);
  // True only when a paused recording that takes pictures resumes; pausing, or resuming one that
  // was not paused, gives false.
  return was && !paused && (slot->picture || slot->reels);
}

void recorder_send(RecMsg&& message) noexcept {
  if (!tap_lock()) return;
  if (slot) send_locked(*slot, message);
  slot_mu.unlock();
}

namespace {

// The picture or camera tap: copies only when a recording wants it.
void offer_media(bool camera, uint32_t peer, ByteSpan data, uint8_t key, uint16_t width, uint16_t height) {
  const Clock* clock = nullptr;
  {
    if (!tap_lock()) {
      if (!camera) picture_dropped.store(true, std::memory_order_relaxed);
      return;
    }
    const bool wanted = slot && (camera ? slot->reels : (slot->picture || slot->reels));
    if (wanted) clock = slot->clock;
    // The lock is released before the picture or camera data is copied, so a large copy does not
    // make other taps fail. Only the clock pointer is carried over.
    slot_mu.unlock();
  }
  if (!clock) return;
  if (camera) {
    recorder_send(RecMsg::camera(peer, data));
    return;
  }
  // A picture may refer to the one before it: one lost on its way (the slot
  // busy, the queue full) makes the recording wait for the next key picture.
  RecMsg message = RecMsg::picture(data, key, width, height, clock->now());
  // Takes the mark and clears it in one step. If picture A is lost, B carries after_gap; if B is
  // lost as well, the mark is set again below and C carries it.
  message.after_gap = picture_dropped.exchange(false, std::memory_order_relaxed);
  bool sent = false;
  if (tap_lock()) {
    // The slot is checked again because the recording may have been stopped during the copy; the
    // picture then counts as lost.
    if (slot) sent = link_send(*slot, message);
    slot_mu.unlock();
  }
  if (!sent) picture_dropped.store(true, std::memory_order_relaxed);
}

}  // namespace

void recorder_offer_picture(ByteSpan data, uint8_t key, uint16_t width, uint16_t height) {
  offer_media(false, 0, data, key, width, height);
}

void recorder_offer_camera(uint32_t peer, ByteSpan data) { offer_media(true, peer, data, 0, 0, 0); }

void recorder_offer_playback(std::span<const float> stereo, std::span<const float> voices) noexcept {
  if (!tap_lock()) return;
  if (slot) {
    // Only frames present in both inputs are kept: 960 stereo values and 400 voice values give n =
    // 400, and the last 160 stereo values are ignored. If that fits one block, it takes 1200
    // values with stereo_len 800.
    size_t n = std::min(stereo.size() / 2, voices.size());
    size_t at = 0;
    while (at < n) {
      const size_t len = std::min(n - at, kRecBlockFrames);
      RecMsg msg;
      msg.kind = RecMsg::Kind::kPlayback;
      msg.samples = slot->queue->pool.take(3 * len);
      // An empty block means the pool had nothing to give. The rest of this call's sound is given
      // up and counted as one drop.
      if (msg.samples.size() == 0) {
        slot->shared->dropped.fetch_add(1, std::memory_order_relaxed);
        break;
      }
      msg.stereo_len = 2 * len;
      auto out = msg.samples.span();
      std::copy_n(stereo.begin() + static_cast<ptrdiff_t>(2 * at), 2 * len, out.begin());
      std::copy_n(voices.begin() + static_cast<ptrdiff_t>(at), len, out.begin() + static_cast<ptrdiff_t>(2 * len));
      send_locked(*slot, msg);
      at += len;
    }
  }
  slot_mu.unlock();
}

void recorder_offer_mic(std::span<const float> samples) noexcept {
  if (!tap_lock()) return;
  if (slot) {
    RecMsg msg;
    msg.kind = RecMsg::Kind::kMic;
    msg.samples = slot->queue->pool.take(samples.size());
    // An empty input also yields an empty block, which is no drop: it is sent as a message without
    // samples.
    if (msg.samples.size() == 0 && !samples.empty()) {
      slot->shared->dropped.fetch_add(1, std::memory_order_relaxed);
    } else {
      std::copy(samples.begin(), samples.end(), msg.samples.span().begin());
      send_locked(*slot, msg);
    }
  }
  slot_mu.unlock();
}

RecMsg RecMsg::playback(std::span<const float> stereo, std::span<const float> voices) {
  std::vector<float> v(stereo.begin(), stereo.end());
  v.insert(v.end(), voices.begin(), voices.end());
  RecMsg m;
  m.kind = Kind::kPlayback;
  m.samples = SampleBlock(std::move(v));
  // Marks where the voices begin: 4 stereo values and 2 voice values make 6 samples with
  // stereo_len 4.
  m.stereo_len = stereo.size();
  return m;
}

RecMsg RecMsg::mic(std::span<const float> samples) {
  RecMsg m;
  m.kind = Kind::kMic;
  m.samples = SampleBlock(std::vector<float>(samples.begin(), samples.end()));
  return m;
}

RecMsg RecMsg::picture(ByteSpan data, uint8_t key, uint16_t width, uint16_t height, Clock::TimePoint time) {
  RecMsg m;
  m.kind = Kind::kPicture;
  m.key = key;
  m.width = width;
  m.height = height;
  m.time = time;
  // The message owns a copy, since the caller's span need not outlive the call while the message
  // waits in the queue.
  m.data.assign(data.begin(), data.end());
  return m;
}

RecMsg RecMsg::camera(uint32_t peer, ByteSpan data) {
  RecMsg m;
  m.kind = Kind::kCamera;
  m.peer = peer;
  m.data.assign(data.begin(), data.end());
  return m;
}

}  // namespace hv::recording
