// The poll on the engine's tick and the refresh passes on a fake clock.
#include <gtest/gtest.h>

#include "desktop/e2e/pins.h"
#include "desktop/session/e2e_link/tests/link_fixture.h"
#include "testing/notifier.h"

namespace hv::e2e::testing_link {
namespace {

// Runs the link's refresh passes and its poll by hand, so that each fetch from the service falls
// at a known moment of the fixture's clock. A pass queues the texts it fetched in the link's
// channels, under their mutex, and poll() empties that queue and applies the texts if the link has
// a room. A pass also takes removals noted by the link to the service hooks, and it returns false
// once the link is closed. The last test leaves the passes to the link's own thread and releases
// them one at a time through a manual pacer.
RefreshThreadState pass_state(LinkPeer& p, Clock& clock) {
  return {.link = p.link.get(), .hooks = p.hooks, .channels = p.link->channels, .clock = &clock,
          .last_ticket_fetch = clock.now()};
}

struct Fetches {
  int statements;
  int tickets;
  bool operator==(const Fetches&) const = default;
};
// Copies both counts under one lock, so the pair belongs to a single moment even while the link's
// thread calls the hooks.
Fetches fetches(FakeHooks& h) {
  std::lock_guard lock(h.mu);
  return {h.statement_fetches, h.ticket_fetches};
}

TEST_F(LinkNet, RefreshDueTimesWhileWanted) {
  LinkPeer& p = add(7, 1);
  p.hooks->fetched_statement = signer_.statement({.sid = "S1", .members = {7}});
  p.hooks->fetched_ticket = signer_.ticket(p.device);
  // The ticket's age counts from here. The steps add up to 600.5 s, so the ticket falls due only
  // in the last one.
  RefreshThreadState s = pass_state(p, clock_);
  struct Step {
    Clock::Duration after;
    // Running totals since the start of the test, not the fetches of this step alone.
    Fetches expected;
  };
  // The first pass fetches a statement; then one every 30 s and a ticket 600 s after the start.
  for (const Step& step : {Step{500ms, {1, 0}}, Step{29s, {1, 0}}, Step{1s, {2, 0}}, Step{569s, {20, 0}},
                           Step{1s, {21, 1}}}) {
    // Advances at most 30 s between passes, so no statement interval goes by without a pass. The
    // 569 s step starts at 30.5 s with 2 statements; 18 full chunks bring 18 more by 570.5 s, and
    // the last 29 s end one second before the next is due.
    for (Clock::Duration done{}; done < step.after;) {
      const Clock::Duration d = std::min<Clock::Duration>(step.after - done, 30s);
      clock_.advance(d);
      done += d;
      ASSERT_TRUE(e2e_refresh_pass(s));
    }
    EXPECT_EQ(fetches(*p.hooks), step.expected);
  }
  MutexLock lock(p.link->channels->mu);
  // Nothing polls here, so everything fetched is still queued: 21 statements and 1 ticket.
  EXPECT_EQ(p.link->channels->refresh.size(), 22u);
}

TEST_F(LinkNet, PlainUnpinnedSessionFetchesNothing) {
  LinkPeer& p = add(7, 1);
  p.hooks->creds->required = false;
  p.link->join({{"t", "welcome"}}, {});
  ASSERT_TRUE(p.link->is_plain());
  RefreshThreadState s = pass_state(p, clock_);
  // Each pass comes 600 s after the one before, late enough for both a statement and a ticket, so
  // only the link's being plain holds the fetches back.
  for (int i = 0; i < 3; ++i) {
    clock_.advance(600s);
    ASSERT_TRUE(e2e_refresh_pass(s));
  }
  EXPECT_EQ(fetches(*p.hooks), (Fetches{0, 0}));
  // Pinned, the same session is worth refreshing.
  SessionPins pins = e2e_pins_load(p.link->data_dir);
  e2e_pins_remember(pins, "S1", 1);
  EXPECT_TRUE(e2e_link_wants_refresh(*p.link));
}

TEST_F(LinkNet, PollAppliesRefreshedTextsOnlyWithARoom) {
  LinkPeer& p = add(7, 1);
  {
    // poll() works on this queue too, so the lock is held in a scope of its own and let go before
    // the call.
    MutexLock lock(p.link->channels->mu);
    p.link->channels->refresh.emplace_back(1, "junk");
  }
  EXPECT_TRUE(p.link->poll().empty());
  {
    MutexLock lock(p.link->channels->mu);
    EXPECT_TRUE(p.link->channels->refresh.empty()) << "discarded without a room";
  }
  connect(p);
  const std::string statement = signer_.statement({.sid = "S1", .ts = 3000, .members = {7}});
  {
    MutexLock lock(p.link->channels->mu);
    // One poll takes all three queued statements, with ts 2000, 2500 and 3000, and the room must
    // end up holding the last.
    for (uint64_t ts : {2000, 2500}) p.link->channels->refresh.emplace_back(1, signer_.statement({.sid = "S1", .ts = ts, .members = {7}}));
    p.link->channels->refresh.emplace_back(1, statement);
  }
  send(p, p.link->poll());
  MutexLock lock(p.link->mu);
  ASSERT_TRUE(p.link->room->statement);
  EXPECT_EQ(p.link->room->statement->text, statement) << "applied in arrival order";
}

TEST_F(LinkNet, RemovalsAreReportedAndTheThreadEndsAtClose) {
  LinkPeer& a = add(1, 1);
  LinkPeer& b = add(2, 2);
  LinkPeer& c = add(3, 3);
  connect(a);
  connect(b);
  connect(c);
  ASSERT_EQ(a.link->ui_state().members.size(), 3u);
  // c drops off the relay: removed for presence.
  disconnect(c);
  advance(25s);
  EXPECT_EQ(a.link->ui_state().members.size(), 2u);
  // The statement no longer lists b: its removal goes to the service.
  {
    MutexLock lock(a.link->channels->mu);
    a.link->channels->refresh.emplace_back(1, signer_.statement({.sid = "S1", .ts = 3000, .members = {1}}));
  }
  // The statement is only queued so far. It takes effect when the queue is polled while the time
  // advances.
  advance(5s);
  EXPECT_EQ(a.link->ui_state().members.size(), 1u);
  RefreshThreadState s = pass_state(a, clock_);
  ASSERT_TRUE(e2e_refresh_pass(s));
  {
    std::lock_guard lock(a.hooks->mu);
    // Just b's removal is reported, with the epoch a is in afterwards. The earlier removal of c
    // for presence does not appear in the list.
    EXPECT_EQ(a.hooks->removed, (std::vector<std::pair<uint64_t, uint64_t>>{{2, a.link->ui_state().epoch}}));
  }
  // After close no pass asks the service anything, and the thread ends.
  a.link->close();
  const Fetches before = fetches(*a.hooks);
  EXPECT_FALSE(e2e_refresh_pass(s));
  // Gives the link's own thread five permits it would use for passes if it were still running.
  a.pacer->allow(5);
  EXPECT_EQ(fetches(*a.hooks), before);
}

TEST_F(LinkNet, ThreadRunsPassesUntilTheLinkGoes) {
  LinkPeer& p = add(7, 1);
  hv::testing::Notifier fetched;
  // The counter is atomic because the link's thread raises it while the test reads it. Both
  // fetches return nothing, so no text reaches the queue.
  struct CountingHooks final : E2eServiceHooks {
    hv::testing::Notifier* n;
    std::atomic<int> statements{0};
    std::optional<E2eCredentials> e2e_credentials() override { return E2eCredentials{}; }
    std::optional<std::string> fetch_e2e_ticket() override { return std::nullopt; }
    std::optional<std::string> fetch_e2e_statement() override {
      ++statements;
      n->notify();
      return std::nullopt;
    }
    void report_removed(uint64_t, uint64_t) override {}
  };
  auto hooks = std::make_shared<CountingHooks>();
  hooks->n = &fetched;
  auto pacer = std::make_shared<ManualPacer>();
  auto link = e2e_link_new(E2eLinkParams{.sid = "S1", .data_dir = p.link->data_dir, .hooks = hooks,
                                         .clock = &clock_, .pacer = pacer},
                           signer_.site_keys());
  pacer->allow(1);
  EXPECT_TRUE(fetched.wait([&] { return hooks->statements.load() == 1; }));
  // Observes the link without owning it, so expired() after the reset shows that no other owner,
  // the thread included, is left.
  std::weak_ptr<E2eLink> weak = link;
  link.reset();  // joins the thread
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(hooks->statements.load(), 1);
}

}  // namespace
}  // namespace hv::e2e::testing_link
