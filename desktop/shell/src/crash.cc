#include "desktop/shell/src/crash.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "base/check.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/e2e/peer_input_guard.h"
#include "desktop/shell/applog.h"

namespace hv::shell {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr int kMaxFrames = 64;

std::atomic<bool> g_installed{false};
// Set by the first fatal path, so the abort that follows writes no second line.
std::atomic<bool> g_crash_written{false};
alignas(16) char g_alt_stack[64 * 1024];

std::mutex g_hooks_mu;
PanicHook g_crash_forward;    // what applog_panic_hook hands on to
PanicHook g_contain_forward;  // what e2e_panic_containment hands on to

// A line built in fixed storage: usable in a signal handler.
class FixedLine {
 public:
  void add(const char* s) {
    while (*s && n_ + 1 < sizeof buf_) buf_[n_++] = *s++;
  }
  void add_number(uint64_t v, int width = 0) {
    char digits[24];
    int d = 0;
    do {
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && d < 24);
    while (d < width && d < 24) digits[d++] = '0';
    while (d > 0 && n_ + 1 < sizeof buf_) buf_[n_++] = digits[--d];
  }
  void add_hex(uintptr_t v) {
    add("0x");
    char digits[20];
    int d = 0;
    do {
      digits[d++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && d < 20);
    while (d > 0 && n_ + 1 < sizeof buf_) buf_[n_++] = digits[--d];
  }
  const char* data() const { return buf_; }
  size_t size() const { return n_; }
  const char* c_str() {
    buf_[n_] = '\0';
    return buf_;
  }

 private:
  char buf_[1024];
  size_t n_ = 0;
};

// The UTC time of the log line, without the C library's time conversion.
void add_time(FixedLine& line) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t secs = ts.tv_sec < 0 ? 0 : ts.tv_sec;
  const uint64_t ms = ts.tv_sec < 0 ? 0 : static_cast<uint64_t>(ts.tv_nsec / 1000000);
  int64_t days = secs / 86400;
  const int64_t rem = secs % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  line.add_number(static_cast<uint64_t>(year), 4);
  line.add("-");
  line.add_number(static_cast<uint64_t>(month), 2);
  line.add("-");
  line.add_number(static_cast<uint64_t>(day), 2);
  line.add(" ");
  line.add_number(static_cast<uint64_t>(rem / 3600), 2);
  line.add(":");
  line.add_number(static_cast<uint64_t>(rem / 60 % 60), 2);
  line.add(":");
  line.add_number(static_cast<uint64_t>(rem % 60), 2);
  line.add(".");
  line.add_number(ms, 3);
  line.add("Z");
}

void write_fd(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// The crash line of a fatal failure, into the log (straight to its
// descriptor: the failing thread may hold the log's lock) and onto standard
// error. Only the first fatal failure of the process writes.
void crash_write(const char* description) noexcept {
  if (g_crash_written.exchange(true)) return;
  char name[64];
  current_thread_name_copy(name, sizeof name);
  FixedLine line;
  add_time(line);
  line.add(" CRASH in thread '");
  line.add(name);
  line.add("': ");
  line.add(description);
  line.add("\n");
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  LogFile* log = applog_file();
  const int fd = log ? log->crash_fd() : -1;
  if (fd >= 0) {
    write_fd(fd, line.data(), line.size());
    backtrace_symbols_fd(frames, n, fd);
    write_fd(fd, "\n", 1);
  }
  FixedLine report;
  report.add("thread '");
  report.add(name);
  report.add("' crashed: ");
  report.add(description);
  report.add("\n");
  write_fd(STDERR_FILENO, report.data(), report.size());
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (!g_crash_written.load()) {
    FixedLine d;
    d.add("signal ");
    d.add_number(static_cast<uint64_t>(sig));
    if (const char* abbrev = sigabbrev_np(sig)) {
      d.add(" (SIG");
      d.add(abbrev);
      d.add(")");
    }
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) {
      d.add(" at address ");
      d.add_hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    }
    crash_write(d.c_str());
  }
  // The handler was reset to the default on entry: the signal ends the
  // process once the handler returns (a fault recurs, a raised one is delivered).
  if (sig != SIGSEGV && sig != SIGBUS && sig != SIGILL && sig != SIGFPE) raise(sig);
}

[[noreturn]] void on_terminate() {
  std::string what = "terminate called without an active exception";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = std::string("terminate called after throwing: ") + ex.what();
    } catch (...) {
      what = "terminate called after throwing an unknown exception";
    }
  }
  crash_write(what.c_str());
  std::abort();
}

void on_check_failed(const char* expr, const char* file, int line) noexcept {
  FixedLine d;
  d.add("CHECK failed: ");
  d.add(expr);
  d.add(" at ");
  d.add(file);
  d.add(":");
  d.add_number(static_cast<uint64_t>(line < 0 ? 0 : line));
  crash_write(d.c_str());
}

}  // namespace

void crash_handlers_install() {
  if (g_installed.exchange(true)) return;
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside a handler
  // An alternate stack for the installing (main) thread, so a stack overflow
  // still gets its crash line; one already set (a sanitizer's) is kept.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
  }
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
  std::set_terminate(on_terminate);
  set_check_failure_hook(on_check_failed);
}

void fatal_exit(const char* description) {
  crash_write(description);
  std::_Exit(101);
}

void applog_panic_hook(const PanicInfo& info) {
  std::string line = applog_timestamp() + " CRASH in thread '" + current_thread_name() + "': " +
                     std::string(info.description) + "\n";
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  if (char** symbols = backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) line += std::string(symbols[i]) + "\n";
    std::free(symbols);
  }
  line += "\n";
  applog_write(line);
  PanicHook forward;
  {
    std::lock_guard lock(g_hooks_mu);
    forward = g_crash_forward;
  }
  if (forward) forward(info);
}

void e2e_panic_containment(const PanicInfo& info) {
  if (e2e::e2e_peer_input_counter() > 0) {
    log_warn("HalvernSession", "e2e: contained a panic on peer input");
    return;
  }
  PanicHook forward;
  {
    std::lock_guard lock(g_hooks_mu);
    forward = g_contain_forward;
  }
  if (forward) forward(info);
}

void applog_panic_hook_install() {
  PanicHook previous = panic_hook_swap(applog_panic_hook);
  std::lock_guard lock(g_hooks_mu);
  g_crash_forward = std::move(previous);
}

void e2e_panic_containment_install() {
  PanicHook previous = panic_hook_swap(e2e_panic_containment);
  std::lock_guard lock(g_hooks_mu);
  g_contain_forward = std::move(previous);
}

}  // namespace hv::shell
