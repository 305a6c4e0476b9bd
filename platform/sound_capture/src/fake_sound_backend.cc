/*
 * Plays scripted packets from one queue per process id, with the back end's mutex and condition
 * variable guarding both the queues and the stream counts. Scripts and pushes fill a queue,
 * opening applies the scripted set-up result, and a stream then takes packets from the front.
 * Streams keep a reference to the back end, so it must outlive them.
 */
#include "platform/sound_capture/fake_sound_backend.h"

namespace hv::platform {

class FakeSoundBackend::Stream final : public SoundStream {
 public:
  Stream(FakeSoundBackend& owner, uint32_t pid, std::optional<std::string> break_error)
      : owner_(owner), pid_(pid), break_error_(std::move(break_error)) {}
  ~Stream() override {
    {
      std::lock_guard lock(owner_.mu_);
      --owner_.open_streams_;
      ++owner_.closed_streams_;
    }
    // Wakes wait_closed, whose condition depends on the count just raised.
    owner_.cv_.notify_all();
  }

  Result<bool, std::string> next_packet(std::vector<float>& out, std::chrono::milliseconds wait) override {
    std::unique_lock lock(owner_.mu_);
    // Streams of the same process share this queue, so a packet goes to one of them. The reference
    // stays valid while the wait below gives up the lock, because inserting into a std::map does
    // not move its elements.
    auto& queue = owner_.queued_[pid_];
    // The break is checked only on an empty queue, so queued packets come out first.
    if (queue.empty() && break_error_) return *break_error_;
    if (!owner_.cv_.wait_for(lock, wait, [&] { return !queue.empty(); })) return false;
    FakeSoundPacket p = std::move(queue.front());
    queue.pop_front();
    if (p.silent_frames > 0) {
      // The count is in frames: 480 silent frames become 960 zeros.
      out.assign(p.silent_frames * kSoundCaptureChannels, 0.0f);
    } else {
      out = std::move(p.samples);
    }
    return true;
  }

 private:
  FakeSoundBackend& owner_;
  uint32_t pid_;
  std::optional<std::string> break_error_;
};

void FakeSoundBackend::set_apps(std::vector<SoundApp> apps) {
  std::lock_guard lock(mu_);
  apps_ = std::move(apps);
}

void FakeSoundBackend::script(uint32_t pid, FakeSoundScript s) {
  std::lock_guard lock(mu_);
  auto& queue = queued_[pid];
  // Packets are added behind those already queued, then cleared from the script, so the copy that
  // open makes carries none.
  for (auto& p : s.packets) queue.push_back(std::move(p));
  s.packets.clear();
  scripts_[pid] = std::move(s);
}

void FakeSoundBackend::push(uint32_t pid, FakeSoundPacket packet) {
  {
    std::lock_guard lock(mu_);
    queued_[pid].push_back(std::move(packet));
  }
  cv_.notify_all();
}

void FakeSoundBackend::release_hangs() {
  {
    std::lock_guard lock(mu_);
    hangs_released_ = true;
  }
  cv_.notify_all();
}

std::vector<SoundProcess> FakeSoundBackend::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int FakeSoundBackend::open_streams() const {
  std::lock_guard lock(mu_);
  return open_streams_;
}

bool FakeSoundBackend::wait_closed(int n, std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return closed_streams_ >= n; });
}

std::vector<SoundApp> FakeSoundBackend::list_apps() {
  std::lock_guard lock(mu_);
  return apps_;
}

Result<std::unique_ptr<SoundStream>, std::string> FakeSoundBackend::open(const SoundProcess& process) {
  std::unique_lock lock(mu_);
  // Recorded before the script is applied, so failed and hanging set-ups are listed too.
  opened_.push_back(process);
  FakeSoundScript s;
  // A copy, because the wait below releases the lock and script() may replace the entry meanwhile.
  if (auto it = scripts_.find(process.pid); it != scripts_.end()) s = it->second;
  if (s.open_error) return *s.open_error;
  // The flag stays set once released, so later hanging set-ups return at once.
  if (s.open_hangs) cv_.wait(lock, [&] { return hangs_released_; });
  ++open_streams_;
  return std::unique_ptr<SoundStream>(std::make_unique<Stream>(*this, process.pid, s.break_error));
}

}  // namespace hv::platform
