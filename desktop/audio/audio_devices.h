// Finding audio devices by name for the voice engine, the device test and the
// interface's device lists, and recognising Bluetooth headsets by name.
// [any] Calls into the audio host; never holds a device open.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_device.h"

namespace hv::audio {

using platform::AudioDevice;
using platform::AudioDirection;
using platform::AudioHost;

struct AudioDeviceNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// The names of the input and output devices in enumeration order; devices
// without a readable name are left out, a failing enumeration gives an empty list.
AudioDeviceNames audio_device_names(AudioHost& host);
// True when a device of that direction has exactly that name.
bool audio_device_present(AudioHost& host, AudioDirection direction, std::string_view name);
// The first device whose name equals `name` byte for byte.
std::shared_ptr<AudioDevice> find_device_named(const std::vector<std::shared_ptr<AudioDevice>>& devices,
                                               std::string_view name);
// An empty name gives the default; otherwise the named device, else the
// default; nullptr when neither exists.
std::shared_ptr<AudioDevice> audio_device_find(AudioHost& host, std::string_view name, AudioDirection direction);

struct OpenedDevice {
  std::shared_ptr<AudioDevice> device;  // nullptr: no device at all
  bool missing = false;                 // a name was given and not found
};
// As audio_device_find, and logs "input device 'X' not found; using the system
// default" when a named device is missing.
OpenedDevice device_open_by_name(AudioHost& host, std::string_view name, AudioDirection direction);

// True when the lower-cased name holds a word of the Bluetooth word list.
bool bluetooth_name_check(std::string_view name);

}  // namespace hv::audio
