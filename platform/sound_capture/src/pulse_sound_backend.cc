/*
 * Records sink inputs from a PulseAudio server and mixes them into one series of packets. Opening
 * a capture connects, subscribes to new sink inputs and lists the present ones; each that matches
 * gets its own record stream. Callbacks on libpulse's loop thread append samples to a queue per
 * sink input, and the capture thread sums the fronts of those queues. The loop's lock guards the
 * streams, a separate mutex guards what both threads share. Listing applications uses a
 * short-lived connection of its own.
 */
#include "platform/sound_capture/pulse_sound_backend.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/sound_capture/src/process_tree.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

// 960 frames of two channels are 1920 values, or 7680 bytes as floats. The backlog below holds ten
// such packets.
constexpr size_t kPacketValues = 960 * kSoundCaptureChannels;
constexpr size_t kBacklogValues = 9600 * kSoundCaptureChannels;  // 200 ms per stream
// In microseconds, so five seconds.
constexpr pa_usec_t kConnectWait = 5'000'000;
constexpr uint32_t kFragmentBytes = kPacketValues * sizeof(float);  // 20 ms

// Folds only A to Z and compares other bytes as they are, so the result does not depend on the
// locale. The size check comes first because std::equal reads as many elements of b as a has.
bool ascii_equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<uint32_t> proplist_pid(const pa_proplist* props) {
  const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const unsigned long pid = std::strtoul(text, &end, 10);
  // The whole text must be a number: "12x" is refused, as are 0 and values that do not fit 32
  // bits.
  if (*end != '\0' || pid == 0 || pid > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(pid);
}

std::string pulse_error(pa_context* ctx, std::string_view what) {
  return std::string(what) + ": " + pa_strerror(pa_context_errno(ctx));
}

// A threaded main loop with one connected context. Every libpulse call on it
// is made with the loop locked; its callbacks run on the loop's thread.
class PulseConnection {
 public:
  static Result<std::unique_ptr<PulseConnection>, std::string> connect(const std::string& server) {
    // Owned from the start, so each early return runs the destructor, which copes with a
    // half-built connection.
    auto c = std::unique_ptr<PulseConnection>(new PulseConnection());
    if (!c->loop_ || !c->ctx_) return std::string("sound server: out of memory");
    // The callback only wakes the waiting thread; the loop below reads the state itself.
    pa_context_set_state_callback(
        c->ctx_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        c->loop_);
    // Taken before the loop's thread starts, so no state change can slip in before the wait. Being
    // declared after c, it is released first on return, which the destructor needs in order to
    // stop the loop on a failed connection.
    Lock lock(*c);
    // A null name selects the default server, and the flag keeps libpulse from starting one when
    // none runs.
    if (pa_context_connect(c->ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return pulse_error(c->ctx_, "sound server");
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) return std::string("sound server: the main loop did not start");
    c->started_ = true;
    // A server that accepts but never answers must not hold the start forever.
    bool timed_out = false;
    struct Timer {
      bool* timed_out;
      pa_threaded_mainloop* loop;
    } timer{&timed_out, c->loop_};
    // The event points at variables on this stack frame, so each way out of the loop below frees
    // it while the lock is still held.
    pa_time_event* deadline = pa_context_rttime_new(
        c->ctx_, pa_rtclock_now() + kConnectWait,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* t) {
          auto* timer = static_cast<Timer*>(t);
          *timer->timed_out = true;
          pa_threaded_mainloop_signal(timer->loop, 0);
        },
        &timer);
    // Waiting releases the lock and may end for either signal, so both the state and the flag are
    // looked at again. The state comes first: a connection that is ready as the time runs out
    // still counts.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(c->ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        if (deadline) c->api()->time_free(deadline);
        return pulse_error(c->ctx_, "sound server");
      }
      if (timed_out) {
        if (deadline) c->api()->time_free(deadline);
        return std::string("sound server: no answer");
      }
      pa_threaded_mainloop_wait(c->loop_);
    }
    if (deadline) c->api()->time_free(deadline);
    return c;
  }

  ~PulseConnection() {
    if (ctx_) {
      {
        Lock lock(*this);
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
      }
      // Stopping joins the loop's thread, so it must happen after the lock is released; a callback
      // waiting for the lock would otherwise block it forever. The context goes before the loop it
      // was built on.
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits (with the loop locked) until `op` is done or the context fails.
  void wait(pa_operation* op) {
    // A null operation means the request could not be issued, so there is nothing to wait for.
    if (!op) return;
    // Completion callbacks must signal the loop or this sleeps on. The context is checked as well,
    // so that a lost server ends the wait.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    // Gives up the caller's reference; the operation must not be used after this.
    pa_operation_unref(op);
  }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  pa_context* ctx() const { return ctx_; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

 private:
  PulseConnection()
      : loop_(pa_threaded_mainloop_new()), ctx_(loop_ ? pa_context_new(api(), "HalvernSession") : nullptr) {}

  // Declared before ctx_, whose initialiser already uses it. Either is null if its creation
  // failed, which connect checks.
  pa_threaded_mainloop* loop_;
  pa_context* ctx_;
  bool started_ = false;
};

// The monitors of every sink input that belongs to one capture's processes,
// summed into 20 ms packets.
class PulseStream final : public SoundStream {
 public:
  PulseStream(std::unique_ptr<PulseConnection> conn, SoundProcess process, uint32_t own_pid)
      : conn_(std::move(conn)), process_(process), own_pid_(own_pid) {}

  ~PulseStream() override {
    {
      PulseConnection::Lock lock(*conn_);
      pa_context_set_subscribe_callback(conn_->ctx(), nullptr, nullptr);
      pa_context_set_state_callback(conn_->ctx(), nullptr, nullptr);
      // Callbacks are cleared before disconnecting, so a stream's end cannot call remove and
      // change the map during this walk.
      for (auto& [index, s] : streams_) {
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
      }
      streams_.clear();
    }
    // Disconnecting cancels the lookups still under way, and stopping the
    // loop ends its thread, so no callback reaches this object afterwards.
    conn_.reset();
  }

  // Subscribes to new sink inputs and records the ones already playing.
  Result<bool, std::string> start() {
    PulseConnection::Lock lock(*conn_);
    // Subscribing before listing leaves no gap in which a new sink input is missed. One that
    // arrives both ways is caught by the duplicate check in add.
    pa_context_set_subscribe_callback(conn_->ctx(), &PulseStream::on_event, this);
    // Replaces the callback set by connect, so on_context_state has to signal the loop too, or the
    // waits below would miss a failure.
    pa_context_set_state_callback(conn_->ctx(), &PulseStream::on_context_state, this);
    conn_->wait(pa_context_subscribe(conn_->ctx(), PA_SUBSCRIPTION_MASK_SINK_INPUT, &PulseStream::on_done, conn_.get()));
    conn_->wait(pa_context_get_sink_input_info_list(conn_->ctx(), &PulseStream::on_sink_input, this));
    // The waits also end when the context fails, so that is told apart here. Finding no matching
    // sink input is still a success, since one may appear later.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(conn_->ctx()))) return pulse_error(conn_->ctx(), "sound server");
    return true;
  }

  Result<bool, std::string> next_packet(std::vector<float>& out, std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    // One queue with a full packet is enough, so a quiet or late input does not hold up the
    // others.
    const bool ready = cv_.wait_for(lock, wait, [&] { return broken_ || fullest() >= kPacketValues; });
    // A broken connection is reported at once, ahead of samples still queued.
    if (broken_) return *broken_;
    if (!ready) return false;
    out.assign(kPacketValues, 0.0f);
    for (auto& [index, queue] : queues_) {
      // Shorter queues give what they have, and the rest of their share counts as silence. With
      // 2000 and 500 values queued, the first keeps 80, the second is emptied, and the last 1420
      // values come from the first alone.
      const size_t n = std::min(queue.size(), kPacketValues);
      // The sum is not clamped: two inputs at 0.8 give 1.6.
      for (size_t i = 0; i < n; ++i) out[i] += queue[i];
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The queue of an ended input stays until it is drained, so its last samples can still be
    // mixed.
    std::erase_if(queues_, [&](const auto& e) { return e.second.empty() && !live_.contains(e.first); });
    return true;
  }

 private:
  size_t fullest() const {
    size_t n = 0;
    for (const auto& [index, queue] : queues_) n = std::max(n, queue.size());
    return n;
  }

  bool wanted(uint32_t pid) const {
    // The tree is read from /proc when the input is added, not again later. A process whose
    // parents can't be read counts as outside the tree, which drops it in the first case and keeps
    // it in the second.
    return process_.include_tree ? process_in_tree(pid, process_.pid) : !process_in_tree(pid, own_pid_);
  }

  // [loop] A sink input appeared or was listed.
  void add(const pa_sink_input_info& info) {
    if (streams_.contains(info.index)) return;
    const auto pid = proplist_pid(info.proplist);
    // Inputs without a process (a server module's own) belong to no
    // application; the whole computer still hears them.
    if (pid ? !wanted(*pid) : process_.include_tree) return;
    // Asking for the same format everywhere leaves conversion to the server, so queues can be
    // added value by value.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSoundCaptureRate, kSoundCaptureChannels};
    pa_stream* s = pa_stream_new(conn_->ctx(), "shared sound", &spec, nullptr);
    if (!s) return;
    // Narrows the recording to this one sink input instead of the whole mix of its sink; it has to
    // be set before connecting.
    if (pa_stream_set_monitor_stream(s, info.index) < 0) {
      pa_stream_unref(s);
      return;
    }
    pa_stream_set_read_callback(s, &PulseStream::on_read, this);
    pa_stream_set_state_callback(s, &PulseStream::on_stream_state, this);
    // UINT32_MAX leaves a field to the server. For recording, fragsize is the one that sets how
    // much arrives at a time, here one packet's worth.
    const pa_buffer_attr attr{.maxlength = UINT32_MAX, .tlength = UINT32_MAX, .prebuf = UINT32_MAX,
                              .minreq = UINT32_MAX, .fragsize = kFragmentBytes};
    if (pa_stream_connect_record(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      pa_stream_unref(s);
      return;
    }
    // The map now holds the stream's reference, which remove or the destructor gives up.
    streams_.emplace(info.index, s);
    std::lock_guard lock(mu_);
    live_.insert(info.index);
  }

  // [loop] A stream ended: its sink input went, or the server dropped it.
  void remove(pa_stream* s) {
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->second != s) continue;
      {
        std::lock_guard lock(mu_);
        // Only the live mark goes; the queue is left for next_packet to drain and erase.
        live_.erase(it->first);
      }
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_unref(s);
      streams_.erase(it);
      return;
    }
  }

  // [loop] Moves what the stream holds into its queue; holes become zeros.
  void read(pa_stream* s) {
    // A stream not found in the map keeps this value; its data is then discarded, but still
    // dropped from libpulse's buffer so that the loop moves on.
    uint32_t index = PA_INVALID_INDEX;
    for (const auto& [i, stream] : streams_) {
      if (stream == s) index = i;
    }
    const void* data = nullptr;
    size_t len = 0;
    // A length of 0 means the buffer is empty and nothing may be dropped. Null data with a length
    // is a hole.
    while (pa_stream_peek(s, &data, &len) == 0 && len > 0) {
      const size_t values = len / sizeof(float);
      if (index != PA_INVALID_INDEX) {
        std::lock_guard lock(mu_);
        auto& queue = queues_[index];
        const size_t at = queue.size();
        // New values start as zeros, so a hole needs no further work.
        queue.resize(at + values, 0.0f);
        if (data) {
          const auto* bytes = static_cast<const uint8_t*>(data);
          for (size_t i = 0; i < values; ++i) std::memcpy(&queue[at + i], bytes + i * sizeof(float), sizeof(float));
        }
        // When the reader falls behind, the oldest samples go: 19200 queued plus 1920 new erases
        // the first 1920. This bounds both memory and delay.
        if (queue.size() > kBacklogValues) {
          queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kBacklogValues));
        }
      }
      pa_stream_drop(s);
    }
    cv_.notify_all();
  }

  static void on_done(pa_context*, int, void* conn) { static_cast<PulseConnection*>(conn)->signal(); }

  static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    // A non-zero eol marks the end of the list or an error; either way the thread waiting in start
    // must be woken.
    if (eol != 0 || !info) {
      me->conn_->signal();
      return;
    }
    me->add(*info);
  }

  static void on_new_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    // No thread waits for this lookup, so nothing is signalled. An input that vanished before the
    // answer arrives as an error and is ignored.
    if (eol == 0 && info) static_cast<PulseStream*>(self)->add(*info);
  }

  static void on_event(pa_context* ctx, pa_subscription_event_type_t type, uint32_t index, void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    // Only new inputs matter here; their end is noticed through the state of the record stream.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
    if (pa_operation* op = pa_context_get_sink_input_info(ctx, index, &PulseStream::on_new_sink_input, self)) {
      // Releasing the reference does not cancel the lookup, and its answer still reaches the
      // callback.
      pa_operation_unref(op);
    }
  }

  static void on_read(pa_stream* s, size_t, void* self) { static_cast<PulseStream*>(self)->read(s); }

  static void on_stream_state(pa_stream* s, void* self) {
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<PulseStream*>(self)->remove(s);
  }

  static void on_context_state(pa_context* ctx, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    me->conn_->signal();
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) return;
    {
      std::lock_guard lock(me->mu_);
      // The first error is kept, and next_packet goes on returning it from then on.
      if (!me->broken_) me->broken_ = pulse_error(ctx, "sound server");
    }
    me->cv_.notify_all();
  }

  std::unique_ptr<PulseConnection> conn_;
  const SoundProcess process_;
  const uint32_t own_pid_;
  std::map<uint32_t, pa_stream*> streams_;  // by sink input; touched with the loop locked

  // Lock order: the loop's lock, then mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint32_t, std::deque<float>> queues_;  // GUARDED_BY(mu_)
  std::set<uint32_t> live_;                        // GUARDED_BY(mu_): inputs still recorded
  std::optional<std::string> broken_;              // GUARDED_BY(mu_)
};

