// The own sound share's bodies: the applications on offer, starting a
// share of the whole computer or of one or two applications from the
// member's SoundSpec, and the small adjustments of a running share (an
// input's gain, a listener's volume of another member, the room's policy).
// Stopping goes through shell::sound_share_teardown.
// [any]: sound_apps and sound_start run on the blocking pool, the others
// where the dispatcher answers; App's sound_captures and sound_share are
// never held together.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/audio/sound_spec.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

inline constexpr size_t kMaxSoundExclusions = 32;
inline constexpr const char* kPickSoundSource = "Pick an app or the whole computer";
inline constexpr const char* kNoSoundServer = "sound capture is not available on this computer";

// [{"id", "name", "pid"}] in display order; empty without a sound server.
BodyResult cmd_sound_apps(shell::App& app);
// Captures what `spec` names into the session's sound share. The mode is
// checked before anything stops; once the earlier captures were stopped, a
// failed start also ends the session's share and forgets the earlier choice.
BodyResult cmd_sound_start(shell::App& app, const audio::SoundSpec& spec);
// sound_share_teardown; null, also without a session.
BodyResult cmd_sound_stop(shell::App& app);
// Sets input `input`'s gain to `level` clamped to 0..2; an index past the
// running share's inputs, or no share, changes nothing.
BodyResult cmd_sound_level(shell::App& app, uint32_t input, float level);
BodyResult cmd_sound_volume(shell::App& app, uint32_t peer, float volume, bool muted);
// "bad choice" unless `who` is exactly "host", "everyone" or "musicians".
BodyResult cmd_sound_policy(shell::App& app, std::string_view who);

}  // namespace hv::bridge
