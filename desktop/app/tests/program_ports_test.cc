// The program's ports: every port the App's tests give it is set in the
// program's own ports, and each reaches the App that app_main builds.
// Speech among them: ports without it start a program whose dubbed speech
// has no voice while every test with a synthesizer passes. And the program
// as main() assembles it starts and quits again and again in one process.
//
// The checks run in a child of this binary on a private X server, with no
// session bus, sound server or data folder of the user's to reach.
#include "desktop/app/program_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell/app.h"
#include "desktop/shell/app_main.h"
#include "platform/webview/headless_shell.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/relay/relay_test_net.h"
#include "testing/temp_dir.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

// Runs the child tests `filter` of this binary on a private X server.
testing::ChildEnd run_on_private_display(const std::string& filter) {
  testing::XvfbServer xvfb;
  if (!xvfb.ok()) return {.exit_code = -1, .output = "Xvfb: " + xvfb.error()};
  testing::TempDir dir;
  for (const char* sub : {"home", "data", "config", "run"}) std::filesystem::create_directories(dir.path() / sub);
  std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
  return testing::run_child(
      testing::self_test_argv(filter),
      {{"HOME", (dir.path() / "home").string()},
       {"XDG_DATA_HOME", (dir.path() / "data").string()},
       {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
       {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
       {"APPDATA", std::nullopt},
       {"LOCALAPPDATA", std::nullopt},
       {"DISPLAY", xvfb.display()},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
       {"PULSE_SERVER", "unix:" + (dir.path() / "no-pulse").string()}});
}

TEST(ProgramPortsTest, EveryPortIsSetAndReachesTheApp) {
  HV_REQUIRE_TOOLS("Xvfb");
  const testing::ChildEnd end = run_on_private_display("DISABLED_ProgramPortsChild.EveryPortIsSetAndReachesTheApp");
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

// A hundred starts and quits of the program's own ports in one process: each
// run's threads are joined before app_main returns and nothing of one run
// reaches the next, so the child ends with no sanitizer report (a leak
// included: the child's exit code says so) and its last run as quick as its
// first.
TEST(ProgramPortsTest, StartsAndQuitsAHundredTimesInOneProcess) {
  HV_REQUIRE_TOOLS("Xvfb");
  const testing::ChildEnd end = run_on_private_display("DISABLED_ProgramPortsChild.StartsAndQuitsAHundredTimes");
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"})
    EXPECT_EQ(end.output.find(report), std::string::npos) << report << " in\n" << end.output;
  const size_t at = end.output.find("cycle ms:");
  EXPECT_NE(at, std::string::npos) << end.output;
  if (at != std::string::npos) std::cout << end.output.substr(at, end.output.find('\n', at) - at) << "\n";
}

// Which of the ports the App's tests give it are set: the same names in the
// bundle and in the App (the program's path only in the App: app_main fills it
// in). The tests' clocks, sleeps, random source, network probe, update
// sources, pack key and clip buffer are left out: the program keeps the
// App's own for those.
template <typename Ports>
nlohmann::json ports_set(const Ports& p) {
  return {{"credentials", p.credentials != nullptr},
          {"audio", p.audio != nullptr},
          {"keys", static_cast<bool>(p.keys)},
          {"injectors", static_cast<bool>(p.injectors)},
          {"capture", p.capture != nullptr},
          {"pointer", static_cast<bool>(p.pointer)},
          {"sound", p.sound != nullptr},
          {"speech", p.speech != nullptr},
          {"state_reactions", !p.state_reactions.empty()},
          {"state_callbacks", static_cast<bool>(p.state_callbacks)},
          {"frame_sinks", static_cast<bool>(p.frame_sinks)}};
}

void expect_all_set(const nlohmann::json& set) {
  for (const auto& [port, is_set] : set.items()) EXPECT_TRUE(is_set.get<bool>()) << port;
}

TEST(DISABLED_ProgramPortsChild, EveryPortIsSetAndReachesTheApp) {
  shell::AppPorts bundle = program_ports();
  // The shell comes from its loader once the runtime check has found WebKitGTK.
  EXPECT_EQ(bundle.shell, nullptr);
  nlohmann::json in_bundle = ports_set(bundle);
  in_bundle["load_shell"] = static_cast<bool>(bundle.load_shell);
  in_bundle["commands"] = static_cast<bool>(bundle.commands);
  in_bundle["session_list_body"] = static_cast<bool>(bundle.session_list_body);
  expect_all_set(in_bundle);
  EXPECT_EQ(bundle.net.service_domain, relay::shipped_net_environment().service_domain);
  EXPECT_EQ(bundle.net.map_target, nullptr);
  ASSERT_TRUE(bundle.pointer && bundle.keys);
  EXPECT_TRUE(bundle.pointer().has_value()) << "no pointer on the private display";
  EXPECT_NE(bundle.keys(), nullptr);

  // The same bundle started as the program starts it, but on the headless
  // shell and the relay doubles' network; a "ports" command reads what the
  // App holds, every other command goes to the program's own bridge.
  const std::shared_ptr<platform::CredentialStore> credentials = bundle.credentials;
  const std::shared_ptr<platform::AudioHost> audio = bundle.audio;
  const std::shared_ptr<platform::SoundCaptureBackend> sound = bundle.sound;
  const std::shared_ptr<video::SpeechSynth> speech = bundle.speech;
  const std::shared_ptr<const video::CaptureEnvironment> capture = bundle.capture;
  auto shell = std::make_shared<platform::HeadlessShell>();
  bundle.shell = shell;
  bundle.load_shell = {};
  bundle.net = testing::relay_test_net(1, "");
  std::atomic<bool> door{false};
  shell::QuitFlags flags{.door_open = &door};
  bundle.quit_flags = &flags;
  bundle.commands = [program = std::move(bundle.commands), credentials, audio, sound, speech, capture](
                        platform::ShellApp& app, platform::CommandCall call, platform::CommandResponder reply) {
    auto state = app.state<shell::App>();
    if (call.command != "ports" || !state) return program(app, std::move(call), std::move(reply));
    const shell::AppPorts& p = state->ports;
    nlohmann::json answer = ports_set(p);
    answer["program"] = !p.program.empty();
    answer["the bundle's"] = p.credentials == credentials && p.audio == audio && p.sound == sound &&
                             p.speech == speech && p.capture == capture;
    answer["english voice"] = p.speech && p.speech->tts_voice_available("en");
    answer["russian voice"] = p.speech && p.speech->tts_voice_available("ru");
    reply(answer.dump());
  };
  int code = -1;
  std::thread main([&] { code = shell::app_main({"HalvernSession"}, std::move(bundle)); });
  const bool ready = shell->wait_ready(60s);
  platform::CommandReply answer = Unexpected(std::string("the program did not start"));
  if (ready) answer = shell->invoke("main", "ports", "{}").get();
  shell->request_close("main");
  main.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(answer) << answer.error();
  const nlohmann::json held = nlohmann::json::parse(*answer);
  expect_all_set(held);
}

size_t threads_of_this_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(DISABLED_ProgramPortsChild, StartsAndQuitsAHundredTimes) {
  constexpr int kCycles = 100;
  std::vector<double> cycle_ms;
  size_t threads_after_first = 0;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    const auto t0 = std::chrono::steady_clock::now();
    shell::AppPorts ports = program_ports();
    auto shell = std::make_shared<platform::HeadlessShell>();
    ports.shell = shell;
    ports.load_shell = {};
    ports.net = testing::relay_test_net(1, "");
    // Each run quits once: its own flags, as a second process would have.
    std::atomic<bool> door{false};
    shell::QuitFlags flags{.door_open = &door, .leave_wait = std::chrono::milliseconds(0)};
    ports.quit_flags = &flags;
    int code = -1;
    std::thread main([&] { code = shell::app_main({"HalvernSession"}, std::move(ports)); });
    const bool ready = shell->wait_ready(60s);
    shell->request_close("main");
    main.join();
    ASSERT_TRUE(ready);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(flags.quitting.load());
    cycle_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The first run leaves the libraries' own threads (sound server, key
    // ring); none may be left by a run after it.
    if (i == 0) threads_after_first = threads_of_this_process();
  }
  EXPECT_LE(threads_of_this_process(), threads_after_first) << "threads left running by a run";
  std::vector<double> sorted = cycle_ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("cycle ms: first %.0f, median %.0f, slowest %.0f, last %.0f\n", cycle_ms.front(), sorted[kCycles / 2],
              sorted.back(), cycle_ms.back());
}

}  // namespace
}  // namespace hv::app
