/*
 * Applies parsed commands to the relay doubles and ends the timed ones from a background thread. A
 * line read by ControlSocket::serve is parsed, passed to FaultControl::apply, and answered on the
 * same connection. For a timed fault apply stores an end time and switches the fault on under mu_;
 * run sleeps until the earliest end and switches it off under the same mutex. The other commands
 * act on the relay at once and leave no state here.
 */
#include "testing/dev_service/fault_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "testing/relay/quic/quic_relay_double.h"
#include "testing/relay/relay_double.h"

namespace hv::testing {

namespace {

// The index of a timed kind in FaultControl's ends; kNumTimed for the others.
size_t timed_index(FaultCommand::Kind kind) {
  // These indexes are also the cases of FaultControl::set and the slots of ends_, so the three
  // must change together.
  switch (kind) {
    case FaultCommand::Kind::kSilent: return 0;
    case FaultCommand::Kind::kBlackHole: return 1;
    case FaultCommand::Kind::kQuicDrop: return 2;
    case FaultCommand::Kind::kQuicGone: return 3;
    default: return 4;
  }
}

}  // namespace

FaultControl::FaultControl(RelayDouble& relay, QuicRelayDouble* quic)
    : relay_(relay), quic_(quic), thread_([this](std::stop_token stop) { run(stop); }) {}

FaultControl::~FaultControl() {
  // The thread is joined first, so it can no longer touch ends_ while the faults left on are taken
  // off without the lock.
  thread_.request_stop();
  thread_.join();
  for (size_t i = 0; i < kNumTimed; ++i) {
    if (ends_[i]) set(i, false);
  }
}

// Takes no lock itself: apply and run call it holding mu_. The QUIC cases use quic_ unchecked,
// because apply refuses those kinds without it and so their ends are never set.
void FaultControl::set(size_t timed, bool on) {
  switch (timed) {
    case 0: relay_.set_reading(!on); break;
    case 1: relay_.set_black_hole(on); break;
    case 2:
      quic_->set_drop(on ? std::function<bool(ByteSpan)>([](ByteSpan) { return true; }) : nullptr);
      break;
    case 3: quic_->set_silent(on); break;
  }
}

std::string FaultControl::apply(const FaultCommand& c) {
  using Kind = FaultCommand::Kind;
  if ((c.kind == Kind::kQuicDrop || c.kind == Kind::kQuicGone) && !quic_) return "error: no QUIC side";
  if (const size_t timed = timed_index(c.kind); timed < kNumTimed) {
    {
      std::lock_guard lock(mu_);
      const TimePoint end = std::chrono::steady_clock::now() + c.length;
      // An end only moves later: "silent 3" sent two seconds into "silent 10" leaves the end at
      // ten, while "silent 9" moves it to eleven.
      if (!ends_[timed] || *ends_[timed] < end) ends_[timed] = end;
      ++changes_;
      set(timed, true);
    }
    cv_.notify_all();
    return "ok";
  }
  const size_t num = relay_.connection_count();
  switch (c.kind) {
    case Kind::kMove: relay_.move_all(); return "ok";
    case Kind::kClose:
    case Kind::kTcpClose: {
      // A connection named outright must be open, or the client gets an error instead of an "ok"
      // that did nothing.
      if (c.conn && (*c.conn >= num || !relay_.connection(*c.conn).open)) return "error: no open connection " + std::to_string(*c.conn);
      for (size_t i = 0; i < num; ++i) {
        if (c.conn && i != *c.conn) continue;
        if (c.kind == Kind::kClose) relay_.close(i, c.code);
        else relay_.drop(i);
      }
      return "ok";
    }
    case Kind::kMembers: {
      std::string out;
      for (size_t i = 0; i < num; ++i) {
        const RelayDouble::Connection conn = relay_.connection(i);
        // Connections whose query has mode "recv" are left out of the list; the others keep their
        // relay index, the number that close and tcp-close take.
        if (!conn.open || (conn.query.count("mode") && conn.query.at("mode") == "recv")) continue;
        const auto cid = conn.query.find("cid");
        if (!out.empty()) out += "; ";
        out += "conn " + std::to_string(i) + " member " + std::to_string(conn.member_id) + " cid " +
               (cid == conn.query.end() ? std::string("-") : cid->second);
      }
      return out.empty() ? "none" : out;
    }
    default: return "error: not a fault";
  }
}

void FaultControl::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    std::optional<TimePoint> next;
    for (const auto& end : ends_)
      if (end && (!next || *end < *next)) next = end;
    // Read under the same lock as the ends above, so a fault added after the scan changes the
    // count and ends the wait at once.
    const uint64_t seen = changes_;
    const auto changed = [&] { return changes_ != seen; };
    if (!next) {
      cv_.wait(lock, stop, changed);
      continue;
    }
    // True means an end was added or moved, so the earliest is worked out again. False means the
    // time is up or a stop was asked for; after a stop, the check against `now` below keeps faults
    // not yet due.
    if (cv_.wait_until(lock, stop, *next, changed)) continue;
    const TimePoint now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kNumTimed; ++i) {
      if (!ends_[i] || *ends_[i] > now) continue;
      ends_[i].reset();
      set(i, false);  // under the lock, so that a fault put on again meanwhile stays on
    }
  }
}

ControlSocket::ControlSocket(std::filesystem::path path, FaultControl& control)
    : path_(std::move(path)), control_(control) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path_.string();
  // A path that does not fit with its terminating zero leaves listener_ at -1, which ok() reports,
  // as do the failures below.
  if (p.size() >= sizeof(addr.sun_path)) return;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  ::unlink(p.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  // Set before the thread starts, since serve reads it without a lock.
  listener_ = fd;
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

ControlSocket::~ControlSocket() {
  if (thread_.joinable()) {
    // serve must have ended before the listener is closed, or it could poll a descriptor number
    // already reused.
    thread_.request_stop();
    thread_.join();
  }
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
}

// One client at a time; each wait is at most 100 ms, so a stop is seen soon.
void ControlSocket::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string pending;
    char chunk[512];
    while (!stop.stop_requested()) {
      pollfd c{client, POLLIN, 0};
      const int ready = ::poll(&c, 1, 100);
      if (ready == 0) continue;
      // A failed poll counts as a failed read. Either one, or the client closing its end, drops
      // the client along with any unfinished line.
      const ssize_t n = ready < 0 ? -1 : ::read(client, chunk, sizeof(chunk));
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
      if (pending.size() > 4096 && pending.find('\n') == std::string::npos) break;  // no line is that long
      // One read may bring several lines or part of one; each whole line is answered in order and
      // the remainder waits for the next read.
      for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        const auto command = fault_command_parse(std::string_view(pending).substr(0, lf));
        // The line can go already, because the command and its error text hold no views into it.
        pending.erase(0, lf + 1);
        const std::string answer = (command ? control_.apply(*command) : "error: " + command.error()) + "\n";
        // MSG_NOSIGNAL makes a send to a client that has gone fail with an error, where SIGPIPE
        // would by default end the process.
        if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
      }
    }
    ::close(client);
  }
}

}  // namespace hv::testing
