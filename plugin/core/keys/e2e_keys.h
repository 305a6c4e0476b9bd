// E2eKeys: the engine's end-to-end object. Its key half keeps what the
// desktop program's statements say (key state, the DAW secrets of the current
// and previous epoch, the plug-in's leaf and stream index, members' leaves,
// verdicts per sender stream), seals outgoing SoundFrames into version-2
// frames, opens received ones back to version 1, holds frames of the next
// epoch for up to 500 ms and lists every sealed and opened frame for the
// reports. Its watch half is the thread that keeps the key watch link to the
// desktop program: loopback TCP to the app link's port, the mutual proof of
// the app-link secret, sealed JSON lines both ways, reconnecting 1 s after
// every end while started.
//
// Threads: [engine] sealFrame, openFrames, prunePending, status, start;
// the watch thread handleMessage (and the reports it takes); [any] stop,
// never from the watch thread. One mutex guards both halves and is held
// through the cryptography of each call; the watch thread takes it briefly.
// Key material is wiped whenever it is dropped; nothing is logged but the
// "HV_E2E_DEBUG" line of the host check.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/json_reader.h"
#include "base/mutex.h"
#include "plugin/core/sframe/watch_line.h"

namespace hv::plugin {

namespace SFrame {
struct SendContext;
struct RecvContext;
}  // namespace SFrame

enum class KeyState : int32_t {
  kNone = 0,         // nothing heard since the link started or reconnected
  kNotRequired = 1,  // the desktop program says this session needs no keys
  kRequired = 2,
  kWithdrawn = 3,  // "none" or "wipe"
};

// The DAW secret of one epoch; wiped when dropped.
struct EpochKey {
  uint64_t epoch = 0;
  uint8_t daw[32] = {};
  EpochKey() = default;
  EpochKey(const EpochKey&) = delete;
  EpochKey& operator=(const EpochKey&) = delete;
  ~EpochKey();
};

struct E2eStatus {
  bool linked = false;
  int32_t keyState = 0;
  bool hasKeys = false;
  bool canSend = false;  // false whenever hasKeys is
  uint64_t sealed = 0;
  uint64_t delivered = 0;
  uint64_t notDelivered = 0;
  uint64_t verdictDropped = 0;
  uint64_t queued = 0;
  uint64_t notHost = 0;
  uint64_t noKey = 0;
  uint64_t openFailed = 0;
  bool operator==(const E2eStatus&) const = default;
};

// What the watch half runs on; the shipped plug-in uses the defaults.
struct WatchEnvironment {
  Clock& clock = SystemClock::instance();  // the link's handshake, quiet, report and ping times
  std::filesystem::path dataDir = app_data_dir();  // where "applink.json" is
  std::chrono::milliseconds reconnectPause{1000};
  // How long one read waits on the socket before the link looks at the
  // clock and its stop flag again.
  std::chrono::milliseconds receiveTimeout{250};
};

class E2eKeys {
 public:
  static constexpr size_t kMaxReports = 2000;
  static constexpr size_t kMaxPending = 64;
  static constexpr double kPendingMs = 500.0;
  static constexpr size_t kMaxRecvContexts = 16;
  static constexpr size_t kReportChunk = 128;

  explicit E2eKeys(WatchEnvironment env = {});
  ~E2eKeys();  // stops the link
  E2eKeys(const E2eKeys&) = delete;
  E2eKeys& operator=(const E2eKeys&) = delete;

  // Watch half. start stops a running link first, then starts the watch
  // thread for this session and mode; std::system_error when no thread can
  // be made. stop joins the thread (std::system_error from the watch thread
  // itself), clears the keys and leaves the state None.
  void start(const std::string& sessionId, bool sendMode, const std::string& version);
  void stop();

