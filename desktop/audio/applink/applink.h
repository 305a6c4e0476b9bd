// The app link: the desktop program's loopback service for the DAW plug-in.
// One TCP listener on 127.0.0.1 ("hv-applink") and "applink.json" with its
// port and secret; each connection ("hv-applink-conn", at most 8 at a time
// for each user that owns a connecting socket)
// carries one request line and one reply line: "state", "sessions",
// "token" and "transport" need the secret; "e2e_watch" hands its connection
// to the watch link, which proves the secret itself and counts its own.
// Every request's "client" object is kept as the last plug-in report.
//
// What the server needs of the program (account, session, service calls,
// the session's transport and end-to-end link) comes through AppLinkHost,
// called on the connection threads. The secret never reaches a log. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/json_reader.h"
#include "base/random.h"
#include "base/result.h"
#include "desktop/audio/applink/src/applink_file.h"
#include "desktop/e2e/watch/watch_hub.h"
#include "desktop/service/calls/api_error.h"
#include "desktop/service/calls/join_info.h"

namespace hv::applink {

inline constexpr const char* kAppVersion = "0.4.12";
inline constexpr size_t kMaxRequestLen = 4096;
inline constexpr int kMaxConnections = 8;
inline constexpr std::chrono::milliseconds kRequestTimeout{2000};

// The host the plug-in runs in, as its last authorised request told.
struct PluginReport {
  std::string daw;   // at most 40 characters, control characters skipped
  std::string mode;  // "send", "receive" or empty
  std::string ver;   // at most 16 characters
  Clock::TimePoint seen{};
  bool operator==(const PluginReport&) const = default;
};

// The host's DAW transport as the plug-in reported it.
struct AppLinkTransport {
  double bpm = 0;
  double ppq = 0;
  uint32_t num = 4;
  uint32_t den = 4;
  bool playing = false;
  bool loop = false;
  bool operator==(const AppLinkTransport&) const = default;
};

struct AppLinkSignIn {
  std::string device_token;  // a secret
  std::string user_name;
  bool operator==(const AppLinkSignIn&) const = default;
};

struct AppLinkSession {
  std::string sid;
  std::string title;
  bool operator==(const AppLinkSession&) const = default;
};

// What the app link reads of the program. [any]: called on connection threads.
class AppLinkHost {
 public:
  virtual ~AppLinkHost() = default;
  // The stored device token and the user name kept with it; none when signed out.
  virtual std::optional<AppLinkSignIn> sign_in() = 0;
  virtual std::optional<AppLinkSession> current_session() = 0;
  // {"user": ..., "sessions": [...]} of the account, as the interface writes them.
  virtual Result<nlohmann::json, service::ApiError> sessions_list(const std::string& device_token) = 0;
  virtual Result<service::JoinInfo, service::ApiError> session_token(const std::string& device_token,
                                                                     std::string_view sid) = 0;
  // Whether the program is in a session and this member is its host.
  virtual bool i_am_host() = 0;
  // Keeps the transport, tells the program mix whether the DAW plays and sends it to the room.
  virtual void send_transport(const AppLinkTransport& transport) = 0;
  // The current session's end-to-end link; none outside a session or without encryption.
  virtual std::shared_ptr<e2e::WatchHub> watch_hub() = 0;
};

// The process-wide plug-in report.
void applink_record_client(const JsonValue& client, Clock::TimePoint now);
// {"seen_ms": ms since the report, "daw", "mode", "ver"}, or {"seen_ms": null}.
nlohmann::json applink_plugin_status(Clock::TimePoint now);
nlohmann::json applink_plugin_status();
std::optional<PluginReport> applink_plugin_report();
void applink_plugin_report_reset();  // tests

// The reply "status" for a failed service call.
int applink_mapped_status(const service::ApiError& error);

// "transport": hands the values on when they are in range and this member hosts.
void applink_transport(AppLinkHost& host, const JsonValue& request);

// The reply object of "state", "sessions", "token" or any other op.
nlohmann::json applink_client_session(AppLinkHost& host, std::string_view op, std::string_view sid, bool e2e);

// The reply line of a reply object: compact, keys sorted, with "\n".
std::string applink_reply_line(const nlohmann::json& reply);

struct AppLinkOptions {
  std::filesystem::path data_dir;  // app_data_dir() when empty
  Clock* clock = nullptr;          // the system clock when none
  Random* random = nullptr;        // the system's secure source when none
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  // Called after the connection count changed (tests wait on it). [any]
  std::function<void()> count_changed;
};

// The running listener. Stopping it (or dropping it) closes the listener,
// ends the accept loop, shuts the open connections down and waits for their
// threads.
class AppLinkServer {
 public:
  struct Shared;
  AppLinkServer(std::shared_ptr<Shared> shared, int listen_fd, std::thread thread);
  ~AppLinkServer();
  AppLinkServer(const AppLinkServer&) = delete;
  AppLinkServer& operator=(const AppLinkServer&) = delete;

  uint16_t port() const { return port_; }
  // Connections being served now, watch connections not counted.
  int connections() const;
  void stop();

 private:
  std::shared_ptr<Shared> shared_;
  int listen_fd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Opens the listener, writes the link file and starts "hv-applink". Fails
// (logged as a warning, nothing left open) with "cannot listen: ..." or
// "cannot write the link file: ...".
Result<std::unique_ptr<AppLinkServer>, std::string> applink_start(std::shared_ptr<AppLinkHost> host,
                                                                  AppLinkOptions options = {});

// What one request line gets: closed without a reply (bad line, wrong
// secret), handed to the watch link with its parsed request, or the reply
// line. Records the client of an authorised request with `now`.
struct AppLinkAnswer {
  enum class Kind { kClose, kWatch, kReply };
  Kind kind = Kind::kClose;
  std::string reply;
  JsonValue request;  // kWatch
};
AppLinkAnswer applink_answer(AppLinkHost& host, std::string_view secret, std::string_view line, Clock::TimePoint now);

// Reads and answers one request on `fd` (owned, closed before returning),
// accepted at `accepted`. The connection holds a place: `count(-1)` gives it
// back while the watch link has the connection, `count(1)` takes it again.
void applink_handle_request(AppLinkHost& host, std::string_view secret, int fd, const std::function<void(int)>& count,
                            Clock& clock, Clock::TimePoint accepted, std::chrono::milliseconds request_timeout);

}  // namespace hv::applink
