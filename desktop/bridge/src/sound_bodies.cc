/*
 * Starts, stops and adjusts the own sound share and sets how received sound is played. A start
 * turns the spec into sources, opens one capture for each, lets every capture push its blocks into
 * its own SoundInput, and hands captures and inputs to the session as one share. App's
 * sound_captures and sound_share are filled only after the session accepted it, and the next start
 * reads the former to stop what still runs. Level changes go to the inputs of the session's share,
 * not through App's slots.
 */
#include "desktop/bridge/sound_bodies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/audio/sound_input.h"
#include "desktop/audio/sound_share_label.h"
#include "desktop/audio/sound_sources.h"
#include "desktop/session/ports/sound_share.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"
#include "desktop/shell/sound_share_teardown.h"

namespace hv::bridge {
namespace {

// One running capture of the own sound share; stopping it waits for its thread.
class ShareCapture final : public session::SoundCapture {
 public:
  explicit ShareCapture(platform::SoundCapture capture) : capture_(std::move(capture)) {}
  ~ShareCapture() override { ShareCapture::stop(); }
  // Has to bear repeated calls: stop_all stops a capture, and the destructor stops it again. The
  // lock is there because App's slot and the session's share hold the same object, so two stops
  // can meet; the second waits for the first.
  void stop() override {
    std::lock_guard lock(mu_);
    capture_.stop();
  }

 private:
  std::mutex mu_;
  platform::SoundCapture capture_;
};

struct Source {
  audio::SoundTarget target;
  float level = 1.0f;
};

// Built in place: GCC 12 at -O2 takes a moved temporary variant for uninitialised.
template <class Target>
void add_source(std::vector<Source>& out, Target&& target, float level) {
  Source& s = out.emplace_back();
  s.target.emplace<std::decay_t<Target>>(std::forward<Target>(target));
  s.level = level;
}

// The sources `spec` names; none when it names neither the computer nor an application.
std::optional<std::vector<Source>> sources_of(const audio::SoundSpec& spec) {
  std::vector<Source> out;
  if (spec.mode == "computer") {
    // Exclusions past the limit are left out without an error, so the share still starts.
    const size_t kept = std::min(spec.exclude.size(), kMaxSoundExclusions);
    add_source(out, audio::SoundTargetComputer{{spec.exclude.begin(), spec.exclude.begin() + ptrdiff_t(kept)}},
               spec.level1);
  } else if (spec.mode == "app" && !spec.app.empty()) {
    add_source(out, audio::SoundTargetApp{spec.app}, spec.level1);
  } else {
    return std::nullopt;
  }
  // With app "a", a second application "b" gives two sources, while "a" again gives one, so it
  // isn't captured twice. The order matters: the main source is input 0 and the second is input 1,
  // the index cmd_sound_level uses.
  if (!spec.app2.empty() && spec.app2 != spec.app) add_source(out, audio::SoundTargetApp{spec.app2}, spec.level2);
  return out;
}

std::string label_of(const audio::SoundSpec& spec) {
  // Two applications named Player and Browser give "Player + Browser".
  std::string label = spec.mode == "computer" ? std::string(audio::kSoundShareDefaultLabel) : spec.app_name;
  if (!spec.app2.empty()) label += " + " + spec.app2_name;
  return label;
}

void stop_all(std::vector<std::shared_ptr<session::SoundCapture>>& captures) {
  // Stopped explicitly, since clearing the vector only drops its own references and the session
  // may still hold the captures.
  for (auto& c : captures) c->stop();
  captures.clear();
}

}  // namespace

BodyResult cmd_sound_apps(shell::App& app) {
  // The ordered type keeps the keys as written: id, name, pid. Without a sound port the reply is
  // an empty list, not an error.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (app.ports.sound) {
    for (const audio::SoundApp& a : audio::list_sound_apps(*app.ports.sound))
      list.push_back({{"id", a.id}, {"name", a.name}, {"pid", a.pid}});
  }
  return BodyResult::record(list);
}

BodyResult cmd_sound_start(shell::App& app, const audio::SoundSpec& spec) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  // The choice is checked before the running share is touched.
  std::optional<std::vector<Source>> sources = sources_of(spec);
  if (!sources) return BodyResult::error(kPickSoundSource);

  bool stopped_earlier = false;
  app.sound_captures.with([&](std::vector<std::shared_ptr<session::SoundCapture>>& running) {
    // Noted before stop_all empties the vector; afterwards nothing would show that a share had
    // been running.
    stopped_earlier = !running.empty();
    stop_all(running);
  });
  // A start that fails after the earlier captures stopped leaves no silent
  // share announced behind it.
  const auto failed = [&](std::string text) {
    // With no earlier capture there is nothing to withdraw, and only the error goes back.
    if (stopped_earlier) {
      session::session_stop_sound_share(**s);
      app.sound_share.set(nullptr);
    }
    return BodyResult::error(std::move(text));
  };

  std::vector<std::shared_ptr<session::SoundCapture>> captures;
  std::vector<std::shared_ptr<audio::SoundInput>> inputs;
  for (const Source& source : *sources) {
    // Shared with the capture's callback, so a block that arrives late still has a valid input to
    // write to.
    auto input = std::make_shared<audio::SoundInput>(source.level);
    auto started = app.ports.sound
                       ? audio::sound_capture_start(app.ports.sound, source.target,
                                                    [input](std::span<const float> block) {
                                                      audio::sound_share_push(*input, block);
                                                    })
                       : Result<platform::SoundCapture, std::string>(Unexpected(std::string(kNoSoundServer)));
    if (!started) {
      // When the second of two sources fails, the first is already capturing and must be stopped
      // here.
      stop_all(captures);
      return failed(started.error());
    }
    captures.push_back(std::make_shared<ShareCapture>(std::move(*started)));
    inputs.push_back(std::move(input));
  }

  // The captures are copied, not moved, because they are needed again below: to stop them if the
  // session refuses, or to fill App's slot.
  auto shared = session::session_start_sound_share_sources(
      **s, session::SoundShareSources{.captures = captures, .inputs = std::move(inputs)}, label_of(spec));
  if (!shared) {
    stop_all(captures);
    return failed(shared.error());
  }
  app.sound_captures.set(std::move(captures));
  app.sound_share.set(std::make_shared<const audio::SoundSpec>(spec));
  return BodyResult::none();
}

BodyResult cmd_sound_stop(shell::App& app) {
  shell::sound_share_teardown(app);
  return BodyResult::none();
}

BodyResult cmd_sound_level(shell::App& app, uint32_t input, float level) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  if (std::shared_ptr<session::SoundShare> share = session::session_sound_share_handle(**s)) {
    // One copy of the list serves both the bounds check and the access. An index past its end, or
    // no running share, changes nothing and is no error.
    const std::vector<std::shared_ptr<audio::SoundInput>> inputs = share->inputs();
    if (input < inputs.size()) inputs[input]->set_gain(level);
  }
  return BodyResult::none();
}

BodyResult cmd_sound_volume(shell::App& app, uint32_t peer, float volume, bool muted) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  session::session_set_sound_volume(**s, peer, volume, muted);
  return BodyResult::none();
}

BodyResult cmd_sound_policy(shell::App& app, std::string_view who) {
  // Tested before the session is looked up, so a wrong word gives the same error with or without
  // one. The match is exact, including case.
  if (who != "host" && who != "everyone" && who != "musicians") return BodyResult::error("bad choice");
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  session::session_set_sound_policy(**s, who);
  return BodyResult::none();
}

}  // namespace hv::bridge
