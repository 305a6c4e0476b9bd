/*
 * Lets the capture code look at one session without owning it. The host keeps only a weak
 * reference; each call to session() tries to pin the session and returns an object that keeps it
 * and its program mix alive until the caller drops that object. Both classes hold the App by plain
 * reference, so it must outlive them.
 */
#include "desktop/shell/daw_capture_host.h"

#include "desktop/audio/applink/applink.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"
#include "desktop/shell/app.h"

namespace hv::shell {
namespace {

class HeldSession final : public audio::DawCaptureSession {
 public:
  HeldSession(App& app, std::shared_ptr<session::Session> session, std::shared_ptr<audio::ProgramMix> program)
      : app_(app), session_(std::move(session)), program_(std::move(program)) {}

  audio::ProgramMix& program() override { return *program_; }
  // The sound-share handle and the current spec are read afresh on each call, so the answer can
  // change while the same object is held.
  bool carries_daw(std::string_view id) override {
    const bool running = session::session_sound_share_handle(*session_) != nullptr;
    const std::shared_ptr<const audio::SoundSpec> spec = app_.sound_share.get();
    return audio::sound_spec_carries_daw(running, spec.get(), id);
  }
  void publish_state() override { session::session_publish_state(*session_); }

 private:
  App& app_;
  const std::shared_ptr<session::Session> session_;
  const std::shared_ptr<audio::ProgramMix> program_;
};

class AppDawCaptureHost final : public audio::DawCaptureHost {
 public:
  AppDawCaptureHost(App& app, std::weak_ptr<session::Session> session) : app_(app), session_(std::move(session)) {}

  std::shared_ptr<audio::DawCaptureSession> session() override {
    // The comparison with the App's current session turns away one that was replaced but is still
    // kept alive by another owner.
    std::shared_ptr<session::Session> s = session_.lock();
    // Without a sound server there is nothing to capture: the thread ends.
    if (!s || !app_.ports.sound || app_.session.get() != s) return nullptr;
    // Being current is not enough: a session that reports "stopped" is refused as well.
    if (session::session_snapshot(*s).status == "stopped") return nullptr;
    std::shared_ptr<audio::ProgramMix> program = session::session_program_mix(*s);
    if (!program) return nullptr;
    return std::make_shared<HeldSession>(app_, std::move(s), std::move(program));
  }
  // Empty when there is no plugin report.
  std::string reported_daw() override {
    std::optional<applink::PluginReport> report = applink::applink_plugin_report();
    return report ? report->daw : std::string();
  }
  std::shared_ptr<platform::SoundCaptureBackend> sound_backend() override { return app_.ports.sound; }

 private:
  App& app_;
  const std::weak_ptr<session::Session> session_;
};

}  // namespace

std::shared_ptr<audio::DawCaptureHost> app_daw_capture_host(App& app, std::weak_ptr<session::Session> session) {
  return std::make_shared<AppDawCaptureHost>(app, std::move(session));
}

}  // namespace hv::shell
