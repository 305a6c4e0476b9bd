#include "desktop/service/calls/audio_device_event.h"

namespace hv::service {
namespace {

constexpr uint64_t kStalledMs = 3000;

bool stalled(const std::optional<uint64_t>& since) { return since && *since >= kStalledMs; }

bool default_changed(const std::string& wanted, const std::optional<std::string>& system, const std::string& opened) {
  return wanted.empty() && system && !system->empty() && *system != opened;
}

// The present flag counts only for a chosen device other than the open one.
bool chosen_back(const std::string& wanted, const std::string& opened, bool present) {
  return present && !wanted.empty() && wanted != opened;
}

}  // namespace

std::optional<std::string> audio_device_event_text(const AudioDeviceCheck& c) {
  if (c.device_error) return "audio device disconnected";
  if (stalled(c.since_output_ms)) return "speakers stopped";
  if (stalled(c.since_input_ms)) return "microphone stopped";
  if (chosen_back(c.wanted_output, c.opened_output, c.output_back)) return "chosen speakers are back";
  if (chosen_back(c.wanted_mic, c.opened_mic, c.mic_back)) return "chosen microphone is back";
  if (default_changed(c.wanted_output, c.default_output, c.opened_output)) return "system speakers changed";
  if (default_changed(c.wanted_mic, c.default_mic, c.opened_mic)) return "system microphone changed";
  return std::nullopt;
}

}  // namespace hv::service
