// The capture of the member's own DAW application for the program mix: the
// table of known music hosts, the choice among the running applications by
// the host name the plug-in reported, and "hv-program-daw", which every
// 500 ms starts, checks and stops the capture the program mix asks for and
// reports its state (DawCaptureState) to the mix.
//
// The thread reaches its session only through DawCaptureHost, holding it for
// one cycle at a time, so it never keeps a stopped session alive. Captures
// are stopped on short "hv-program-daw-stop" threads, so a cycle never waits
// for a capture thread to end. [any] unless noted.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/thread_group.h"
#include "desktop/audio/program_mix.h"
#include "desktop/audio/sound_app.h"
#include "desktop/audio/sound_spec.h"
#include "platform/sound_capture/sound_capture.h"

namespace hv::audio {

// The lower-case DAW name of a known music host by its id (bundle-identifier
// prefix or executable file name) or display name; none for anything else.
std::optional<std::string> daw_app_lookup(std::string_view id, std::string_view name);

// The index in `apps` of the DAW to capture: among the known hosts, the first
// whose DAW name and the reported host name (trimmed, lower case) contain one
// another, else the first known host. None without a known host.
std::optional<size_t> daw_app_identify(std::span<const SoundApp> apps, std::string_view reported_daw);

// Whether the running sound share already carries the application `id`: a
// share runs and the last choice shares the whole computer or names `id`
// (byte for byte) as one of its two applications.
bool sound_spec_carries_daw(bool share_running, const SoundSpec* spec, std::string_view id);

// One cycle's hold on the session.
class DawCaptureSession {
 public:
  virtual ~DawCaptureSession() = default;
  virtual ProgramMix& program() = 0;
  // sound_spec_carries_daw for the session's share and the last choice.
  virtual bool carries_daw(std::string_view id) = 0;
  // Publishes the session state (after a change of the capture state).
  virtual void publish_state() = 0;
};

// What the DAW thread reads of the program.
class DawCaptureHost {
 public:
  virtual ~DawCaptureHost() = default;
  // The session while it exists, is not stopped and is still the program's
  // current one; null ends the thread.
  virtual std::shared_ptr<DawCaptureSession> session() = 0;
  // The host name the plug-in last reported; empty when none did.
  virtual std::string reported_daw() = 0;
  virtual std::shared_ptr<platform::SoundCaptureBackend> sound_backend() = 0;
};

// Releases `capture` on a new "hv-program-daw-stop" thread of `threads`; on
// the calling thread when there is no group or it starts none.
void program_daw_capture_stop_async(platform::SoundCapture capture, ThreadGroup* threads);

// The cycles of "hv-program-daw" apart from their sleeping, so tests can
// drive them with a fake clock. [hv-program-daw]
class DawCaptureRounds {
 public:
  // `clock` outlives the rounds, and so does `threads`, where a capture is
  // released (none: on the rounds' own thread).
  explicit DawCaptureRounds(Clock& clock, platform::SoundCaptureOptions options = {}, ThreadGroup* threads = nullptr);
  ~DawCaptureRounds();  // releases a running capture
  DawCaptureRounds(const DawCaptureRounds&) = delete;
  DawCaptureRounds& operator=(const DawCaptureRounds&) = delete;

  // One cycle; false when the thread should end (the capture is released).
  bool round(DawCaptureHost& host);

  DawCaptureState reported() const { return reported_; }
  const std::optional<std::string>& captured_id() const { return captured_id_; }

 private:
  void report(DawCaptureSession& session, DawCaptureState state);
  void release();
  void search(DawCaptureHost& host, DawCaptureSession& session, Clock::TimePoint now);

  Clock& clock_;
  platform::SoundCaptureOptions options_;
  ThreadGroup* threads_;
  std::optional<platform::SoundCapture> capture_;
  std::optional<std::string> captured_id_;
  DawCaptureState reported_ = DawCaptureState::kIdle;
  std::optional<Clock::TimePoint> last_search_;
  Clock::TimePoint last_check_{};
};

// Starts "hv-program-daw" for the session `host` stands for among `threads`
// (the program's); it ends with its session or when its group is asked to
// stop. When it cannot start nothing happens.
void program_daw_capture_start(std::shared_ptr<DawCaptureHost> host, Clock& clock, ThreadGroup& threads);

}  // namespace hv::audio