class PulseSoundBackend final : public SoundCaptureBackend {
 public:
  explicit PulseSoundBackend(PulseSoundOptions options) : options_(std::move(options)) {
    if (options_.own_pid == 0) options_.own_pid = static_cast<uint32_t>(::getpid());
  }

  std::vector<SoundApp> list_apps() override {
    std::vector<uint32_t> pids;
    // Without a connection the list simply stays empty. The connection closes at the end of this
    // block, before the slower /proc reads.
    if (auto conn = PulseConnection::connect(options_.server); conn.ok()) {
      PulseConnection& c = **conn;
      struct Listing {
        PulseConnection* conn;
        std::vector<uint32_t>* pids;
      } listing{&c, &pids};
      PulseConnection::Lock lock(c);
      c.wait(pa_context_get_client_info_list(
          c.ctx(),
          [](pa_context*, const pa_client_info* info, int eol, void* l) {
            auto* listing = static_cast<Listing*>(l);
            if (eol != 0 || !info) {
              listing->conn->signal();
              return;
            }
            if (auto pid = proplist_pid(info->proplist)) listing->pids->push_back(*pid);
          },
          &listing));
    }
    std::vector<SoundApp> apps;
    for (uint32_t pid : pids) {
      if (process_in_tree(pid, options_.own_pid)) continue;
      auto path = process_app_path(pid);
      if (!path) continue;
      // An application may have several clients or processes. The first one seen supplies the
      // process id, and paths that differ only in ASCII case count as the same.
      const bool seen = std::any_of(apps.begin(), apps.end(), [&](const SoundApp& a) { return ascii_equal_ci(a.id, *path); });
      if (!seen) apps.push_back({.id = std::move(*path), .name = {}, .pid = pid});
    }
    return apps;
  }

  Result<std::unique_ptr<SoundStream>, std::string> open(const SoundProcess& process) override {
    auto conn = PulseConnection::connect(options_.server);
    if (!conn.ok()) return conn.error();
    auto stream = std::make_unique<PulseStream>(std::move(*conn), process, options_.own_pid);
    // On failure the stream's destructor removes its callbacks and closes the connection.
    if (auto started = stream->start(); !started.ok()) return started.error();
    return std::unique_ptr<SoundStream>(std::move(stream));
  }

 private:
  PulseSoundOptions options_;
};

}  // namespace

// Does not contact the server: list_apps and open each make their own connection, so a missing
// server shows up there.
std::shared_ptr<SoundCaptureBackend> pulse_sound_backend_new(const PulseSoundOptions& options) {
  return std::make_shared<PulseSoundBackend>(options);
}

}  // namespace hv::platform
