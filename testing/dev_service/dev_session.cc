// hv-dev-session: one member of a local try-out. Runs the desktop program's
// start-up (app_main) on the program's own ports (desktop/app) with only
// these replaced: the loopback network environment of hv-dev-service (its
// state folder gives the ports, the test CA and the session id), a headless
// shell, no key state and the null audio back end: a voice-like signal on
// --tone HZ as the microphone (the voice path keeps speech, not pure tones),
// the output kept and written to "<member>.wav" in the state folder. The
// credentials are the user's Secret Service (scripts/run gives each member a
// throwaway gnome-keyring on its own session bus). A scripted page then signs
// in, joins the session, waits for the other member, turns its microphone on
// (a member joins muted) and, with --hear HZ, waits until its output carries
// that voice rather than its own; each step is printed. With --automation the
// WebKitGTK back end runs instead of the scripted page, with WebKit
// automation allowed, for WebKitWebDriver. Nothing of this reaches the
// shipped program.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "base/random.h"
#include "desktop/app/program_ports.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app_main.h"
#include "platform/audio/null_audio_host.h"
#include "platform/audio/sleep.h"
#include "platform/audio/wav_file.h"
#include "platform/keys/fake_key_state.h"
#include "platform/webview/headless_shell.h"
#include "testing/service/service_test_net.h"
#include "testing/speech_signal.h"
#include "testing/tone_power.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMic = "Tone In";
constexpr const char* kSpeakers = "WAV Out";
constexpr double kHeardPower = 1e-4;

struct Options {
  fs::path state;
  std::string member = "host";
  double tone_hz = 180.0;  // the voice's base
  double hear_hz = 0;      // the other member's; 0: this member listens for none
  // The WebKitGTK back end, driven by WebKitWebDriver, in place of the scripted page.
  bool automation = false;
};

using hv::testing::tone_power;

struct Page {
  std::shared_ptr<hv::platform::HeadlessShell> shell;
  std::shared_ptr<hv::platform::NullAudioHost> audio;
  Options options;
  std::string sid;
  // Set once app_main has returned, whether or not its loop ever ran.
  std::atomic<bool> program_ended{false};

  void say(const std::string& what) const {
    std::printf("[%s] %s\n", options.member.c_str(), what.c_str());
    std::fflush(stdout);
  }

  // The answer breaks when the loop ends before the command ran.
  hv::platform::CommandReply call(const std::string& command, const nlohmann::json& args) {
    try {
      return shell->invoke("main", command, args.dump()).get();
    } catch (const std::future_error&) {
      return hv::Unexpected(std::string("the program ended"));
    }
  }

  // The number of members in the newest "state" event.
  size_t members_seen() const {
    size_t n = 0;
    for (const auto& e : shell->events()) {
      if (e.event != "state") continue;
      auto v = nlohmann::json::parse(e.payload_json, nullptr, false);
      if (v.is_object() && v.contains("peers") && v["peers"].is_array()) n = v["peers"].size();
    }
    return n;
  }

  // The left channel of the output's last 0.2 s.
  std::vector<float> heard() const {
    hv::platform::NullStream* out = audio->stream_of(kSpeakers);
    if (!out) return {};
    const std::vector<float> samples = out->recorded();
    const size_t frames = samples.size() / 2, take = std::min<size_t>(frames, 9600);
    std::vector<float> left;
    for (size_t i = frames - take; i < frames; ++i) left.push_back(samples[2 * i]);
    return left;
  }
  // Whether the output carries the other member's voice, well above this one's.
  bool hears_other() const {
    const std::vector<float> left = heard();
    const double other = tone_power(left, options.hear_hz), own = tone_power(left, options.tone_hz);
    return left.size() == 9600 && other > kHeardPower && other > 20 * own;
  }

