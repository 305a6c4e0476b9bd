/*
 * Lists the apps whose sound can be captured, and starts a capture of one app or of this process.
 */
#include "desktop/audio/sound_sources.h"

#include <unistd.h>

#include "desktop/video/app_names.h"

namespace hv::audio {

std::vector<SoundApp> list_sound_apps(platform::SoundCaptureBackend& backend) {
  std::vector<SoundApp> apps = backend.list_apps();
  for (SoundApp& app : apps) {
    // Names are filled in before sorting, so the sort sees the final ones.
    if (app.name.empty()) app.name = video::app_display_name(app.id);
  }
  video::sort_sound_apps(apps);
  return apps;
}

Result<platform::SoundCapture, std::string> sound_capture_start(
    std::shared_ptr<platform::SoundCaptureBackend> backend, const SoundTarget& target,
    platform::SoundConsumer consumer, const platform::SoundCaptureOptions& options) {
  platform::SoundProcess process;
  if (const auto* app = std::get_if<SoundTargetApp>(&target)) {
    // The apps are listed afresh, so one that has quit since it was chosen gives kSoundAppGone.
    auto found = video::find_app_by_id(backend->list_apps(), app->id);
    if (!found) return std::string(kSoundAppGone);
    // Child processes are included, as an app may play its sound from a helper.
    process = {.pid = found->pid, .include_tree = true};
  } else {
    process = {.pid = static_cast<uint32_t>(::getpid()), .include_tree = false};
  }
  return platform::sound_capture_start(std::move(backend), process, std::move(consumer), options);
}

}  // namespace hv::audio
