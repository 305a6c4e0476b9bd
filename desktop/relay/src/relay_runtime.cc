#include "desktop/relay/relay_runtime.h"

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/relay/src/runtime_impl.h"

namespace hv::relay {

RelayRuntime::RelayRuntime(Clock& clock, Random& random, RelayTimings timings)
    : clock_(clock), random_(random), timings_(timings), impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([impl = impl_.get()] {
    set_current_thread_name("hv-net");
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
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
  // Unfinished tasks are destroyed with the io_context: their coroutine
  // frames, sockets and timers are freed here, on this thread.
}

RelayRuntime& RelayRuntime::instance() {
  static RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance());
  return runtime;
}

}  // namespace hv::relay
