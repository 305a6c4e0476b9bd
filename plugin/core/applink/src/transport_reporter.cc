/*
 * Carries the host's transport from the audio thread to the desktop program. publishTransport
 * writes a process-wide record of atomics and raises its version; the reporter thread wakes every
 * kTick, and TransportTicker compares the record with what it last sent and decides whether a
 * request is due. Start and stop are serialised by one mutex, and stop joins the thread while
 * holding it.
 */
#include "base/mutex.h"
#include "plugin/core/applink/transport_reporter.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/json.h"
#include "plugin/core/applink/app_link.h"

namespace hv::plugin {

namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 250ms;
// Stopping joins the thread, so a request in flight can hold the caller up for about this long.
constexpr auto kRequestTimeout = 300ms;

struct TransportState {
  std::atomic<double> bpm{0};
  std::atomic<double> ppq{0};
  std::atomic<bool> playing{false};
  std::atomic<bool> loop{false};
  std::atomic<int32_t> num{4};
  std::atomic<int32_t> den{4};
  std::atomic<uint64_t> version{0};

  std::atomic<bool> running{false};
  Mutex startStop;  // serialises start and stop; stop joins under it
  std::thread thread;
  Mutex sleepMu;
  CondVar wake;
};

TransportState& transport() {
  static TransportState* state = new TransportState();  // lives for the process, as the host's threads may
  return *state;
}

// True for any well-formed reply, whatever its status: the ticker needs to know that the desktop
// answered, not what it said.
bool sendOverAppLink(const TransportValues& v) {
  const nlohmann::json args{{"bpm", v.bpm},   {"ppq", v.ppq}, {"playing", v.playing},
                            {"loop", v.loop}, {"num", v.num}, {"den", v.den}};
  int32_t status = 0;
  std::string body;
  return appLinkRequest("transport", json_compact(args), status, body, kRequestTimeout);
}

}  // namespace

void publishTransport(double bpm, double ppq, bool playing, bool loop, int32_t num, int32_t den) noexcept {
  TransportState& t = transport();
  t.bpm.store(bpm, std::memory_order_relaxed);
  t.ppq.store(ppq, std::memory_order_relaxed);
  t.playing.store(playing, std::memory_order_relaxed);
  t.loop.store(loop, std::memory_order_relaxed);
  t.num.store(num, std::memory_order_relaxed);
  t.den.store(den, std::memory_order_relaxed);
  // The release pairs with the acquire in tick: whoever sees this version also sees the six values
  // stored before it, or newer ones.
  t.version.fetch_add(1, std::memory_order_release);
}

bool TransportTicker::tick(std::string_view mode) {
  TransportState& t = transport();
  // Read before the values. If a publish lands in between, the version moves on and the next tick
  // looks again.
  const uint64_t version = t.version.load(std::memory_order_acquire);
  // Returns without noting the version, so values published in another mode still count as new
  // once the mode becomes "send".
  if (mode != "send") return false;
  bool sent = false;
  const TransportValues v{t.bpm.load(std::memory_order_relaxed),     t.ppq.load(std::memory_order_relaxed),
                          t.playing.load(std::memory_order_relaxed), t.loop.load(std::memory_order_relaxed),
                          t.num.load(std::memory_order_relaxed),     t.den.load(std::memory_order_relaxed)};
  // An empty lastVersion_ differs from any version, so the first tick always passes this test. The
  // bounds also reject a NaN tempo.
  if (version != lastVersion_ && std::isfinite(v.ppq) && v.bpm >= 1 && v.bpm <= 999) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    // Where the desktop would place the position by itself: 250 ms at 120 bpm add 250 / 60000 *
    // 120 = 0.5 quarter notes. A stopped transport is expected to stay put.
    const double expected = lastPpq_ + (lastPlaying_ ? double(now - lastSendMs_) / 60000.0 * lastBpm_ : 0.0);
    // The first usable record is always due, as its tempo of at least 1 differs from the initial
    // 0. Loop and time signature trigger nothing themselves; they travel with the next send.
    const bool due = v.playing != lastPlaying_ || std::abs(v.bpm - lastBpm_) > 0.01 ||
                     std::abs(v.ppq - expected) > 0.05 || now - lastSendMs_ >= 1000;
    if (due && send_(v)) {
      // Updated only after an answer, so after a failed request the next comparison is still with
      // what the desktop last received.
      lastBpm_ = v.bpm;
      lastPpq_ = v.ppq;
      lastPlaying_ = v.playing;
      lastSendMs_ = now;
      sent = true;
    }
  }
  // Noted even when nothing was sent or the request failed: another attempt needs a new publish.
  lastVersion_ = version;
  return sent;
}

void transportReporter() {
  TransportState& t = transport();
  TransportTicker ticker(SystemClock::instance(), sendOverAppLink);
  while (t.running.load()) {
    {
      MutexLock lock(t.sleepMu);
      t.wake.wait_for(lock, kTick, [&] { return !t.running.load(); });
    }
    if (!t.running.load()) break;
    try {
      ticker.tick(appLinkClientMode());
    } catch (...) {
      // Nothing may leave this thread: the music host's process would end.
    }
  }
}

void startTransportReporter() {
  TransportState& t = transport();
  MutexLock lock(t.startStop);
  if (t.running.load()) return;
  if (t.thread.joinable()) t.thread.join();
  // Set before the thread exists, because the loop tests it first and would end at once.
  t.running = true;
  try {
    t.thread = std::thread(transportReporter);
  } catch (...) {
    t.running = false;
    throw;
  }
}

void stopTransportReporter() {
  TransportState& t = transport();
  MutexLock lock(t.startStop);
  if (!t.running.load()) return;
  {
    // Clearing the flag under sleepMu keeps it from falling between the reporter's check and its
    // sleep, where the wake-up would be lost.
    MutexLock sleep(t.sleepMu);
    t.running = false;
  }
  t.wake.notify_all();
  if (t.thread.joinable()) t.thread.join();
}

}  // namespace hv::plugin