  // The script; 0 when it ran to its end.
  int run() {
    // app_main may return without ever starting the loop, which then never
    // reports its end: the wait stops once app_main has returned.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!shell->wait_ready(100ms)) {
      if (program_ended.load() || std::chrono::steady_clock::now() >= give_up) {
        say("the program did not start");
        return 1;
      }
    }
    say("started");
    const int code = steps();
    shell->request_close("main");
    return code;
  }

  int steps() {
    auto status = call("auth_status", nlohmann::json::object());
    if (!status.ok()) return stopped("auth_status", status.error());
    say("auth status: " + *status);
    auto started = call("signin_start", nlohmann::json::object());
    if (!started.ok()) return stopped("signin_start", started.error());
    say("sign-in started: " + *started);
    for (int i = 0;; ++i) {
      auto polled = call("signin_poll", nlohmann::json::object());
      if (!polled.ok()) return stopped("signin_poll", polled.error());
      auto v = nlohmann::json::parse(*polled, nullptr, false);
      if (v.is_object() && v.value("status", "") == "approved") break;
      if (i == 30) return failed("sign-in was not approved");
      hv::platform::thread_sleep(1s);
    }
    say("signed in");
    auto joined = call("join", {{"sid", sid}, {"title", "Local session"}});
    if (!joined.ok()) return stopped("join", joined.error());
    say("joined " + sid);
    for (int i = 0; members_seen() < 2; ++i) {
      if (i == 600) return failed("the other member never came");
      hv::platform::thread_sleep(100ms);
    }
    say("peers: 2 members");
    auto unmuted = call("set_muted", {{"muted", false}});
    if (!unmuted.ok()) return stopped("set_muted", unmuted.error());
    say("microphone on");
    const fs::path heard = options.state / "guest-heard-host";
    if (options.hear_hz > 0) {
      for (int i = 0; !hears_other(); ++i) {
        if (i == 300) return failed("no voice from the host");
        hv::platform::thread_sleep(100ms);
      }
      say("voice: the host is heard");
      (void)hv::write_file_atomic(heard, "yes\n");
    } else {
      for (int i = 0; !fs::exists(heard); ++i) {
        if (i == 600) return failed("the guest never heard this member");
        hv::platform::thread_sleep(100ms);
      }
      say("voice: the guest hears this member");
    }
    return 0;
  }

  int stopped(const std::string& command, const std::string& error) const {
    if (error == hv::bridge::not_found_text(command)) return failed("the command bridge does not answer `" + command + "`");
    return failed(command + " failed: " + error);
  }
  int failed(const std::string& why) const {
    say("FAILED: " + why);
    return 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--automation") {
      options.automation = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--state") options.state = argv[i + 1];
    if (a == "--member") options.member = argv[i + 1];
    if (a == "--tone") options.tone_hz = std::atof(argv[i + 1]);
    if (a == "--hear") options.hear_hz = std::atof(argv[i + 1]);
    ++i;
  }
  auto info_text = hv::read_file(options.state / "service.json", 4096);
  auto ca = hv::read_file(options.state / "ca.pem", 64 * 1024);
  auto info = nlohmann::json::parse(info_text.value_or(""), nullptr, false);
  if (!info_text || !ca || !info.is_object()) {
    std::fprintf(stderr,
                 "usage: hv-dev-session --state DIR --member NAME [--tone HZ] [--hear HZ] [--automation] (DIR from "
                 "hv-dev-service --state)\n");
    return 2;
  }

  Page page;
  page.options = options;
  page.sid = info.value("sid", "");
  page.shell = std::make_shared<hv::platform::HeadlessShell>(hv::platform::HeadlessOptions{.close_main_on_signal = true});
  page.audio = std::make_shared<hv::platform::NullAudioHost>(hv::platform::NullAudioHost::Pacing::kRealTime);
  hv::platform::NullDeviceSpec mic =
      hv::platform::null_device(kMic, hv::platform::AudioDirection::kInput, {48000, 1, hv::platform::SampleFormat::kF32});
  const double hz = options.tone_hz;
  mic.generator = [hz](uint64_t frame, uint16_t) { return hv::testing::speech_sample(frame, static_cast<float>(hz)); };
  page.audio->add_device(std::move(mic));
  page.audio->add_device(
      hv::platform::null_device(kSpeakers, hv::platform::AudioDirection::kOutput, {48000, 2, hv::platform::SampleFormat::kF32}));
  hv::platform::FakeKeys keys;

  // The program's own ports; only the loopback network, the null audio back
  // end, the key state and the shell (headless, or WebKitGTK open to WebKit
  // automation) differ.
  hv::shell::AppPorts bundle = hv::app::program_ports();
  bundle.audio = page.audio;
  bundle.keys = keys.source();
  bundle.net = hv::testing::service_test_net(info.value("domain", "hv.test"), info.value("service_port", uint16_t(0)),
                                             info.value("relay_port", uint16_t(0)), *ca);

  if (options.automation) {
    // Only this test flavour lets WebKit automation drive the windows.
    bundle.load_shell = hv::app::program_shell_loader(/*webkit_automation=*/true);
    const int code = hv::shell::app_main({"hv-dev-session"}, std::move(bundle));
    std::fflush(nullptr);
    std::_Exit(code);
  }

  bundle.shell = page.shell;
  bundle.load_shell = {};
  int script_code = 1;
  std::thread script([&] { script_code = page.run(); });
  const int code = hv::shell::app_main({"hv-dev-session"}, std::move(bundle));
  page.program_ended.store(true);
  script.join();
  if (hv::platform::NullStream* out = page.audio->stream_of(kSpeakers)) {
    const fs::path wav = options.state / (options.member + ".wav");
    (void)hv::platform::wav_write(wav.string(), 48000, 2, out->recorded());
  }
  std::fflush(nullptr);
  std::_Exit(code != 0 ? code : script_code);
}
