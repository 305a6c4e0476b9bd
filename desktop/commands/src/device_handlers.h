// The commands of the audio devices, the device test and the local recording:
//
//   audio_devices      "Listing audio devices"    8 s  {"inputs", "outputs"}
//   device_test_start  "Microphone check"         8 s  "mic"; the name opened
//   device_test_stop   "Microphone check"         4 s  null
//   device_test_tone   "Test sound"               5 s  "output", else the
//                      setting (copied here, before the body); the name played
//   rec_start          "Starting the recording"  12 s  "picture", "stems",
//                      "stamp", "reels" (true only when given true)
//   rec_stop           "Finishing the recording" 30 s
//
// [main]: the entries decode and return; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::commands {

void add_device_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
