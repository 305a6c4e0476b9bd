/*
 * Fills one DoorContext from App in two ways. The client, the clock and the pause are copied once,
 * when the context is made; the token, session, proxy and picture lookups are callbacks that lock
 * a weak App on each call, so they see the state of that moment. A context made before a join
 * therefore still finds the session joined after it.
 */
#include "desktop/commands/src/app_door_context.h"

#include <nlohmann/json.hpp>

#include "desktop/service/clipbuf_port.h"
#include "desktop/service/session_handle.h"
#include "desktop/session/e2e_link/e2e_link.h"
#include "desktop/session/session.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/member_view.h"

namespace hv::commands {

std::shared_ptr<const service::DoorContext> app_door_context(const std::shared_ptr<shell::App>& app) {
  auto ctx = std::make_shared<service::DoorContext>();
  std::weak_ptr<shell::App> weak = app;
  ctx->client = app->api;
  ctx->open = app->door_open;
  ctx->device_token = [weak]() -> Result<std::string, std::string> {
    if (auto a = weak.lock()) return shell::app_device_token(*a);
    return Unexpected(std::string("signed_out"));
  };
  // The stored token is deleted first, when there is a credential store; the copy in memory is
  // cleared in either case.
  ctx->forget_device_token = [weak] {
    auto a = weak.lock();
    if (!a) return;
    if (a->ports.credentials) shell::device_token_delete(*a->ports.credentials);
    a->device_token.set(std::nullopt);
  };
  ctx->session_handle = [weak]() -> std::shared_ptr<service::SessionHandle> {
    auto a = weak.lock();
    return a ? a->service_session.get() : nullptr;
  };
  ctx->current_session = [weak]() -> std::optional<std::string> {
    auto a = weak.lock();
    if (!a) return std::nullopt;
    std::optional<shell::CurrentSession> current = a->current_session.get();
    if (!current) return std::nullopt;
    return current->sid;
  };
  ctx->proxy = [weak] {
    auto a = weak.lock();
    return a ? a->settings.with([](const shell::Settings& s) { return s.proxy; }) : std::string();
  };
  ctx->avatar_data_url = [weak](const std::string& address) {
    auto a = weak.lock();
    return a ? shell::avatar_data_url(*a, address, 0) : std::string();
  };
  // Each missing link of the chain App, session, end-to-end link gives none. The cast is checked
  // because the session hands out its link under another type, and only an E2eLink can give this
  // evidence.
  ctx->report_evidence = [weak](uint64_t uid) -> std::optional<nlohmann::json> {
    auto a = weak.lock();
    if (!a) return std::nullopt;
    std::shared_ptr<session::Session> s = a->session.get();
    if (!s) return std::nullopt;
    auto link = std::dynamic_pointer_cast<e2e::E2eLink>(session::session_e2e_link(*s));
    if (!link) return std::nullopt;
    return e2e::e2e_report_evidence(*link, uid);
  };
  ctx->clips = &service::recording_clip_buffer();
  ctx->clock = app->ports.clock;
  ctx->pause = [sleep = app->ports.sleep](std::chrono::milliseconds d) { sleep(d); };
  ctx->threads = &app->threads;
  return ctx;
}

}  // namespace hv::commands
