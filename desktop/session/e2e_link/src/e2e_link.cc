// The link's life: creation with its refresh thread, the port's calls, close.
#include "desktop/session/e2e_link/e2e_link.h"

#include <condition_variable>
#include <mutex>

#include "base/thread_name.h"

namespace hv::e2e {
namespace {

// Creates the link, runs its refresh thread beside it and ends both; the port's methods at the end
// pass their arguments on to the e2e_link_* functions. e2e_link_new builds the link first, then
// starts the thread with a plain pointer to it and shared hooks, channels and pacer. The pacer
// times that thread: pause waits out an interval, stop ends the wait early and for good.
// e2e_link_close marks the channels closed, stops the pacer and empties the link; the destructor
// runs the same close and then joins the thread.
class SteadyPacer final : public RefreshPacer {
 public:
  bool pause(Clock::Duration d) override {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups and a stop that came before the wait: once stopped_
    // is set, later pauses return false at once. A plain timeout returns true, the go-ahead for
    // another pass.
    cv_.wait_for(lock, d, [&] { return stopped_; });
    return !stopped_;
  }
  void stop() override {
    {
      // Set under the mutex so that a pause which has just seen stopped_ false is already waiting
      // when notify_all runs and can't miss it.
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<RefreshPacer> steady_refresh_pacer() { return std::make_shared<SteadyPacer>(); }

// A clock or random passed in is kept by reference and must outlive the link. A ticket_uid of 0
// means no user is known yet; the first ticket accepted in a join fills it in.
E2eLink::E2eLink(E2eLinkParams params, SiteKeys keys)
    : sid(std::move(params.sid)),
      app(std::move(params.app)),
      data_dir(std::move(params.data_dir)),
      service_keys(std::move(keys)),
      hooks(std::move(params.hooks)),
      device_id(params.device_id),
      device_seed(params.device_seed),
      has_device_key(params.has_device_key),
      room_cap(params.room_cap),
      door(params.door),
      clock(params.clock ? *params.clock : SystemClock::instance()),
      random(params.random ? *params.random : SystemRandom::instance()),
      channels(std::make_shared<LinkChannels>()),
      pacer(params.pacer ? std::move(params.pacer) : steady_refresh_pacer()),
      ticket_uid(params.ticket_uid) {}

E2eLink::~E2eLink() {
  e2e_link_close(*this);
  // The thread holds no reference: this never runs on it. The close above
  // stops its pacer, so it ends after the pass it may be in.
  if (refresh_.joinable()) refresh_.join();
}

std::shared_ptr<E2eLink> e2e_link_new(E2eLinkParams params, SiteKeys service_keys) {
  // Resolved before params is moved into the link below.
  Clock* clock = params.clock ? params.clock : &SystemClock::instance();
  auto link = std::make_shared<E2eLink>(std::move(params), std::move(service_keys));
  RefreshThreadState state{.link = link.get(), .hooks = link->hooks, .channels = link->channels, .clock = clock,
                           .last_ticket_fetch = clock->now()};
  try {
    link->refresh_ = std::thread(e2e_refresh_thread, std::move(state), link->pacer);
  } catch (const std::system_error&) {
    // Without the thread the link still works, only without refreshes and removal reports.
  }
  return link;
}

// Holds the two mutexes one after the other, not nested. It may run twice, since the destructor
// repeats it after an explicit close. The state keeps its last value, so other calls must test
// closed too.
void e2e_link_close(E2eLink& link) {
  {
    MutexLock lock(link.channels->mu);
    link.channels->closed = true;
    link.channels->refresh.clear();
    link.channels->removals.clear();
  }
  link.pacer->stop();
  // Declared before the lock and so destroyed after it: the swapped-out watchers go with link.mu
  // already released.
  std::vector<LinkWatcher> watchers;  // their channels close as they go: each connection sends "wipe"
  MutexLock lock(link.mu);
  link.closed = true;
  watchers.swap(link.watchers);
  link.room.reset();
  link.pending_daw.clear();
  link.present.clear();
}

// False once closed, even in kPlain, so callers that pass media unchanged on true stop doing so
// after a close.
bool e2e_link_is_plain(E2eLink& link) {
  MutexLock lock(link.mu);
  return !link.closed && link.state == E2eLinkState::kPlain;
}

E2eLinkState e2e_link_state(E2eLink& link) {
  MutexLock lock(link.mu);
  return link.state;
}

bool e2e_link_broadcast_live(E2eLink& link) {
  MutexLock lock(link.mu);
  return !link.closed && link.state == E2eLinkState::kEncrypted && link.room && link.room->statement && link.room->statement->statement.broadcast.has_value();
}

std::vector<Bytes> E2eLink::join(const nlohmann::json& welcome,
                                 const std::vector<std::pair<uint32_t, int64_t>>& members) {
  return e2e_link_join(*this, welcome, members);
}
session::E2eInbound E2eLink::control_in(Bytes message) { return e2e_link_control_in(*this, message); }
std::vector<Bytes> E2eLink::poll() { return e2e_link_poll(*this); }
E2eView E2eLink::ui_state() { return e2e_link_ui_state(*this); }
std::vector<Bytes> E2eLink::send_app_message(bool recording) { return e2e_link_announce_recording(*this, recording); }
void E2eLink::set_present(const std::vector<std::pair<uint32_t, int64_t>>& members) {
  e2e_link_set_present(*this, members);
}
std::optional<Bytes> E2eLink::seal_frame(ByteSpan message) { return e2e_link_seal_frame(*this, message); }
std::optional<Bytes> E2eLink::forward_app_message(ByteSpan data) { return e2e_link_forward_app_message(*this, data); }
std::vector<Bytes> E2eLink::open_frame(ByteSpan frame, int64_t sender_uid) {
  return e2e_link_open_frame(*this, frame, sender_uid);
}
bool E2eLink::is_plain() { return e2e_link_is_plain(*this); }
void E2eLink::close() { e2e_link_close(*this); }
bool E2eLink::broadcast_live() { return e2e_link_broadcast_live(*this); }

}  // namespace hv::e2e
