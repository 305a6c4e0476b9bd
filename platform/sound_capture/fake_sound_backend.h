// A scripted sound back end for tests: a fixed application list, and per
// process the packets its capture delivers (a silent packet comes out as
// zeros), a set-up that fails or never answers, and a stream that breaks once
// its packets are used up. Packets can also be pushed while it runs. [any]
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/sound_capture/sound_capture.h"

namespace hv::platform {

struct FakeSoundPacket {
  std::vector<float> samples;
  size_t silent_frames = 0;  // when non-zero, a silent packet of this many frames
};

struct FakeSoundScript {
  std::vector<FakeSoundPacket> packets;
  std::optional<std::string> open_error;   // the set-up fails with it
  bool open_hangs = false;                 // the set-up blocks until release_hangs()
  std::optional<std::string> break_error;  // the stream breaks with it after its packets
};

class FakeSoundBackend final : public SoundCaptureBackend {
 public:
  void set_apps(std::vector<SoundApp> apps);
  // The script for the process of `pid` (any include flag); others deliver nothing.
  void script(uint32_t pid, FakeSoundScript s);
  // Queues a packet for the running streams of `pid`.
  void push(uint32_t pid, FakeSoundPacket packet);
  // Lets every hanging set-up return (as a success).
  void release_hangs();

  std::vector<SoundProcess> opened() const;  // every set-up asked for, in order
  int open_streams() const;                  // streams not yet released
  // Waits at most `bound` until `n` streams have been released; true once they have.
  bool wait_closed(int n, std::chrono::milliseconds bound);

  std::vector<SoundApp> list_apps() override;
  Result<std::unique_ptr<SoundStream>, std::string> open(const SoundProcess& process) override;

 private:
  class Stream;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SoundApp> apps_;
  std::map<uint32_t, FakeSoundScript> scripts_;
  std::map<uint32_t, std::deque<FakeSoundPacket>> queued_;
  std::vector<SoundProcess> opened_;
  bool hangs_released_ = false;
  int open_streams_ = 0;
  int closed_streams_ = 0;
};

}  // namespace hv::platform
