/*
 * Runs a sound capture on a thread of its own and hands its packets to a consumer callback.
 * sound_capture_start spawns the thread, then waits on a shared StartAnswer until the backend's
 * open has succeeded, failed or outlasted the start time-out. After a good start the thread loops
 * over next_packet until the shared stop flag is set or the stream reports an error. Flag and
 * answer are held by shared_ptr, so a thread that outlives a timed-out start still has valid
 * memory to write to.
 */
#include "platform/sound_capture/sound_capture.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "base/thread_group.h"
#include "base/thread_name.h"

namespace hv::platform {
namespace {

constexpr std::string_view kLogTarget = "hv_platform::sound_capture";
constexpr size_t kPacketReserve = 4800;

// The one answer of a starting capture thread: nothing yet, started, or an error text.
struct StartAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  std::optional<std::string> error;

  void send(std::optional<std::string> e) {
    {
      std::lock_guard lock(mu);
      if (answered) return;
      answered = true;
      error = std::move(e);
    }
    // Notified after mu is released, so the woken starter does not run straight into a held lock.
    cv.notify_all();
  }
};

void sound_capture_thread(std::shared_ptr<SoundCaptureBackend> backend, SoundProcess process,
                          std::shared_ptr<std::atomic<bool>> stop, SoundConsumer consumer,
                          std::shared_ptr<StartAnswer> answer, std::chrono::milliseconds packet_wait) {
  set_current_thread_name("hv-sound-capture");
  auto stream = backend->open(process);
  if (!stream.ok()) {
    log_warn(kLogTarget, "sound capture: {}", stream.error());
    answer->send(stream.error());
    return;
  }
  answer->send(std::nullopt);
  std::vector<float> packet;
  packet.reserve(kPacketReserve);
  // The flag is read only between packets, so how soon a stop takes effect depends on packet_wait
  // and on how long the consumer runs.
  while (!stop->load(std::memory_order_acquire)) {
    auto got = (*stream)->next_packet(packet, packet_wait);
    if (!got.ok()) {
      log_warn(kLogTarget, "sound capture: {}", got.error());
      return;  // falls silent; the handle's stop still works
    }
    // A false result means no packet this time; the loop just goes back to the stop flag.
    if (*got) consumer(std::span<const float>(packet));
  }
}

}  // namespace

SoundCapture::SoundCapture(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

SoundCapture& SoundCapture::operator=(SoundCapture&& other) noexcept {
  if (this != &other) {
    // The thread already held must be joined first: move-assigning over a joinable std::thread
    // calls std::terminate.
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

SoundCapture::~SoundCapture() { stop(); }

void SoundCapture::stop() {
  if (stop_) stop_->store(true, std::memory_order_release);
  // Not joinable after the first join or once moved from, so repeated calls pass through. Must not
  // run on the capture thread, which cannot join itself.
  if (thread_.joinable()) thread_.join();
}

Result<SoundCapture, std::string> sound_capture_start(std::shared_ptr<SoundCaptureBackend> backend,
                                                      const SoundProcess& process, SoundConsumer consumer,
                                                      const SoundCaptureOptions& options) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto answer = std::make_shared<StartAnswer>();
  std::thread thread;
  try {
    thread = std::thread(sound_capture_thread, std::move(backend), process, stop, std::move(consumer), answer,
                         options.packet_wait);
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  std::unique_lock lock(answer->mu);
  // The predicate is checked under the lock before any waiting, so an answer sent earlier is not
  // missed and a spurious wake-up does not end the wait.
  if (!answer->cv.wait_for(lock, options.start_timeout, [&] { return answer->answered; })) {
    answer->answered = true;  // a late answer is dropped
    lock.unlock();
    stop->store(true, std::memory_order_release);
    // It ends once its set-up call returns.
    ThreadGroup::at_exit().adopt(std::move(thread));
    return std::string(kSoundCaptureNoStart);
  }
  std::optional<std::string> error = answer->error;
  lock.unlock();
  if (error) {
    thread.join();  // the thread has ended, and with it the consumer
    return *error;
  }
  return SoundCapture(std::move(stop), std::move(thread));
}

}  // namespace hv::platform
