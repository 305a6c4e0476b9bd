/*
 * Runs a microphone check and plays a test tone on a chosen output. App.device_test holds the one
 * current check: starting replaces it, stopping empties it, and the level is read from whatever it
 * holds at that moment.
 */
#include "desktop/bridge/device_test_bodies.h"

#include <nlohmann/json.hpp>

#include "desktop/audio/device_test.h"

namespace hv::bridge {
namespace {

audio::DevTestOptions options_of(const shell::App& app) {
  return {.clock = app.ports.clock, .sleep = app.ports.sleep};
}

}  // namespace

BodyResult cmd_device_test_start(shell::App& app, std::optional<std::string> mic) {
  // The old check closes its microphone before the new one opens it.
  app.device_test.set(nullptr);
  // Only an absent name falls back to the microphone in the settings. An empty string from the
  // caller is passed on as it is.
  const std::string name = mic ? std::move(*mic) : app.settings.with([](const shell::Settings& s) { return s.mic; });
  if (!app.ports.audio) return BodyResult::error("No microphone found");
  auto started = audio::devtest_mic_start(app.ports.audio, name, options_of(app));
  if (!started) return BodyResult::error(started.error());
  std::shared_ptr<audio::DevTest> test = std::move(*started);
  // The name is copied out before the move below, which leaves the local pointer null.
  const std::string opened = test->device_name();
  app.device_test.set(std::move(test));
  return BodyResult::value(opened);
}

BodyResult cmd_device_test_stop(shell::App& app) {
  app.device_test.set(nullptr);
  return BodyResult::none();
}

BodyResult cmd_device_test_tone(shell::App& app, const std::string& output) {
  if (!app.ports.audio) return BodyResult::error("No speakers or headphones found");
  auto played = audio::devtest_tone_start(*app.ports.audio, output, options_of(app));
  if (!played) return BodyResult::error(played.error());
  return BodyResult::value(*played);
}

// Gives 0 when no check is running, so a caller may keep polling after a stop.
float cmd_device_test_level(shell::App& app) {
  return app.device_test.with([](const std::shared_ptr<audio::DevTest>& test) { return test ? test->level() : 0.0f; });
}

}  // namespace hv::bridge
