// Why the voice audio should be reopened: what the audio watch found about
// the opened devices, the chosen ones and the system defaults, reduced to the
// first reason that applies. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::service {

struct AudioDeviceCheck {
  std::string wanted_output;  // the setting; empty: the system default
  std::string opened_output;
  std::string wanted_mic;
  std::string opened_mic;
  std::optional<std::string> default_output;  // read only when the output setting is empty
  std::optional<std::string> default_mic;
  std::optional<uint64_t> since_output_ms;  // none: no output callback yet
  std::optional<uint64_t> since_input_ms;
  bool device_error = false;
  bool output_back = false;  // the chosen output differs from the opened one and is present
  bool mic_back = false;
};

// "audio device disconnected", "speakers stopped", "microphone stopped",
// "chosen speakers are back", "chosen microphone is back", "system speakers
// changed", "system microphone changed" -- the first that applies -- or none.
std::optional<std::string> audio_device_event_text(const AudioDeviceCheck& check);

}  // namespace hv::service
