/*
 * Keeps the state of remote-control requests for both sides and words the notes the user reads
 * about them. ControlTiming holds the times and UiState what is shown; the functions change the
 * two together, send nothing and take no lock themselves. An own request begins with a default
 * countdown, is restarted by the confirmation with the ttl it carries, and ends by denial, end
 * message, lapse or reset. For a host, arrival times by peer decide how long a listed request
 * stays. The boolean results tell the caller that a request lapsed or has to be asked again.
 */
#include "desktop/session/src/control_request.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "desktop/session/src/json_read.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

// Replaces the first "{}" only, so a name that itself contains "{}" is inserted as it stands. A
// template without one comes back unchanged.
std::string fill(std::string_view tmpl, std::string_view arg) {
  std::string out(tmpl);
  if (auto pos = out.find("{}"); pos != out.npos) out.replace(pos, 2, arg);
  return out;
}

// Returns a view of the argument or of a literal, so the result must not outlive the string passed
// in.
std::string_view host_or_default(std::string_view host_name) {
  return host_name.empty() ? std::string_view("The host") : host_name;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto v : set) {
    if (s == v) return true;
  }
  return false;
}

}  // namespace

// Leaves control_note alone: callers that have something to say set it afterwards.
void control_request_reset(ControlTiming& timing, UiState& ui) {
  timing.started.reset();
  ui.control_requested = false;
  ui.control_request_left = 0;
}

bool control_request_resume(ControlTiming& timing, UiState& ui, const ControlTiming& before, uint32_t host_before,
                            bool lock_control) {
  // Clears timing.started, so `before` has to be a separate copy and not `timing` itself.
  control_request_reset(timing, ui);
  if (ui.i_have_control) return false;  // granted while away: nothing to ask for
  if (lock_control) {
    ui.control_note = "Remote control opens once you both add each other as contacts.";
  } else if (ui.host != host_before || ui.i_am_host) {
    ui.control_note = "The host changed - ask again if you still need control";
  } else if (!ui.screen_on) {
    ui.control_note = fill("{} stopped sharing - your control request ended", host_or_default(ui.host_name));
  } else {
    // The old start is kept, so time spent disconnected counts: a request made 40 s ago with a ttl
    // of 60 has 20 s left. The shown count stays 0 until the tick works it out.
    timing.started = before.started;
    timing.ttl_s = before.ttl_s;
    ui.control_requested = true;
    return true;  // the countdown goes on at the next tick
  }
  return false;
}

// The countdown runs from the moment of asking; "control_request_sent" later restarts it with the
// confirmed ttl.
void control_request_begin(ControlTiming& timing, UiState& ui, Clock::TimePoint now) {
  timing.started = now;
  timing.ttl_s = kControlRequestTtlS;
  ui.control_requested = true;
  ui.control_request_left = kControlRequestTtlS;
  ui.control_note.clear();
}

void control_request_message_apply(ControlTiming& timing, UiState& ui, std::string_view type,
                                   const nlohmann::json& message, Clock::TimePoint now) {
  const std::string_view host = host_or_default(ui.host_name);
  if (type == "control_request_sent") {
    // A confirmation that comes after the request has ended must not start a countdown again.
    if (!ui.control_requested) return;
    auto ttl = json_count(message, "ttl");
    // A ttl of 5 becomes 10, 300 becomes 120, and a message without a usable one gets 60.
    timing.ttl_s = ttl ? std::clamp<uint64_t>(*ttl, 10, 120) : kControlRequestTtlS;
    timing.started = now;
    ui.control_request_left = static_cast<uint32_t>(timing.ttl_s);
  } else if (type == "control_denied") {
    control_request_reset(timing, ui);
    ui.control_note = fill("{} said no to your control request", host);
  } else if (type == "control_request_ended") {
    // When the request is already over, the note that explained its end stays.
    if (!ui.control_requested) return;
    control_request_reset(timing, ui);
    const std::string reason = json_text(message, "reason", SIZE_MAX);
    if (is_one_of(reason, {"host_released", "host_changed", "host_removed"})) {
      ui.control_note = "The host changed - ask again if you still need control";
    } else if (reason == "screen_off") {
      ui.control_note = fill("{} stopped sharing - your control request ended", host);
    } else {
      // Also the wording for any reason not named above.
      ui.control_note = fill("{} reconnected - your control request ended, ask again", host);
    }
  } else if (type == "control_request") {
    const uint32_t peer = json_peer(message, "peer");
    if (peer == 0 || !ui.i_am_host || ui.control_requests.size() >= kMaxControlRequests) return;
    timing.arrivals[peer] = now;
    // A repeat from a listed peer only renews its arrival time; the entry keeps its place, name
    // and sequence number.
    const bool listed = std::any_of(ui.control_requests.begin(), ui.control_requests.end(),
                                    [&](const ControlRequest& r) { return r.peer == peer; });
    if (!listed) ui.control_requests.push_back({peer, json_text(message, "name", 64), ++timing.last_request_seq});
  } else if (type == "control_request_cancel") {
    const uint32_t peer = json_peer(message, "peer");
    // Both removals do nothing for an unknown peer, so a cancel for a request that has already
    // expired is harmless.
    timing.arrivals.erase(peer);
    std::erase_if(ui.control_requests, [&](const ControlRequest& r) { return r.peer == peer; });
  }
}

