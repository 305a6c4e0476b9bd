/*
 * Lists the host's audio devices, finds one by its exact name and falls back to the system
 * default. Lookups that take a host list its devices afresh, so they see a device that came or
 * went since the last call. An empty name stands for the default. A separate check guesses from
 * words in a name whether a device is Bluetooth.
 */
#include "desktop/audio/audio_devices.h"

#include <algorithm>
#include <cctype>

#include "base/log.h"

namespace hv::audio {
namespace {
constexpr std::string_view kAudioDevicesLog = "HalvernSession::audio";

std::vector<std::shared_ptr<AudioDevice>> list(AudioHost& host, AudioDirection direction) {
  auto devices = host.devices(direction);
  // A failed listing counts as no devices, so a lookup by name ends at the default or at null.
  if (!devices) return {};
  return std::move(*devices);
}

std::vector<std::string> names_of(AudioHost& host, AudioDirection direction) {
  std::vector<std::string> out;
  for (const auto& d : list(host, direction)) {
    // A device that cannot tell its name is left out, so positions here need not match the host's
    // list.
    if (auto n = d->name()) out.push_back(std::move(*n));
  }
  return out;
}
}  // namespace

AudioDeviceNames audio_device_names(AudioHost& host) {
  return {names_of(host, AudioDirection::kInput), names_of(host, AudioDirection::kOutput)};
}

bool audio_device_present(AudioHost& host, AudioDirection direction, std::string_view name) {
  return find_device_named(list(host, direction), name) != nullptr;
}

std::shared_ptr<AudioDevice> find_device_named(const std::vector<std::shared_ptr<AudioDevice>>& devices,
                                               std::string_view name) {
  for (const auto& d : devices) {
    auto n = d->name();
    if (n && *n == name) return d;
  }
  return nullptr;
}

// Falls back silently; device_open_by_name is the variant that logs and reports the fallback.
std::shared_ptr<AudioDevice> audio_device_find(AudioHost& host, std::string_view name, AudioDirection direction) {
  if (!name.empty()) {
    if (auto d = find_device_named(list(host, direction), name)) return d;
  }
  return host.default_device(direction);
}

OpenedDevice device_open_by_name(AudioHost& host, std::string_view name, AudioDirection direction) {
  // The flag is true only when a named device was missing, so asking for the default is no
  // fallback.
  if (name.empty()) return {host.default_device(direction), false};
  if (auto d = find_device_named(list(host, direction), name)) return {d, false};
  log_warn(kAudioDevicesLog, "{} device '{}' not found; using the system default",
           direction == AudioDirection::kInput ? "input" : "output", name);
  return {host.default_device(direction), true};
}

bool bluetooth_name_check(std::string_view name) {
  static constexpr std::string_view kWords[] = {"bluetooth", "hands-free", "handsfree", "headset", "airpods",
                                                "buds",      "beats",      "wh-1000",   "wf-1000", "jabra",
                                                "bose",      "soundcore",  "jbl"};
  if (name.empty()) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Matches anywhere in the lowered name: "USB Headset" becomes "usb headset" and matches
  // "headset".
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace hv::audio
