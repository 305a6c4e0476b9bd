// The device-test commands' bodies: a microphone check that meters the
// chosen input (at most one, in App's device_test slot), a test sound on
// the chosen output, and the check's current level.
// [any]: start, stop and tone run on the blocking pool (start waits up to
// 5 s for the microphone, never under the slot's lock); the level is read
// where the dispatcher answers.
#pragma once

#include <optional>
#include <string>

#include "desktop/bridge/core/body_result.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Stops a running check, then meters `mic` (absent: the "mic" setting;
// empty: the system default) and answers the opened microphone's name, or
// the device test's failure text. When two starts overlap the later store
// wins and the earlier check is stopped.
BodyResult cmd_device_test_start(shell::App& app, std::optional<std::string> mic);
// Stops the running check, if any; null.
BodyResult cmd_device_test_stop(shell::App& app);
// Plays the test sound on `output` (the handler passes the "output" setting
// when the argument is absent) and answers the device's name, or "already
// playing" and the device test's other failure texts.
BodyResult cmd_device_test_tone(shell::App& app, const std::string& output);
// The running check's input level, 0 without one.
float cmd_device_test_level(shell::App& app);

}  // namespace hv::bridge
