// BridgeFixture: the command bridge as the pages meet it. An App whose
// service client talks to the service double (a temporary data folder as
// "APPDATA" and "HOME", an in-memory credential store, fake keys, a session
// run time that the test drives on a fake clock), a
// headless shell with the program's five windows running its main-thread
// loop on a thread of its own (events recorded), and a dispatcher holding
// the ten commands the dispatcher answers itself. Tests add entries with
// dispatcher() before they call them. An "xdg-open" stand-in first on PATH
// records the arguments of every start.
//
// Threads: the test's thread calls; commands run on the shell's loop thread.
// It sets "APPDATA", "HOME" and "PATH" for the process: two fixtures at once
// (two programs in one test) share the second one's folder and stand-in,
// and must end in the reverse order of their start.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "platform/webview/headless_shell.h"
#include "testing/notifier.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/session/manual_session_runtime.h"
#include "testing/temp_dir.h"

namespace hv::testing {

inline constexpr const char* kBridgeTestDomain = "hv.test";

// A command's answer as one text: its JSON, or "error: " and the failure.
inline std::string answer_text(const platform::CommandReply& r) { return r.ok() ? *r : "error: " + r.error(); }

class BridgeFixture {
 public:
  // `adjust` may change App's parts (ports, settings) before App is made.
  explicit BridgeFixture(std::function<void(shell::AppParts&)> adjust = {});
  // The same with the service double's certificate from `ca`, which outlives
  // the fixture (so that relays of the test trust the same CA).
  BridgeFixture(std::function<void(shell::AppParts&)> adjust, const TestCa& ca);
  ~BridgeFixture();
  BridgeFixture(const BridgeFixture&) = delete;
  BridgeFixture& operator=(const BridgeFixture&) = delete;

  // Calls `name` from the page of `window` with a JSON payload; the answer's
  // JSON text, or the failure text.
  platform::CommandReply invoke(std::string_view window, std::string_view name, std::string_view payload = "{}");
  // Calls `name` from "main" with raw bytes and headers.
  platform::CommandReply invoke_raw(std::string_view name, std::vector<uint8_t> bytes,
                                    std::map<std::string, std::string, std::less<>> headers = {});
  // A whole call (another origin, for instance).
  platform::CommandReply invoke_call(platform::CommandCall call);

  bridge::Dispatcher& dispatcher() { return *dispatcher_; }
  shell::App& app() { return *app_; }
  const std::shared_ptr<shell::App>& app_ptr() { return app_; }
  ServiceDouble& service() { return service_; }
  platform::MemoryCredentialStore& credentials() { return *store_; }
  platform::HeadlessShell& shell() { return *shell_; }
  // App's session run time: its timers run when the test advances it.
  // Only while `adjust` left the fixture's own manual run time in place.
  ManualSessionRuntime& runtime() { return *runtime_; }
  const std::filesystem::path& data_root() const { return root_.path(); }

  // Signs in as the service double's account: the record in App's slot and
  // in the credential store.
  void sign_in(std::string token = "device-token-1");

  // The exit code the shell's loop ended with, once it asked to end (as the
  // shell's exit path does), waiting at most `timeout`; none until then.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // The argument lists the "xdg-open" stand-in was started with, in order.
  std::vector<std::vector<std::string>> opened() const;
  // Waits until it was started `count` times in all.
  bool wait_opened(size_t count);

 private:
  BridgeFixture(std::function<void(shell::AppParts&)> adjust, std::unique_ptr<TestCa> own_ca, const TestCa* ca);
  void read_opener_pipe();

  TempDir root_;
  std::optional<std::string> old_appdata_, old_home_, old_path_;
  std::unique_ptr<TestCa> own_ca_;
  const TestCa& ca_;
  ServiceDouble service_;
  std::shared_ptr<platform::MemoryCredentialStore> store_;
  std::shared_ptr<bridge::Dispatcher> dispatcher_;
  ManualSessionRuntime* runtime_ = nullptr;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<platform::HeadlessShell> shell_;
  std::shared_ptr<platform::ShellApp> shell_app_;
  std::thread loop_;
  std::mutex exit_mu_;
  std::optional<int> exit_code_;
  Notifier exited_;
  int pipe_fd_ = -1;
  std::thread pipe_reader_;
  mutable std::mutex opened_mu_;
  std::vector<std::vector<std::string>> opened_;
  Notifier opened_changed_;
};

}  // namespace hv::testing