  // Key half. Applies one opened line of the watch link; false when the link
  // is to end ("wipe").
  bool handleMessage(std::string_view text);
  // Seals a version-1 SoundFrame into `sealed` (replaced); false, `sealed`
  // untouched, without send permission or keys or for a frame that is not
  // version 1.
  bool sealFrame(const std::vector<uint8_t>& plain, std::vector<uint8_t>& sealed);
  // Appends to `opened` every frame that opens now: frames held for the next
  // epoch whose key came (oldest first), then `frame` itself.
  void openFrames(std::string_view frame, int64_t hostUid, double nowMs, std::vector<std::string>& opened);
  // The same into opened[0, n), reusing their storage, for a caller that
  // keeps `opened` from frame to frame; returns n.
  size_t openFramesInto(std::string_view frame, int64_t hostUid, double nowMs, std::vector<std::string>& opened);
  // Drops held frames older than 500 ms.
  void prunePending(double nowMs);
  E2eStatus status();
  // Takes the report entries gathered since the last call, "tx" then "rx".
  void takeReports(std::vector<std::string>& tx, std::vector<std::string>& rx);

  // Each entry as JSON text in chunks of at most 128, {"t":name,"f":[...]}.
  static std::vector<std::string> reportMessages(std::string_view name, const std::vector<std::string>& entries);

 private:
  friend struct E2eKeysTestPeer;
  struct Pending {
    double at = 0;
    std::string frame;
  };

  void watchLoop();
  void watchAttempt();
  void watchLink(int fd);
  bool sendFrameReports(int fd, WatchKey& key, std::string_view name, const std::vector<std::string>& entries);
  void endConnection();
  void clear() REQUIRES(mutex_);
  bool openFrame(std::string_view frame, int64_t uid, std::string& out, bool& queued, double at) REQUIRES(mutex_);
  static void addEpochKey(std::vector<std::unique_ptr<EpochKey>>& list, const JsonValue* epoch, const JsonValue* daw);
  void dropSendContext() REQUIRES(mutex_);

  WatchEnvironment env_;

  Mutex mutex_;
  // Watch half.
  std::string sessionId_;
  std::string version_;
  bool sendMode_ = false;
  bool linked_ = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
  Mutex pauseLock_;
  CondVar pauseSignal_;

  // Key half.
  KeyState keyState_ GUARDED_BY(mutex_) = KeyState::kNone;
  std::vector<std::unique_ptr<EpochKey>> epochKeys_ GUARDED_BY(mutex_);
  uint32_t leaf_ = 0;
  uint32_t streamIndex_ = 0;
  bool canSend_ = false;
  std::map<int64_t, std::set<uint32_t>> leaves_;
  std::map<uint32_t, int> verdicts_;
  std::unique_ptr<SFrame::SendContext> sendContext_;  // with the epoch and stream index it was made for
  uint64_t sendEpoch_ = 0;
  uint32_t sendStream_ = 0;
  std::map<uint32_t, std::unique_ptr<SFrame::RecvContext>> recvContexts_;
  std::deque<Pending> pending_;
  int64_t pendingUid_ = 0;
  std::vector<std::string> txReports_;
  std::vector<std::string> rxReports_;
  E2eStatus counters_;
  std::vector<uint8_t> work_;
};

// Reads lines from a socket with a receive time-out, after each of which it
// looks at `clock` and the running flag. The buffer lives as long as the
// connection. [watch thread]
class LineReader {
 public:
  static constexpr size_t kMaxLine = 131072;
  LineReader(int fd, const std::atomic<bool>& running, const Clock& clock)
      : fd_(fd), running_(running), clock_(clock) {}
  // 1 with `line` (without its "\n"); 0 when `limitMs` passed on the clock
  // without a line; -1 at the end of the stream, on a line over 131072
  // bytes, or once the running flag is cleared.
  int readLine(int limitMs, std::string& line);

 private:
  int fd_;
  const std::atomic<bool>& running_;
  const Clock& clock_;
  std::string buffer_;
};

// Sends every byte of `text`; false as soon as a send gives 0 or fails.
bool sendAll(int fd, std::string_view text);

}  // namespace hv::plugin
