/*
 * Answers the app link's questions about the program from App's state at the time of each call.
 * Each method locks the weak App for its own duration; once App is gone it gives an empty answer,
 * or a "no service" error from the two service calls. The host flag, the transport and the watch
 * hub go through the private session().
 */
#include "desktop/shell/src/applink_host.h"

#include <nlohmann/json.hpp>

#include "desktop/session/session.h"
#include "desktop/shell/app.h"

namespace hv::shell {
namespace {

class AppLinkAppHost final : public applink::AppLinkHost {
 public:
  AppLinkAppHost(std::weak_ptr<App> app, SessionListBody body) : app_(std::move(app)), body_(std::move(body)) {}

  std::optional<applink::AppLinkSignIn> sign_in() override {
    const std::shared_ptr<App> app = app_.lock();
    if (!app) return std::nullopt;
    const std::optional<DeviceTokenRecord> record = app->device_token.get();
    if (!record) return std::nullopt;
    return applink::AppLinkSignIn{record->t, record->n};
  }

  std::optional<applink::AppLinkSession> current_session() override {
    const std::shared_ptr<App> app = app_.lock();
    if (!app) return std::nullopt;
    const std::optional<CurrentSession> current = app->current_session.get();
    if (!current) return std::nullopt;
    return applink::AppLinkSession{current->sid, current->title};
  }

  Result<nlohmann::json, service::ApiError> sessions_list(const std::string& device_token) override {
    const std::shared_ptr<App> app = app_.lock();
    // The body writer is checked before the request is made, because calling an empty
    // std::function throws.
    if (!app || !app->api || !body_) return service::ApiError::unexpected("no service");
    Result<service::SessionList, service::ApiError> list = service::api_sessions_list(*app->api, device_token);
    if (!list) return list.error();
    return body_(*list);
  }

  Result<service::JoinInfo, service::ApiError> session_token(const std::string& device_token,
                                                             std::string_view sid) override {
    const std::shared_ptr<App> app = app_.lock();
    if (!app || !app->api) return service::ApiError::unexpected("no service");
    return service::api_session_token(*app->api, device_token, sid);
  }

  bool i_am_host() override {
    const std::shared_ptr<session::Session> s = session();
    return s && session::session_snapshot(*s).i_am_host;
  }

  void send_transport(const applink::AppLinkTransport& t) override {
    // Outside a session the transport is dropped without an error.
    if (const std::shared_ptr<session::Session> s = session()) {
      session::session_send_transport(
          *s, {.bpm = t.bpm, .ppq = t.ppq, .num = t.num, .den = t.den, .playing = t.playing, .loop = t.loop});
    }
  }

  std::shared_ptr<e2e::WatchHub> watch_hub() override {
    const std::shared_ptr<session::Session> s = session();
    // Null means either no session or an end-to-end link that is not a WatchHub.
    return s ? std::dynamic_pointer_cast<e2e::WatchHub>(session::session_e2e_link(*s)) : nullptr;
  }

 private:
  std::shared_ptr<session::Session> session() {
    const std::shared_ptr<App> app = app_.lock();
    return app ? app->session.get() : nullptr;
  }

  // Weak because App keeps the app link server, which is started with this host: a shared_ptr here
  // could close a ring that keeps App from ever being destroyed.
  std::weak_ptr<App> app_;
  SessionListBody body_;
};

}  // namespace

std::shared_ptr<applink::AppLinkHost> app_applink_host(const std::shared_ptr<App>& app, SessionListBody body) {
  return std::make_shared<AppLinkAppHost>(app, std::move(body));
}

}  // namespace hv::shell
