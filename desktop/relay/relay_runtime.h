// RelayRuntime: the async run time the relay links run on (one network
// thread, "hv-net"), with the clock and the random source they read, the
// network environment they connect in and the time limits of a connection.
// The program uses instance() (the shipped environment); a test makes its
// own with a FakeClock, its loopback environment and shorter limits.
// Destroying a runtime ends every link still running on it, as a stop would
// (each owner receives Ended with kLeft), waits for their tasks to finish,
// then stops its thread. A link's handle must not be used after that.
#pragma once

#include <chrono>
#include <memory>

#include "base/boot_clock.h"
#include "base/clock.h"
#include "base/random.h"
#include "desktop/relay/policy/net_environment.h"
#include "desktop/relay/src/quic_timings.h"

namespace hv::relay {

struct RelayTimings {
  std::chrono::milliseconds tick{1000};
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds proxy_byte_timeout{4000};
  std::chrono::milliseconds tls_timeout{5000};
  std::chrono::milliseconds handshake_timeout{5000};
  std::chrono::milliseconds write_timeout{4000};
  std::chrono::milliseconds leave_delay{300};
  // How long a stop waits for an attempt still dialling or shaking hands, so
  // that a connection the relay has already taken in still says "leave".
  std::chrono::milliseconds leave_connect_grace{1500};
  // The wait before the first retry in a row; see relay_backoff_delay.
  std::chrono::milliseconds backoff{250};
  std::chrono::milliseconds probe_deadline{4000};  // a relay probe's whole dial
  QuicTimings quic{};
};

class RelayRuntime {
 public:
  RelayRuntime(Clock& clock, Random& random, NetEnvironment net, RelayTimings timings = {});
  // [main] or any thread but the runtime's own.
  ~RelayRuntime();
  RelayRuntime(const RelayRuntime&) = delete;
  RelayRuntime& operator=(const RelayRuntime&) = delete;

  // The program's runtime: the system clock and random source, the shipped
  // network environment, standard limits.
  static RelayRuntime& instance();

  Clock& clock() const { return clock_; }
  // The boot clock the links tell a wake from sleep by: the machine's beside
  // the system clock, otherwise one that never sees a suspend. A test sets
  // its own before the first link starts.
  const BootClock& boot_clock() const { return *boot_; }
  void set_boot_clock(const BootClock& boot) { boot_ = &boot; }
  Random& random() const { return random_; }
  const NetEnvironment& net() const { return net_; }
  const RelayTimings& timings() const { return timings_; }

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  Clock& clock_;
  BootClockOf own_boot_{clock_};
  const BootClock* boot_;
  Random& random_;
  const NetEnvironment net_;
  RelayTimings timings_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::relay
