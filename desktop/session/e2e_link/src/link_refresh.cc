// The periodic poll on the engine's tick and the refresh thread "hv-e2e-poll".
#include "base/thread_name.h"
#include "desktop/e2e/pins.h"
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

// Carries fresh statements and tickets from a background thread into the room, so that the
// engine's tick doesn't wait for the service. A pass of the thread calls the hooks and queues what
// they return in the shared channels. The poll drains that queue, applies the texts to the room
// under the link's mutex, ticks the room and sends the resulting messages. Removal reports travel
// the other way: the flush queues them and the next pass reports them through the hooks.
constexpr Clock::Duration kPassInterval = 500ms;
constexpr Clock::Duration kStatementInterval = 30s;
constexpr Clock::Duration kTicketInterval = 600s;

// The bound is inclusive: with 30s, a fetch made at 100 s is due again at exactly 130 s. A `now`
// before `since` is not due.
bool passed(Clock::TimePoint now, Clock::TimePoint since, Clock::Duration interval) {
  return now >= since && now - since >= interval;
}

bool channels_closed(LinkChannels& ch) {
  MutexLock lock(ch.mu);
  return ch.closed;
}

void hand_over(LinkChannels& ch, int kind, std::string text) {
  MutexLock lock(ch.mu);
  // A text fetched while the link was closing is dropped here.
  if (!ch.closed) ch.refresh.emplace_back(kind, std::move(text));
}

}  // namespace

std::vector<Bytes> e2e_link_poll(E2eLink& link) {
  std::deque<std::pair<int, std::string>> items;
  {
    MutexLock lock(link.channels->mu);
    // Swapping empties the queue in one short step, so the refresh thread isn't held up while the
    // room works through the texts.
    items.swap(link.channels->refresh);
  }
  RoomOutputs outputs;
  {
    MutexLock lock(link.mu);
    if (link.closed || !link.room) return {};
    const Clock::TimePoint now = link.clock.now();
    for (auto& [kind, text] : items) {
      // Kind 1 is a statement and the other kind a ticket, matching the 1 and 0 that
      // e2e_refresh_pass hands over.
      RoomOutputs o = kind == 1 ? room_take_statement(*link.room, text, now) : room_update_ticket(*link.room, text, now);
      outputs.insert(outputs.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
    }
    RoomOutputs o = room_tick(*link.room, now);
    outputs.insert(outputs.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
    // A watcher whose channel closed goes; the others keep their order.
    E2eRoom& room = *link.room;
    std::erase_if(link.watchers, [&](LinkWatcher& w) { return !e2e_link_push_keys(room, link.sid, now, w); });
  }
  // Called after the scope above has released link.mu, because the flush takes it again. The null
  // list means that application data and released voice are not delivered from a tick.
  return e2e_link_flush(link, std::move(outputs), nullptr, 0);
}

bool e2e_link_wants_refresh(E2eLink& link) {
  if (link.hooks) {
    if (auto creds = link.hooks->e2e_credentials(); creds && creds->required) return true;
  }
  {
    MutexLock lock(link.mu);
    if (link.closed) return false;
    if (link.state != E2eLinkState::kUndecided && link.state != E2eLinkState::kPlain) return true;
  }
  // An undecided or plain link still wants refreshes when its session is pinned on this computer.
  return e2e_pins_load(link.data_dir).contains(link.sid);
}

bool e2e_refresh_pass(RefreshThreadState& s) {
  std::deque<ReportRemoved> removals;
  bool wants = false;
  const Clock::TimePoint now = s.clock->now();
  // With no earlier fetch a statement is due on the first pass, while a ticket waits its full
  // interval from last_ticket_fetch.
  const bool statement_due = !s.last_statement_fetch || passed(now, *s.last_statement_fetch, kStatementInterval);
  const bool ticket_due = passed(now, s.last_ticket_fetch, kTicketInterval);
  {
    E2eLink* link = s.link;
    if (!link || channels_closed(*s.channels)) return false;
    {
      MutexLock lock(s.channels->mu);
      removals.swap(s.channels->removals);
    }
    for (const ReportRemoved& r : removals) s.hooks->report_removed(r.user_id, r.epoch);
    if (statement_due || ticket_due) wants = e2e_link_wants_refresh(*link);
  }
  // The fetches read only the channels and hooks: a closing link waits for them.
  if (statement_due) {
    // Stamped before the fetch and whatever its result, so a failed fetch waits another 30 s
    // instead of being repeated at the next 500 ms pass.
    s.last_statement_fetch = now;
    if (wants && !channels_closed(*s.channels)) {
      if (auto text = s.hooks->fetch_e2e_statement()) hand_over(*s.channels, 1, std::move(*text));
    }
  }
  if (ticket_due) {
    s.last_ticket_fetch = now;
    if (wants && !channels_closed(*s.channels)) {
      if (auto text = s.hooks->fetch_e2e_ticket()) hand_over(*s.channels, 0, std::move(*text));
    }
  }
  return true;
}

void e2e_refresh_thread(RefreshThreadState s, std::shared_ptr<RefreshPacer> pacer) {
  set_current_thread_name("hv-e2e-poll");
  if (!s.hooks) return;
  // The pause comes first, so stopping the pacer ends the thread without another pass. A closed
  // channel ends it from inside the pass.
  while (pacer->pause(kPassInterval) && e2e_refresh_pass(s)) {
  }
}

}  // namespace hv::e2e
