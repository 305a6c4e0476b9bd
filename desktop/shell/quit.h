// Leaving the session and quitting. leave_current_session takes the program
// out of its session: it stops translation, the local recording, the own
// screen capture, the voice audio and the engine's Session, forgets the
// session's data in App and hands back what the last diagnostics upload
// needs. quit_sequence runs once per process when the program is about to
// end: it closes an open Open Door (waiting about 2 s at most), leaves the
// session, waits 250 ms and uploads the final diagnostics.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "desktop/shell/app.h"
#include "desktop/shell/diag_upload.h"
#include "desktop/shell/session_translation.h"
#include "platform/audio/sleep.h"

namespace hv::shell {

// The flags quitting reads and writes: the process's own by default.
struct QuitFlags {
  std::atomic<bool> quitting{false};  // set by the first quit_sequence; never cleared
  std::atomic<bool>* door_open = nullptr;  // in place of App's open door flag (tests)
  std::chrono::milliseconds door_wait{2000};
  std::chrono::milliseconds leave_wait{250};
  platform::SleepFn sleep = platform::system_sleep();
};
QuitFlags& process_quit_flags();

// Always succeeds; an empty member is skipped. Emits "rec-saved" when a
// recording ended and the shell handle is set. [any]: the caller's thread.
std::optional<DiagContext> leave_current_session(App& app);

// Safe to call any number of times from any thread; only the first call
// does anything. The caller ends the process afterwards.
void quit_sequence(platform::ShellApp& shell, QuitFlags& flags = process_quit_flags());

}  // namespace hv::shell
