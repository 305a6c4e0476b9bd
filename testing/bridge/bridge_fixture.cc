#include "testing/bridge/bridge_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/check.h"
#include "base/env.h"
#include "desktop/bridge/dispatcher_commands.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/records/settings.h"
#include "platform/keys/fake_key_state.h"
#include "testing/service/service_test_net.h"

namespace hv::testing {
namespace {

// The destructor writes these same bytes plus a newline, so change both together. The leading
// control character keeps the line apart from ordinary opener arguments.
constexpr const char* kQuitLine = "\x04quit";

// A variable that was not set before is removed again, not left empty.
void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Empty fields are kept: "a\t\tb" gives three parts, and an empty line gives one empty part.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

BridgeFixture::BridgeFixture(std::function<void(shell::AppParts&)> adjust)
    : BridgeFixture(std::move(adjust), std::make_unique<TestCa>(), nullptr) {}

BridgeFixture::BridgeFixture(std::function<void(shell::AppParts&)> adjust, const TestCa& ca)
    : BridgeFixture(std::move(adjust), nullptr, &ca) {}

// Exactly one of `own_ca` and `ca` is set by the two constructors above. The old environment
// values are read here, before the body overwrites them.
BridgeFixture::BridgeFixture(std::function<void(shell::AppParts&)> adjust, std::unique_ptr<TestCa> own_ca,
                             const TestCa* ca)
    : old_appdata_(env_get("APPDATA")),
      old_home_(env_get("HOME")),
      old_path_(env_get("PATH")),
      own_ca_(std::move(own_ca)),
      ca_(ca ? *ca : *own_ca_),
      service_(ca_, kBridgeTestDomain),
      store_(std::make_shared<platform::MemoryCredentialStore>()),
      dispatcher_(std::make_shared<bridge::Dispatcher>()),
      shell_(std::make_shared<platform::HeadlessShell>()) {
  ::setenv("APPDATA", root_.path().c_str(), 1);
  ::setenv("HOME", root_.path().c_str(), 1);

  // The opener stand-in writes one line per start, its arguments joined by
  // tabs, into a pipe that a reader thread here keeps open.
  const std::filesystem::path bin = root_.path() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path fifo = root_.path() / "opened.fifo";
  HV_CHECK(::mkfifo(fifo.c_str(), 0600) == 0);
  // Opening for both reading and writing does not wait for a writer, and the write end held here
  // keeps read from reporting end of file between two opener starts.
  pipe_fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  HV_CHECK(pipe_fd_ >= 0);
  {
    std::ofstream script(bin / "xdg-open");
    // "$*" joins the arguments with the first character of IFS, here a tab, so an argument with
    // spaces stays one field.
    script << "#!/bin/sh\nIFS=\"$(printf '\\t')\"\nprintf '%s\\n' \"$*\" > '" << fifo.string() << "'\n";
  }
  // The script must be executable, and its folder goes first in PATH, so a lookup of xdg-open
  // finds it before a real one.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  pipe_reader_ = std::thread([this] { read_opener_pipe(); });

  auto api = service::ApiClient::create(std::string("https://") + kBridgeTestDomain,
                                        service_test_net(kBridgeTestDomain, service_.port(), 1, ca_.ca_pem()));
  HV_CHECK(api.ok());
  shell::AppParts parts;
  parts.api = *api;
  parts.settings = shell::settings_default();
  parts.ports.credentials = store_;
  parts.ports.keys = platform::FakeKeys().source();
  auto runtime = std::make_unique<ManualSessionRuntime>();
  runtime_ = runtime.get();
  parts.runtime.session = std::move(runtime);
  if (adjust) adjust(parts);
  // `adjust` may have replaced the session runtime, which would leave the earlier pointer
  // dangling. It becomes null if the new one has another type, and has to be read before `parts`
  // is moved away.
  runtime_ = dynamic_cast<ManualSessionRuntime*>(parts.runtime.session.get());
  app_ = std::make_shared<shell::App>(std::move(parts));

  bridge::add_dispatcher_commands(*dispatcher_);
  platform::AppContext context;
  context.product_name = "Halvern Session";
  context.identifier = kAppIdentifier;
  for (std::string_view label : bridge::kWindowLabels) context.windows.push_back({.label = std::string(label)});
  platform::ShellHooks hooks;
  hooks.manage(app_);
  // The handler reads the dispatcher at call time, so entries added later count.
  hooks.commands = [d = dispatcher_](platform::ShellApp& shell, platform::CommandCall call,
                                     platform::CommandResponder reply) {
    d->shell_invoke(shell, std::move(call), std::move(reply));
  };
  auto built = shell_->build(context, std::move(hooks));
  HV_CHECK(built.ok());
  shell_app_ = *built;
  // The app gets its handle before the loop thread starts, so code run by the loop finds it set.
  app_->set_handle(shell_app_);
  loop_ = std::thread([this] {
    // run returns only when the shell ends, hence the separate thread. A failed run is recorded as
    // exit code -1.
    auto code = shell_->run(*shell_app_, nullptr);
    {
      std::lock_guard lock(exit_mu_);
      exit_code_ = code ? *code : -1;
    }
    exited_.notify();
  });
  // Without this wait a test could invoke a command before the loop is ready to take it.
  HV_CHECK(shell_->wait_ready(kWaitBound));
}

BridgeFixture::~BridgeFixture() {
  // Ends the loop; without it the join below would wait forever if the app had not exited by
  // itself.
  shell_app_->exit(0);
  loop_.join();
  (void)!::write(pipe_fd_, "\x04quit\n", 6);
  // The quit line written above ends the reader. The descriptor is closed only after the join,
  // since the reader uses it until then.
  pipe_reader_.join();
  ::close(pipe_fd_);
  restore("APPDATA", old_appdata_);
  restore("HOME", old_home_);
  restore("PATH", old_path_);
}

void BridgeFixture::read_opener_pipe() {
  std::string pending;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(pipe_fd_, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several lines or part of one; an unfinished line stays in `pending` for
    // the next read.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == kQuitLine) return;
      {
        std::lock_guard lock(opened_mu_);
        opened_.push_back(split_tabs(line));
      }
      // Notifies after the lock is released, so a woken waiter can take opened_mu_ at once.
      opened_changed_.notify();
    }
  }
}

platform::CommandReply BridgeFixture::invoke(std::string_view window, std::string_view name,
                                             std::string_view payload) {
  return invoke_call({std::string(window), std::string(name), std::string(payload)});
}

platform::CommandReply BridgeFixture::invoke_raw(std::string_view name, std::vector<uint8_t> bytes,
                                                 std::map<std::string, std::string, std::less<>> headers) {
  platform::CommandCall call{"main", std::string(name), ""};
  call.raw = std::move(bytes);
  call.headers = std::move(headers);
  return invoke_call(std::move(call));
}

platform::CommandReply BridgeFixture::invoke_call(platform::CommandCall call) {
  auto future = shell_->invoke(std::move(call));
  // A command that never answers fails this check after the bound instead of hanging the test.
  HV_CHECK(future.wait_for(kWaitBound) == std::future_status::ready);
  return future.get();
}

std::optional<int> BridgeFixture::wait_exit(std::chrono::milliseconds timeout) {
  (void)exited_.wait(
      [&] {
        // The predicate takes exit_mu_ itself, so the lock must not be held around the wait. After
        // a timeout the result is empty.
        std::lock_guard lock(exit_mu_);
        return exit_code_.has_value();
      },
      timeout);
  std::lock_guard lock(exit_mu_);
  return exit_code_;
}

void BridgeFixture::sign_in(std::string token) {
  shell::DeviceTokenRecord record{std::move(token), "Test Member", "tester"};
  // The record goes both into the credential store and into the running app, so the two agree. No
  // sign-in request is made here.
  shell::device_token_store(*store_, record);
  app_->device_token.set(record);
}

std::vector<std::vector<std::string>> BridgeFixture::opened() const {
  std::lock_guard lock(opened_mu_);
  return opened_;
}

bool BridgeFixture::wait_opened(size_t count) {
  return opened_changed_.wait([&] {
    std::lock_guard lock(opened_mu_);
    // Counts everything opened since the fixture started, so pass the total expected, not the
    // number of new ones.
    return opened_.size() >= count;
  });
}

}  // namespace hv::testing
