// hv-dev-service: the local stand-in of the outside service for trying the
// programs on one machine. Starts the service double and the relay double (in
// room mode: the first member is welcomed as host, the member list goes to
// every member on each join and leave) on loopback with a test CA made at
// start, and prints their addresses and the CA. With --state DIR it also
// writes "service.json" (domain, ports, a session id) and "ca.pem" there for
// hv-dev-session, and runs until it is interrupted; without, until standard
// input closes or it is interrupted. With --e2e the session is end to end:
// the service signs tickets for the device keys registered with it and the
// session's statements with a test key, which it prints (in the form of the
// build setting HV_E2E_SERVICE_KEYS), and the relay passes the room's control.
// With --plugin the relay speaks the plug-in's protocol instead of room mode
// (a member hosts when it asks and the role is free) and prints each control
// message a member sends it but its pings, "relay <- MEMBER TEXT" a line.
// With --inbox FILE the inbox answers that file's JSON, and every invite
// sent or answered prints as "service <- METHOD TARGET BODY". With --door FILE
// the service has the Open Door routes of that file's script (see
// testing/service/door_routes.h: the profile, the knock that comes to the
// first door opened, the session accepting it answers, its receipt), and
// every Open Door request prints the same way.
// With --print-files every request of the chat's files prints the same way (an
// upload's chunks with their length, "8388608 bytes", in place of the body).
// With --accounts each sign-in is a new account (Ada, then Bo, then six
// more), and the relay names the members by their accounts' uids; with --e2e
// too, every one of those accounts' devices may join. With --pending-polls N
// a pairing is approved at its poll N + 1 (by default at the third).
// In room mode the relay's QUIC side listens beside it, and session tokens
// name it as the QUIC media address ("quic1.<domain>:443", UDP port
// "quic_port" of service.json), so media and picture parity take the QUIC
// path as on the real service. With --control PATH the relay's faults are
// driven through a Unix socket there (fault_command.h lists the commands).
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/encoding.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/random.h"
#include "testing/e2e/net/e2e_relay_side.h"
#include "testing/dev_service/fault_control.h"
#include "testing/e2e/net/e2e_service.h"
#include "testing/relay/quic/quic_relay_double.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/service/door_routes.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"

