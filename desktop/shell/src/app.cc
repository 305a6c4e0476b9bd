/*
 * Builds the program's shared state and ties its lifetime to the threads that read it. The
 * constructor fills in a blocking pool and a sleep where the caller gave none, then points the
 * chat context and the translation host back at this App, so that they look up the session, token
 * and shell at the time of each call. The destructor ends those users before the members go. The
 * free functions turn App's slots into values or error texts, and path_simplify shortens verbatim
 * Windows paths.
 */
#include "desktop/shell/app.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "desktop/audio/applink/applink.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/service/session_handle.h"
#include "desktop/session/session.h"
#include "desktop/shell/src/app_translate_host.h"
#include "desktop/translate/translate_app.h"

namespace hv::shell {
namespace {

AppRuntime with_blocking_pool(AppRuntime runtime) {
  if (!runtime.blocking && runtime.session) {
    session::SessionRuntime* threads = runtime.session.get();
    // The pool keeps a raw pointer to the session runtime. Moving AppRuntime afterwards moves only
    // the owning pointer, not the runtime itself, so the address stays good.
    runtime.blocking = std::make_unique<BlockingPool>(
        [threads](ThreadGroup& owner, std::string name, std::function<void()> body) {
          return threads->start_thread(owner, std::move(name), [body = std::move(body)](std::stop_token) { body(); });
        },
        BlockingPool::Options{});
  }
  return runtime;
}

AppPorts with_own_sleep(AppPorts ports, std::stop_token stop) {
  if (!ports.sleep) {
    // The default wait is given App's stop token, which ties it to the stopping of App's threads.
    ports.sleep = [stop = std::move(stop)](std::chrono::steady_clock::duration d) { ThreadGroup::sleep_for(stop, d); };
  }
  return ports;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list:
// settings has to be declared before talk_duck_db and veil_rules, and threads before ports,
// because their initialisers read them.
App::App(AppParts parts)
    : runtime(with_blocking_pool(std::move(parts.runtime))),
      api(std::move(parts.api)),
      share_target(video::make_share_area()),
      video_channel(std::make_shared<Slot<std::shared_ptr<platform::VideoChannel>>>()),
      software_decode(std::make_shared<std::atomic<bool>>(false)),
      latest_preview(std::make_shared<Slot<std::shared_ptr<const SharePreview>>>()),
      settings(std::move(parts.settings)),
      talk_duck_db(std::make_shared<std::atomic<uint32_t>>(settings.get().talk_duck_db)),
      veil_rules(settings.with([](const Settings& s) { return s.veil_on ? s.veil : std::vector<std::string>{}; })),
      device_token(std::move(parts.device_token)),
      pending_deeplink(std::move(parts.pending_deeplink)),
      chat(std::make_unique<service::ChatContext>()),
      ports(with_own_sleep(std::move(parts.ports), threads.stop_token())) {
  // App owns the context and outlives every download thread (below), so the
  // closures may hold `this`.
  service::ChatContext& c = *chat;
  c.client = api;
  c.device_token = [this] { return app_device_token(*this); };
  c.session_file_rule = [this]() -> std::optional<std::string> {
    // The local shared_ptr keeps the handle alive through the call even if the slot is cleared
    // meanwhile.
    std::shared_ptr<service::SessionHandle> handle = service_session.get();
    if (!handle) return std::nullopt;
    std::optional<service::RoomInfo> room = handle->join_room_info();
    if (!room) return std::nullopt;
    return room->files;
  };
  c.current_session = [this]() -> std::optional<std::string> {
    std::optional<CurrentSession> current = current_session.get();
    if (!current) return std::nullopt;
    return current->sid;
  };
  c.emit = [this](const std::string& name, const nlohmann::json& payload) {
    // Without a shell, before set_handle or after the shell has gone, the event is dropped.
    if (std::shared_ptr<platform::ShellApp> shell = handle()) shell->emit_all(name, payload.dump());
  };
  c.downloads_folder = [] { return service::downloads_folder(); };
  c.clock = ports.clock;
  c.pause = [this](std::chrono::milliseconds d) { ports.sleep(d); };
  // The host comes first because TranslateApp is built on a reference to it.
  translate_host_ = std::make_unique<AppTranslateHost>(*this);
  translate_ = std::make_unique<translate::TranslateApp>(*translate_host_);
}

App::~App() {
  // The background threads read App: they end before anything of it goes.
  threads.join();
  applink_server.set(nullptr);
  // Translation's threads read App: they end first.
  translate_.reset();
  // Cancelling first keeps the wait short; the wait is needed because the chat closures hold
  // `this`.
  chat->downloads.cancel_all();
  chat->downloads.wait_idle();
}

std::shared_ptr<platform::ShellApp> App::handle() const {
  MutexLock lock(handle_mu_);
  return handle_.lock();
}

void App::set_handle(const std::shared_ptr<platform::ShellApp>& app) {
  MutexLock lock(handle_mu_);
  // The flag is tested rather than handle_, so a shell that has gone is not replaced by a later
  // one.
  if (handle_set_) return;
  handle_set_ = true;
  handle_ = app;
}

Result<std::string, std::string> app_device_token(App& app) {
  std::optional<std::string> token =
      app.device_token.with([](const std::optional<DeviceTokenRecord>& r) -> std::optional<std::string> {
        if (!r) return std::nullopt;
        return r->t;
      });
  if (!token) return Unexpected(std::string(error_kind_text(ErrorKind::kSignedOut)));
  return std::move(*token);
}

Result<std::shared_ptr<session::Session>, std::string> app_session(App& app) {
  std::shared_ptr<session::Session> s = app.session.get();
  if (!s) return std::string(error_kind_text(ErrorKind::kNoSession));
  return s;
}

FailureText api_error_to_text(const service::ApiClient& client, service::ApiError error) {
  return service::api_error_display(error, client.service_host());
}

uint64_t now_unix_ms(const Clock& clock) { return unix_ms(clock.wall_now()); }

std::string random_hex_byte(Random& random) {
  uint8_t b = 0;
  random.fill(MutableByteSpan(&b, 1));
  return hex_encode(ByteSpan(&b, 1));
}

namespace {

// Only the part before the first dot counts, without trailing spaces and in any case: "nul.txt"
// and "Com1 .log" are reserved, "COM0" and "COM10" are not.
bool reserved_device_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

// Drops the prefix from a drive path of at most 260 characters without a device name in it:
// \\?\C:\a\b.txt becomes C:\a\b.txt. Others, such as \\?\UNC\host\share or \\?\C:\a\nul.txt, come
// back unchanged.
std::string path_simplify(std::string path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  if (!std::string_view(path).starts_with(kPrefix)) return path;
  const std::string_view rest = std::string_view(path).substr(kPrefix.size());
  const bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                     rest[2] == '\\';
  if (!drive || rest.size() >= 261) return path;
  size_t start = 3;
  // After a trailing separator start equals rest.size(): the part is empty, the search finds
  // nothing and the loop ends.
  while (start <= rest.size()) {
    const size_t end = rest.find_first_of("\\/", start);
    const std::string_view part = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && reserved_device_name(part)) return path;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(rest);
}

}  // namespace hv::shell
