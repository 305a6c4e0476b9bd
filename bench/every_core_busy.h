// Load for the benchmarks of the voice path with every core busy: one spinning
// thread per core at normal priority, as a DAW's own processing or a build
// keeps them; and the relay double's thread raised above it, since a relay is
// another machine that this load does not reach.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace hv::bench {

class EveryCoreBusy {
 public:
  EveryCoreBusy() : EveryCoreBusy(std::thread::hardware_concurrency()) {}
  // `cores` spinners: one per core of a process narrowed to fewer cores.
  explicit EveryCoreBusy(unsigned cores) {
    for (unsigned i = 0; i < std::max(1u, cores); ++i) {
      spinners_.emplace_back([this] {
        uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005u + 1442695040888963407u;
        }
        benchmark::DoNotOptimize(x);
      });
    }
  }
  ~EveryCoreBusy() {
    stop_ = true;
    for (auto& t : spinners_) t.join();
  }
  EveryCoreBusy(const EveryCoreBusy&) = delete;
  EveryCoreBusy& operator=(const EveryCoreBusy&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// The threads of this process with the given name.
inline std::vector<pid_t> tasks_named(const std::string& wanted) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) out.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
  }
  return out;
}

inline void raise_relay_double() {
  sched_param p{};
  p.sched_priority = 15;
  for (pid_t tid : tasks_named("hv-relay-dbl")) ::sched_setscheduler(tid, SCHED_RR, &p);
}

}  // namespace hv::bench