namespace {

std::atomic<bool> g_stop{false};  // lock-free: set by the signal handler and the input thread
static_assert(std::atomic<bool>::is_always_lock_free);
void on_signal(int) { g_stop = true; }

std::string new_session_id() {
  uint8_t bytes[16];
  hv::SystemRandom::instance().fill(bytes);
  return hv::base64url_encode(bytes);
}

// Prints the control messages the relay took since the last call; `printed`
// counts those of each connection.
void print_control_texts(const hv::testing::RelayDouble& relay, std::vector<size_t>& printed) {
  printed.resize(relay.connection_count(), 0);
  for (size_t conn = 0; conn < printed.size(); ++conn) {
    const std::vector<std::string> texts = relay.texts(conn);
    for (; printed[conn] < texts.size(); ++printed[conn]) {
      const std::string& text = texts[printed[conn]];
      if (text.find(R"("t":"ping")") != std::string::npos) continue;
      std::printf("relay <- %u %s\n", unsigned(101 + conn), text.c_str());
    }
  }
  std::fflush(stdout);
}

// A thread told to stop and joined when main returns, whichever way.
struct StoppedOnExit {
  std::thread thread;
  ~StoppedOnExit() {
    g_stop = true;
    if (thread.joinable()) thread.join();
  }
};

// Prints the requests the service took since the last call that `wanted`
// picks: the body as it came, or for bytes its length.
void print_requests(const hv::testing::ServiceDouble& service, size_t& printed,
                    const std::function<bool(const std::string& target)>& wanted) {
  const std::vector<hv::testing::HttpExchange> log = service.requests();
  for (; printed < log.size(); ++printed) {
    const hv::testing::HttpExchange& ex = log[printed];
    if (!wanted(ex.target)) continue;
    const auto type = ex.headers.find("content-type");
    const auto length = ex.headers.find("content-length");
    const bool bytes = type != ex.headers.end() && type->second == "application/octet-stream";
    const std::string body = bytes && length != ex.headers.end() ? length->second + " bytes" : ex.body;
    std::printf("service <- %s %s %s\n", ex.method.c_str(), ex.target.c_str(), body.c_str());
  }
  std::fflush(stdout);
}

// The chat's file requests: starting an upload, its chunks, downloads and removals.
bool chat_file_target(const std::string& target) {
  return target.starts_with("/session/api/files/") ||
         (target.starts_with("/session/api/sessions/") && target.ends_with("/files"));
}

// Runs until a signal, printing the relay's control messages as they come.
void print_until_stopped(const hv::testing::RelayDouble& relay) {
  std::vector<size_t> printed;
  while (!g_stop) {
    (void)relay.wait_until([&] { return g_stop.load(); }, std::chrono::milliseconds(100));
    print_control_texts(relay, printed);
  }
}

// A number of polls, 0 to 1000; nothing for any other text.
std::optional<int> poll_count(std::string_view text) {
  int n = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0 || n > 1000) return std::nullopt;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM go to the main thread alone: every thread the doubles
  // start inherits them blocked, and the main thread takes them where it
  // waits. Taken on another thread, a stop would never wake the main one.
  sigset_t stop_signals, open_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &open_mask);
  std::string domain = "hv.test";
  std::filesystem::path state;
  bool e2e = false;
  bool plugin = false;
  std::filesystem::path inbox;
  std::filesystem::path door;
  bool print_files = false;
  bool accounts = false;
  std::optional<int> pending_polls;
  std::filesystem::path control;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--e2e") {
      e2e = true;
    } else if (a == "--plugin") {
      plugin = true;
    } else if (a == "--state" && i + 1 < argc) {
      state = argv[++i];
    } else if (a == "--accounts") {
      accounts = true;
    } else if (a == "--print-files") {
      print_files = true;
    } else if (a == "--inbox" && i + 1 < argc) {
      inbox = argv[++i];
    } else if (a == "--door" && i + 1 < argc) {
      door = argv[++i];
    } else if (a == "--control" && i + 1 < argc) {
      control = argv[++i];
    } else if (a == "--pending-polls" && i + 1 < argc && (pending_polls = poll_count(argv[i + 1]))) {
      ++i;
    } else if (!a.empty() && a[0] != '-') {
      domain = a;
    } else {
      std::fprintf(stderr, "usage: hv-dev-service [--state DIR] [--e2e | --plugin] [--inbox FILE] [--door FILE] [--print-files] [--accounts] [--pending-polls N] [--control PATH] [domain]\n");
      return 2;
    }
  }
  if (e2e && plugin) {
    std::fprintf(stderr, "hv-dev-service: --e2e is a room mode, --plugin is not\n");
    return 2;
  }
  hv::testing::TestCa ca;
  hv::testing::ServiceDouble service(ca, domain);
  // Join tokens carry their claims, as the service's do: the plug-in takes no other.
  service.claims_tokens = true;
  service.account_per_sign_in = accounts;
  // Enough accounts for a soak's members; the first two are those the
  // browser runs name.
  service.accounts = {{"Ada", "ada", 1}, {"Bo", "bo", 7},   {"Cy", "cy", 8},   {"Di", "di", 9},
                      {"Ed", "ed", 10},  {"Flo", "flo", 11}, {"Gil", "gil", 12}, {"Hu", "hu", 13}};
  if (pending_polls) service.pending_polls = *pending_polls;
  const std::string sid = new_session_id();
  std::optional<hv::testing::E2eServiceDouble> e2e_service;
  hv::testing::RelayDoubleOptions options;
  options.cert_hosts = {"relay1." + domain, "*." + domain};
  if (plugin) {
    options.plugin = hv::testing::PluginRelayScript{};
  } else {
    options.room = true;
    options.room_token_uids = accounts;
  }
  if (e2e) {
    e2e_service.emplace(service, sid);
    // The lobby lists the session served end to end beside the plain one.
    service.list_also([sid] {
      return std::optional<std::string>(nlohmann::json{{"sid", sid},
                                                       {"title", "Encrypted jam"},
                                                       {"role", "member"},
                                                       {"owner", {{"name", "Ada"}, {"handle", "ada"}}},
                                                       {"members", 1},
                                                       {"live", true},
                                                       {"ended", false}}
                                            .dump());
    });
    if (accounts) {
      // The device token of the Nth sign-in (see ServiceDouble::account_per_sign_in).
      for (size_t n = 0; n < service.accounts.size(); ++n)
        e2e_service->add_member("device-token-" + std::to_string(n + 1), service.accounts[n].uid);
    } else {
      e2e_service->add_member(service.device_token, 1);
    }
    options.e2e = std::make_shared<hv::testing::E2eRelaySide>();
  }
  // Media is only counted: a try-out may run for hours.
  options.keep_binaries = false;
  hv::testing::RelayDouble relay(ca, options);
  // The QUIC side names a datagram's sender as the WebSocket side does: by
  // the member of the connection with the same client id. Its reports tell
  // each member what of its uplink it lost, so that a member whose datagrams
  // it drops takes its media back to the WebSocket. A member without a QUIC
  // path gets the others' datagrams over its WebSocket, as from a relay.
  std::optional<hv::testing::QuicRelayDouble> quic;
  if (!plugin) {
    quic.emplace(ca, hv::testing::QuicRelayDoubleOptions{
                         .cert_hosts = options.cert_hosts,
                         .member_id = [&relay](const std::string& cid) { return relay.member_of_cid(cid); },
                         .keep_datagrams = false,
                         .measure_uplink = true,
                         .to_websocket =
                             [&relay](const hv::Bytes& datagram, uint32_t from, std::vector<uint32_t> on_quic) {
                               relay.send_media_except(from, std::move(on_quic), datagram);
                             }});
    service.relay_quic = std::string(hv::testing::kTestQuicLabel) + "." + domain + ":443";
  }
  std::optional<hv::testing::FaultControl> faults;
  std::optional<hv::testing::ControlSocket> control_socket;
  if (!control.empty()) {
    faults.emplace(relay, quic ? &*quic : nullptr);
    control_socket.emplace(control, *faults);
    if (!control_socket->ok()) {
      std::fprintf(stderr, "hv-dev-service: cannot listen at %s\n", control.c_str());
      return 1;
    }
  }
  std::optional<hv::testing::DoorRoutes> door_routes;
  StoppedOnExit request_printer;  // ends before the service and the door routes it reads
  if (!inbox.empty()) {
    auto body = hv::read_file(inbox, 1 << 20);
    if (!body.ok()) {
      std::fprintf(stderr, "hv-dev-service: cannot read %s: %s\n", inbox.c_str(), body.error().c_str());
      return 2;
    }
    service.reply("GET", "/session/api/inbox", {200, *body});
  }
  if (!door.empty()) {
    auto text = hv::read_file(door, 1 << 20);
    if (!text.ok()) {
      std::fprintf(stderr, "hv-dev-service: cannot read %s: %s\n", door.c_str(), text.error().c_str());
      return 2;
    }
    auto script = hv::testing::door_script_parse(*text);
    if (!script) {
      std::fprintf(stderr, "hv-dev-service: %s: %s\n", door.c_str(), script.error().c_str());
      return 2;
    }
    door_routes.emplace(service, std::move(*script));
  }
  if (!inbox.empty() || door_routes || print_files) {
    const bool invites = !inbox.empty();
    const std::function<bool(const std::string&)> wanted = [invites, print_files, &door_routes](const std::string& target) {
      return (invites && target.find("/invite") != std::string::npos) || (door_routes && door_routes->concerns(target)) ||
             (print_files && chat_file_target(target));
    };
    // Printed from a thread of its own, whichever way the service waits below.
    request_printer.thread = std::thread([&service, wanted] {
      size_t printed = 0;
      while (!g_stop) {
        print_requests(service, printed, wanted);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // Without SA_RESTART, so that a read of standard input ends with the stop.
  struct sigaction stop_action {};
  stop_action.sa_handler = on_signal;
  sigemptyset(&stop_action.sa_mask);
  sigaction(SIGINT, &stop_action, nullptr);
  sigaction(SIGTERM, &stop_action, nullptr);
  std::printf("service https://%s -> 127.0.0.1:%u\n", domain.c_str(), unsigned(service.port()));
  std::printf("relay   wss://relay1.%s/session/ws -> 127.0.0.1:%u (%s)\n", domain.c_str(), unsigned(relay.port()),
              plugin ? "plug-in protocol" : "room mode");
  if (quic) std::printf("quic    %s -> 127.0.0.1:%u (udp)\n", service.relay_quic.c_str(), unsigned(quic->port()));
  if (control_socket) std::printf("control %s\n", control.c_str());
  std::printf("session %s\n", sid.c_str());
  if (e2e_service) std::printf("e2e key %s (end to end; the key that verifies tickets and statements)\n", e2e_service->public_key_hex().c_str());
  if (!state.empty()) {
    std::filesystem::create_directories(state);
    nlohmann::json info = {{"domain", domain},
                           {"service_port", service.port()},
                           {"relay_port", relay.port()},
                           {"sid", sid}};
    if (quic) info["quic_port"] = quic->port();
    if (e2e_service) info["e2e_key"] = e2e_service->public_key_hex();
    if (!hv::write_file_atomic(state / "ca.pem", ca.ca_pem()).ok() ||
        !hv::write_file_atomic(state / "service.json", hv::json_compact(info)).ok()) {
      std::fprintf(stderr, "hv-dev-service: cannot write to %s\n", state.c_str());
      return 1;
    }
    std::printf("state   %s\n", state.c_str());
    std::fflush(stdout);
    if (plugin) {
      pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);
      print_until_stopped(relay);
      return 0;
    }
    while (!g_stop) sigsuspend(&open_mask);  // no signal is lost between the check and the wait
    return 0;
  }
  std::printf("test CA (trust it only for this service):\n%s", ca.ca_pem().c_str());
  std::printf("press Ctrl-D or Ctrl-C to stop\n");
  std::fflush(stdout);
  std::string line;
  if (plugin) {
    // Standard input is watched on a thread of its own, so that the messages
    // print as they come; it looks every 100 ms whether a signal stopped us.
    std::jthread input([] {
      char ignored[256];
      while (!g_stop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
      }
      g_stop = true;
    });
    pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);
    print_until_stopped(relay);
    return 0;
  }
  pthread_sigmask(SIG_SETMASK, &open_mask, nullptr);
  while (!g_stop && std::getline(std::cin, line)) {
  }
  return 0;
}