bool control_request_tick(ControlTiming& timing, UiState& ui, Clock::TimePoint now) {
  bool lapsed = false;
  if (ui.control_requested) {
    // A pending request without a start time gets a full countdown from this tick.
    if (!timing.started) {
      timing.started = now;
      timing.ttl_s = kControlRequestTtlS;
    }
    // Whole seconds, rounded down, and never negative: after 59.9 s one second is still shown, and
    // at 60 s the request lapses.
    const auto elapsed_s = static_cast<uint64_t>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *timing.started).count()));
    // Compared before subtracting, because the unsigned difference would wrap to a huge number
    // once the ttl has passed.
    const uint64_t left = elapsed_s >= timing.ttl_s ? 0 : timing.ttl_s - elapsed_s;
    ui.control_request_left = static_cast<uint32_t>(left);
    if (left == 0) {
      timing.started.reset();
      // Clearing the flag makes the lapse count once: the next tick takes the other branch and
      // returns false.
      ui.control_requested = false;
      ui.control_note = fill("{} didn't answer - ask again when they are back", host_or_default(ui.host_name));
      lapsed = true;
    }
  } else {
    ui.control_request_left = 0;
    timing.started.reset();
  }
  // Host side: requests nobody answered within 65 s go away.
  for (auto it = timing.arrivals.begin(); it != timing.arrivals.end();) {
    if (now - it->second > 65s) {
      const uint32_t peer = it->first;
      std::erase_if(ui.control_requests, [&](const ControlRequest& r) { return r.peer == peer; });
      // erase returns the next entry, so the loop advances by itself only when nothing was
      // removed.
      it = timing.arrivals.erase(it);
    } else {
      ++it;
    }
  }
  // A listed request without an arrival time gets this tick's, so it expires too. Existing times
  // are left as they are, otherwise no request would ever grow old.
  for (const ControlRequest& r : ui.control_requests) timing.arrivals.try_emplace(r.peer, now);
  return lapsed;
}

// The same reason reads differently on each side: "esc" tells the holder that the host took
// control back, and the host that they took it back from the holder. The holder's wording is
// chosen first; someone who is neither gets an empty note.
std::string control_end_note(std::string_view reason, std::string_view holder_name, bool was_holder,
                             bool i_am_host, std::string_view host_name) {
  if (was_holder) {
    const std::string_view host = host_or_default(host_name);
    if (is_one_of(reason, {"esc", "stopped", "revoked"})) return fill("{} took control back", host);
    if (is_one_of(reason, {"left", "reconnect"})) return "Your connection dropped, so your control ended";
    // Empty on purpose, unlike an unknown reason, which falls through to the general sentence
    // below.
    if (reason == "cancelled") return {};
    if (is_one_of(reason, {"host_left", "host_removed", "host_reconnected"})) {
      return fill("{} dropped out, so your control ended", host);
    }
    if (reason == "given_back") return "You gave control back";
    if (reason == "screen_off") return fill("{} stopped sharing the screen, so your control ended", host);
    if (is_one_of(reason, {"host_changed", "host_released"})) return "Someone else hosts now, so your control ended";
    return "Your control ended";
  }
  if (i_am_host) {
    const std::string_view name = holder_name.empty() ? std::string_view("They") : holder_name;
    if (is_one_of(reason, {"esc", "stopped", "revoked"})) return fill("You took control back from {}", name);
    if (is_one_of(reason, {"left", "removed", "reconnect"})) {
      return fill("{} dropped out and no longer controls your screen", name);
    }
    if (reason == "given_back") return fill("{} gave control back", name);
    if (reason == "screen_off") return fill("You stopped sharing, so {} no longer controls your screen", name);
    return fill("{} stopped controlling your screen", name);
  }
  return {};
}

}  // namespace hv::session
