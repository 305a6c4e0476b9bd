#include "desktop/relay/relay_runtime.h"

#include <vector>

#include "base/check.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/relay/relay.h"
#include "desktop/relay/src/runtime_impl.h"
#include "platform/realtime/thread_priority.h"

namespace hv::relay {

namespace {
// How long a destroyed runtime waits for its links' loops; they end at their
// next await, so only a task that blocks its thread can take longer.
constexpr auto kLinkEndWait = std::chrono::seconds(5);
}  // namespace

uint64_t RelayRuntime::Impl::add_link(std::weak_ptr<LinkState> state) {
  MutexLock lock(links_mu_);
  const uint64_t id = next_link_++;
  links_.emplace(id, std::move(state));
  return id;
}

void RelayRuntime::Impl::link_done(uint64_t id) {
  {
    MutexLock lock(links_mu_);
    links_.erase(id);
  }
  links_cv_.notify_all();
}

void RelayRuntime::Impl::end_links() {
  std::vector<std::shared_ptr<LinkState>> running;
  {
    MutexLock lock(links_mu_);
    for (const auto& [id, weak] : links_) {
      if (auto state = weak.lock()) running.push_back(std::move(state));
    }
  }
  for (const auto& state : running) {
    state->stop.store(true);
    state->stop_wake.notify();
  }
  running.clear();
  MutexLock lock(links_mu_);
  if (!links_cv_.wait_for(lock, kLinkEndWait, [&]() REQUIRES(links_mu_) { return links_.empty(); })) {
    log_error("hv_engine::net", "net: {} links still running at shutdown", links_.size());
  }
}

RelayRuntime::RelayRuntime(Clock& clock, Random& random, NetEnvironment net, RelayTimings timings)
    : clock_(clock),
      boot_(&clock == &SystemClock::instance() ? &BootClock::system() : &own_boot_),
      random_(random), net_(std::move(net)), timings_(timings), impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([impl = impl_.get()] {
    set_current_thread_name("hv-net");
    // Voice leaves through this thread: on a machine whose cores are all
    // busy it must still write within a millisecond of a send.
    platform::raise_current_thread(platform::PriorityRole::kVoiceNet);
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (const std::exception& e) {
        // A task let an exception escape; the loop keeps serving the others.
        log_error("hv_engine::net", "net: task failed: {}", e.what());
      }
    }
  });
}

RelayRuntime::~RelayRuntime() {
  HV_CHECK(std::this_thread::get_id() != impl_->thread.get_id());
  // A link's tasks wait on signals of its own state, which their frames keep
  // alive: left on the loop they would never be freed. Ended, they free it.
  impl_->end_links();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
  // What else is still queued (a leave's timer) is destroyed with the io_context.
}

RelayRuntime& RelayRuntime::instance() {
  static RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance(), shipped_net_environment());
  return runtime;
}

}  // namespace hv::relay
