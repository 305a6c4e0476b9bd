// NetworkSimulator: a sender of 20 ms audio frames, a lossy network and a
// receiver's pulls, all on one simulated millisecond clock, for the tests of
// jitter buffers. It does not know any frame format: it tells the test's
// `push` callback which frame (stream id, sequence) arrives when, and calls
// its `pull` callback whenever the receiver's device asks for audio; the pull
// answers how long until it wants to be asked again. Nothing sleeps and
// nothing reads a real clock; the same seed gives the same run.
//
// The network: a fixed delay plus uniform jitter (arrivals keep their order
// unless a packet is picked for reordering), burst loss (a loss run starts at
// a packet with probability `loss` and lasts `burst_len` packets on average),
// duplicates, reordered packets that arrive `reorder_ms` late, outages that
// either lose or hold back what arrives in them, stream changes at given
// packets, and a sender clock that runs `drift_ppm` fast (negative: slow)
// against the receiver's. Sequences wrap at 2^32.
//
// Single-threaded: call it from one thread; the callbacks run on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace hv::testing {

// One frame as the network delivers it.
struct SimPacket {
  uint32_t stream_id = 0;
  uint32_t sequence = 0;
  uint64_t index = 0;      // frames sent before this one, over all streams
  double sent_ms = 0;      // when the sender sent it, on the receiver's clock
  bool duplicate = false;  // a second copy of a frame that was delivered already
};

// From packet `at_index` on, the sender writes a new stream.
struct SimStreamChange {
  uint64_t at_index = 0;
  uint32_t stream_id = 0;
  uint32_t first_sequence = 0;
};

// Packets arriving in [start_ms, start_ms + length_ms) are lost, or with
// `hold` delivered together when the outage ends.
struct SimOutage {
  double start_ms = 0;
  double length_ms = 0;
  bool hold = false;
};

struct NetSimConfig {
  uint64_t seed = 1;
  double start_ms = 0;       // the first frame leaves at this time
  double frame_ms = 20.0;    // the sender's period on its own clock
  double drift_ppm = 0;      // +200: the sender's clock runs 200 ppm fast
  double base_delay_ms = 20.0;
  double jitter_ms = 0;      // a further delay, uniform in [0, jitter_ms)
  double loss = 0;           // chance that a loss run starts at a packet
  double burst_len = 1;      // mean packets lost per run (at least 1)
  double duplicate = 0;      // chance that a delivered packet comes twice
  double duplicate_delay_ms = 10;  // the copy follows within [0, this)
  double reorder = 0;        // chance that a packet arrives `reorder_ms` late, overtaken by later ones
  double reorder_ms = 50;
  uint32_t stream_id = 1;
  uint32_t first_sequence = 0;
  std::vector<SimStreamChange> stream_changes;  // in ascending `at_index`
  std::vector<SimOutage> outages;
};

struct NetSimCounts {
  uint64_t sent = 0;
  uint64_t lost = 0;        // never delivered
  uint64_t delivered = 0;   // first copies handed to push
  uint64_t duplicates = 0;  // second copies handed to push
  uint64_t reordered = 0;   // delivered after a packet sent later
  uint64_t pulls = 0;
  bool operator==(const NetSimCounts&) const = default;
};

class NetworkSimulator {
 public:
  // Called at each arrival with the receiver's time.
  using PushFn = std::function<void(const SimPacket& packet, double now_ms)>;
  // Called at each pull time; returns the milliseconds until the next pull
  // (a value below 0.01 counts as 0.01).
  using PullFn = std::function<double(double now_ms)>;

  // The first pull comes at `first_pull_ms`.
  NetworkSimulator(NetSimConfig config, PushFn push, PullFn pull, double first_pull_ms = 0);

  // Runs every send, arrival and pull due before `end_ms`, in time order
  // (at one instant: arrivals, then the pull), and leaves now at `end_ms`.
  void run_until(double end_ms);
  void run_for(double ms) { run_until(now_ms_ + ms); }

  double now_ms() const { return now_ms_; }
  const NetSimCounts& counts() const { return counts_; }

 private:
  struct Arrival {
    double at_ms;
    uint64_t order;  // ties keep the order of scheduling
    SimPacket packet;
  };
  struct Later {
    bool operator()(const Arrival& a, const Arrival& b) const {
      return a.at_ms != b.at_ms ? a.at_ms > b.at_ms : a.order > b.order;
    }
  };

  double uniform();  // [0, 1)
  double send_time(uint64_t index) const;
  void send_next();
  void schedule(double at_ms, const SimPacket& packet);
  void deliver(const Arrival& arrival);

  NetSimConfig config_;
  PushFn push_;
  PullFn pull_;
  uint64_t rng_;
  double now_ms_ = 0;
  double next_pull_ms_;
  uint64_t next_index_ = 0;
  size_t next_change_ = 0;
  uint32_t stream_id_;
  uint32_t sequence_;
  bool in_loss_run_ = false;
  double last_in_order_ms_ = 0;  // arrivals in order never come before this
  uint64_t order_ = 0;
  uint64_t max_delivered_index_ = 0;
  bool delivered_any_ = false;
  std::priority_queue<Arrival, std::vector<Arrival>, Later> in_flight_;
  NetSimCounts counts_;
};

}  // namespace hv::testing
