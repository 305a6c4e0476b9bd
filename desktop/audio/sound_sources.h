// The applications offered for sound sharing, in display order, and the
// start of a capture for what the member chose: one application (looked up
// afresh, so one that quit since the list was shown is refused) or the whole
// computer without this program. [any]
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "desktop/audio/sound_app.h"
#include "platform/sound_capture/sound_capture.h"

namespace hv::audio {

inline constexpr const char* kSoundAppGone = "that app is not running any more";

struct SoundTargetApp {
  std::string id;  // a SoundApp id
};
// The whole computer without this program's process tree. The exclusion
// list is carried for the interface's sake; the capture does not apply it.
struct SoundTargetComputer {
  std::vector<std::string> exclude;
};
using SoundTarget = std::variant<SoundTargetApp, SoundTargetComputer>;

// The back end's applications sorted by display name (equal names keep the
// back end's order); an application the back end left unnamed is named
// after its executable.
std::vector<SoundApp> list_sound_apps(platform::SoundCaptureBackend& backend);

// Starts a capture of `target`; fails with kSoundAppGone for an application
// not in a fresh list, or with the capture's own error text.
Result<platform::SoundCapture, std::string> sound_capture_start(
    std::shared_ptr<platform::SoundCaptureBackend> backend, const SoundTarget& target,
    platform::SoundConsumer consumer, const platform::SoundCaptureOptions& options = {});

}  // namespace hv::audio
