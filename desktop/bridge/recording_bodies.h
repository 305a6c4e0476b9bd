// The recording commands' bodies: start a local recording of the joined
// session once the room confirms that everyone was told, stop it, report it
// and open its folder; and the state reaction that keeps a running
// recording in step with the room and finishes it when the session ends.
// At most one recording runs, in App's recorder slot. Lock order where two
// are held: the recorder slot, then the recording's status block.
// [any]: start and stop run on the blocking pool (start waits up to 5 s for
// the room on App's clock); status and open_folder where the dispatcher
// answers; the watch on the thread that published the state.
#pragma once

#include <optional>
#include <string>

#include "desktop/bridge/core/body_result.h"
#include "desktop/session/ui_state.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

inline constexpr const char* kRecNotConfirmed =
    "The server did not confirm that everyone was told, so nothing was recorded. The session server may need an "
    "update (media6).";

struct RecStartArgs {
  bool picture = false;
  bool stems = false;
  std::optional<std::string> stamp;
  bool reels = true;  // absent or null counts as true
};

// {"dir", "reels_dir"}; "not in a session", "Already recording", "Only the
// owner, co-hosts and the host can record.", the relay's refusal, the
// (media6) text, or "Could not create the recording files: " and why.
BodyResult cmd_rec_start(shell::App& app, const RecStartArgs& args);
// {"dir", "error", "files"}; "Not recording". A running session is told the
// recording is off in either case.
BodyResult cmd_rec_stop(shell::App& app);
// {"on": false}, or the running recording's status block.
BodyResult cmd_rec_status(shell::App& app);
// Opens `path` (absent: the music recordings folder, made first) with the
// desktop's opener when it lies inside a recordings folder; "Not a
// recording folder" otherwise.
BodyResult cmd_rec_open_folder(shell::App& app, std::optional<std::string> path);

// The state reaction: only tries the recorder slot; on a "stopped" state it
// finishes the recording on a thread of its own (rec_saved_thread); it
// pauses the recording while the room's confirmation is missing and, when the
// confirmation comes back, asks for a key picture as the start does; while
// live and unconfirmed it announces the recording again at most every 3 s.
void rec_saved_watch(shell::App& app, const session::UiState& state);
// Finishes the recording, if one is still there, and sends "rec-saved" with
// "why" "ended" to every window.
void rec_saved_thread(shell::App& app);

}  // namespace hv::bridge
