// FaultControl: puts the faults of fault_command.h on the relay doubles and
// takes the timed ones off when their time is up (a second one of a kind
// while it is on moves its end). ControlSocket: a Unix stream socket that
// takes those commands a line each and answers each with one line ("ok",
// "error: " and why, or for "members" the open connections, "conn N member M
// cid C" separated by "; ").
//
// Each runs a thread of its own, stopped and joined by its destructor; a
// timed fault still on is taken off then. apply() may be called from any
// thread. The doubles must outlive both.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testing/dev_service/fault_command.h"

namespace hv::testing {

class RelayDouble;
class QuicRelayDouble;

class FaultControl {
 public:
  // `quic` may be null: the QUIC faults are then refused.
  FaultControl(RelayDouble& relay, QuicRelayDouble* quic);
  ~FaultControl();
  FaultControl(const FaultControl&) = delete;
  FaultControl& operator=(const FaultControl&) = delete;

  // Starts the fault; the answer line.
  std::string apply(const FaultCommand& command);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr size_t kNumTimed = 4;  // silent, black hole, QUIC drop, QUIC gone
  void set(size_t timed, bool on);
  void run(std::stop_token stop);

  RelayDouble& relay_;
  QuicRelayDouble* quic_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<TimePoint> ends_[kNumTimed];  // guarded by mu_
  uint64_t changes_ = 0;                      // guarded by mu_: wakes the thread for a new end
  std::jthread thread_;
};

class ControlSocket {
 public:
  // Listens at `path` (an old socket file there is replaced); check ok().
  ControlSocket(std::filesystem::path path, FaultControl& control);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;
  bool ok() const { return listener_ >= 0; }

 private:
  void serve(std::stop_token stop);
  std::filesystem::path path_;
  FaultControl& control_;
  int listener_ = -1;
  std::jthread thread_;
};

}  // namespace hv::testing
