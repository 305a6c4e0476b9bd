// The host's transport, passed to the desktop program while a plug-in sends:
// the audio thread publishes tempo, position, play and loop state and time
// signature into one record per process (relaxed atomics, never a wait); a
// reporter thread looks at it every 250 ms and, in send mode, sends the
// app-link operation "transport" when the transport changed in a way the
// desktop cannot predict (start or stop, tempo, a jump of the position) and
// at least once a second while new values keep coming. The first instance's
// idle handler starts the thread, any instance's destructor stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace hv::plugin {

struct TransportValues {
  double bpm = 0;
  double ppq = 0;  // position in quarter notes
  bool playing = false;
  bool loop = false;
  int32_t num = 4;
  int32_t den = 4;
  bool operator==(const TransportValues&) const = default;
};

// [audio] Stores the six values, then raises the record's version.
void publishTransport(double bpm, double ppq, bool playing, bool loop, int32_t num, int32_t den) noexcept;

// [main] Starts the reporter thread unless it runs; a thread that cannot be made throws std::system_error.
void startTransportReporter();
// [main] Stops and joins it (after the request in flight, at most 300 ms).
void stopTransportReporter();

// The reporter's decision, one tick at a time, on an injected clock.
class TransportTicker {
 public:
  // Sends one "transport"; true when a reply came back.
  using Send = std::function<bool(const TransportValues&)>;
  TransportTicker(Clock& clock, Send send) : clock_(clock), send_(std::move(send)) {}
  // One look at the record with the client's mode; true when it sent.
  bool tick(std::string_view mode);

 private:
  Clock& clock_;
  Send send_;
  std::optional<uint64_t> lastVersion_;
  double lastBpm_ = 0;
  double lastPpq_ = 0;
  bool lastPlaying_ = false;
  int64_t lastSendMs_ = 0;
};

// The thread body: a tick every 250 ms while running, sending over the app link.
void transportReporter();

}  // namespace hv::plugin
