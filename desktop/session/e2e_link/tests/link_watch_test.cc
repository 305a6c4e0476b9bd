// The link as the watchers' hub: registration, key statements and verdicts
// queued by the poll, frame reports, the plug-in version note, report
// evidence, and the watch link end to end over loopback at session stop.
#include <gtest/gtest.h>

#include "desktop/session/e2e_link/tests/link_fixture.h"
#include "testing/notifier.h"
#include "testing/watch/watch_plugin_client.h"

namespace hv::e2e::testing_link {
namespace {

// Registers watchers with a link and checks the JSON lines it queues for them. Registration gives
// a watcher an id and a receiver; poll() then queues a key statement when its content has changed
// and, every 250 ms, a verdict on the frames reported through watcher_message(). The receivers are
// drained without waiting, so a poll has to come before a read. close() closes the watchers'
// channels and refuses new registrations. The last test takes the same path through a loopback
// listener and a plug-in client, where calls arrive on another thread and the test must wait for
// them.
std::vector<std::string> take_all(StatementReceiver& rx) {
  std::vector<std::string> out;
  Bytes line;
  while (rx.take(line, 0ms) == StatementReceiver::Take::kLine) out.emplace_back(line.begin(), line.end());
  return out;
}

// The text must be valid JSON, because the result is dereferenced at once.
JsonValue parsed(const std::string& text) { return *json_read(text); }

// The link as the watch connection sees it, telling the test what it did.
class NotifyingHub final : public WatchHub {
 public:
  explicit NotifyingHub(std::shared_ptr<E2eLink> link) : link_(std::move(link)) {}
  std::optional<WatcherRegistration> register_watcher(bool send_mode, std::string_view sid) override {
    auto r = link_->register_watcher(send_mode, sid);
    notifier.notify();
    return r;
  }
  void watcher_message(uint64_t id, const JsonValue& message) override {
    link_->watcher_message(id, message);
    notifier.notify();
  }
  void unregister_watcher(uint64_t id) override {
    link_->unregister_watcher(id);
    notifier.notify();
  }
  // Notified after the link has handled a call, so a waiting test that wakes up finds the link's
  // state already changed.
  hv::testing::Notifier notifier;

 private:
  std::shared_ptr<E2eLink> link_;
};

class WatchNet : public FilterNet {
 protected:
  // Drains the receiver and expects exactly one line. With none it records the failure and returns
  // null JSON, so that lines[0] is not read from an empty list.
  nlohmann::json only_statement(StatementReceiver& rx) {
    const auto lines = take_all(rx);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0]);
  }
  // Takes link.mu itself, so the caller must not hold it. The link needs a room that already has
  // its keys, since both results are dereferenced.
  uint32_t daw_kid(E2eLink& link, uint16_t inst) {
    MutexLock lock(link.mu);
    const auto streams = room_daw_streams(*link.room);
    const uint32_t leaf = *room_own_leaf(*link.room);
    // Packs the low 8 bits of the epoch from bit 24, the leaf from bit 16, a fixed 1 at bit 12 and
    // the instance below it. Epoch 3, leaf 1 and instance 5 give 0x03011005. The instance has to
    // stay under 4096, or it would run into bit 12.
    return static_cast<uint32_t>(streams->first & 0xFF) << 24 | leaf << 16 | 1u << 12 | inst;
  }
};

TEST_F(WatchNet, StatementNamesKeysStreamAndLeavesAndIsSentOnlyWhenItChanges) {
  auto sender = a_->link->register_watcher(true, "S1");
  auto receiver = a_->link->register_watcher(false, "S1");
  ASSERT_TRUE(sender && receiver);
  uint16_t counter_before;
  {
    MutexLock lock(a_->link->mu);
    // Read before the poll, because the poll is what takes a stream index for the sending watcher
    // and moves this counter on.
    counter_before = a_->link->room->next_stream_index;
  }
  send(*a_, a_->link->poll());
  const nlohmann::json s = only_statement(sender->statements);
  const nlohmann::json r = only_statement(receiver->statements);
  EXPECT_EQ(s.size(), 10u);
  EXPECT_EQ(s["t"], "keys");
  EXPECT_EQ(s["sid"], "S1");
  EXPECT_EQ(s["required"], true);
  EXPECT_EQ(s["inst"], counter_before);
  EXPECT_EQ(s["send"], true);
  EXPECT_EQ(s["daw"].get<std::string>().size(), 64u);
  EXPECT_EQ(s["daw"], r["daw"]);
  // Maps each user id to a list of leaves: user 1 sits at leaf 0 and user 2 at leaf 1.
  EXPECT_EQ(s["leaves"], (nlohmann::json{{"1", {0}}, {"2", {1}}}));
  // A receiving watcher has no stream of its own, so its field is null and it uses up no index.
  EXPECT_TRUE(r["inst"].is_null());
  EXPECT_EQ(r["send"], false);
  {
    MutexLock lock(a_->link->mu);
    EXPECT_EQ(a_->link->room->next_stream_index, counter_before + 1) << "only the sender took an index";
    EXPECT_EQ(s["epoch"], room_daw_streams(*a_->link->room)->first);
    EXPECT_EQ(s["leaf"], *room_own_leaf(*a_->link->room));
  }
  // The keys stand in sorted order, so equal statements give equal texts.
  std::vector<std::string> keys;
  for (const auto& m : parsed(s.dump()).members) keys.push_back(m.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  send(*a_, a_->link->poll());
  EXPECT_TRUE(take_all(sender->statements).empty()) << "unchanged, so nothing new";

  // A new epoch changes the statement; the sender gets a new stream, keeps two.
  LinkPeer& c = add(3, 3);
  connect(c);
  advance(2s);
  const auto lines = take_all(sender->statements);
  ASSERT_FALSE(lines.empty());
  // Several statements may have been queued while c joined, and the last one describes the current
  // state.
  const nlohmann::json later = nlohmann::json::parse(lines.back());
  EXPECT_NE(later["epoch"], s["epoch"]);
  EXPECT_NE(later["daw"], s["daw"]);
  ASSERT_TRUE(later["prev"].is_object());
  EXPECT_EQ(later["send"], true);
  MutexLock lock(a_->link->mu);
  ASSERT_EQ(a_->link->watchers.size(), 2u);
  EXPECT_LE(a_->link->watchers[0].streams.size(), 2u);
  // The newest stream stands last in the list, and its index is the one the latest statement
  // announced.
  EXPECT_EQ(a_->link->watchers[0].streams.back().second, later["inst"].get<uint16_t>());
}

TEST_F(LinkNet, NoRoomNoStatementAndARoomWithoutKeysSaysRequiredOnce) {
  LinkPeer& p = add(4, 4);
  auto w = p.link->register_watcher(true, "S1");
  ASSERT_TRUE(w);
  EXPECT_TRUE(p.link->poll().empty());
  EXPECT_TRUE(take_all(w->statements).empty());
  // Joined, but the relay has not answered yet: a room without a group.
  (void)p.link->join(welcome(), {{1, 4}});
  (void)p.link->poll();
  (void)p.link->poll();
  // Two polls after the join leave a single line, so this short statement too is sent again only
  // when it changes.
  EXPECT_EQ(take_all(w->statements), std::vector<std::string>{R"({"required":true,"t":"keys"})"});
}

TEST_F(LinkNet, RegistrationChecksTheSidAndKeepsAtMost16) {
  LinkPeer& p = add(4, 4);
  // The sid must match exactly: another case or a trailing space is enough for a refusal.
  EXPECT_FALSE(p.link->register_watcher(true, "s1"));
  EXPECT_FALSE(p.link->register_watcher(true, "S1 "));
  std::vector<WatcherRegistration> regs;
  for (int i = 0; i < 16; ++i) {
    auto r = p.link->register_watcher(false, "S1");
    ASSERT_TRUE(r);
    // Ids start at 1 although two registrations were refused just before, so a refusal uses up no
    // id.
    EXPECT_EQ(r->id, static_cast<uint64_t>(i + 1));
    // Keeping the registrations keeps their receivers alive, so all 16 places stay taken by open
    // channels.
    regs.push_back(std::move(*r));
  }
  EXPECT_FALSE(p.link->register_watcher(false, "S1"));
  // Frees one of the 16 places. The next watcher gets 17 and not the freed 5, so a late message
  // under an old id cannot reach a different watcher.
  p.link->unregister_watcher(5);
  auto next = p.link->register_watcher(false, "S1");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 17u) << "ids are never reused";
}

TEST_F(WatchNet, WatcherWithAClosedChannelIsDroppedAndTheOthersKeepTheirOrder) {
  auto w1 = a_->link->register_watcher(false, "S1");
  auto w2 = a_->link->register_watcher(false, "S1");
  auto w3 = a_->link->register_watcher(false, "S1");
  { StatementReceiver gone = std::move(w2->statements); }
  // This poll has a first key statement for all three watchers, and the one whose receiver was
  // destroyed above is gone after it.
  send(*a_, a_->link->poll());
  MutexLock lock(a_->link->mu);
  ASSERT_EQ(a_->link->watchers.size(), 2u);
  EXPECT_EQ(a_->link->watchers[0].id, 1u);
  // Removing the middle watcher moves the third up to index 1, but it keeps its id, so watchers
  // have to be found by id and not by position.
  EXPECT_EQ(a_->link->watchers[1].id, 3u);
}

TEST_F(WatchNet, ReceivedReportsGetVerdictsEvery250ms) {
  // b's plug-in sends on the stream b's link hands it; a's plug-in reports receiving it.
  auto b_plugin = b_->link->register_watcher(true, "S1");
  send(*b_, b_->link->poll());
  // b's link hands out the instance in its first key statement, so b has to be polled before the
  // kid can be worked out.
  const uint16_t inst = only_statement(b_plugin->statements)["inst"];
  const uint32_t kid = daw_kid(*b_->link, inst);
  auto w = a_->link->register_watcher(false, "S1");
  // This poll queues a's key statement, which is drained next so that the lines counted later are
  // verdicts only.
  send(*a_, a_->link->poll());
  (void)take_all(w->statements);

  const std::string tag = "00112233445566778899aabbccddeeff";
  const uint32_t stale = kid ^ 0x01000000;  // another epoch: pruned
  // Reports three frames with the same tag: one under the real kid, one with the lowest epoch bit
  // flipped, and one with bits 12 to 15 cleared. With the kid 0x03011005 these would be
  // 0x03011005, 0x02011005 and 0x03010005. Only the first may be kept.
  a_->link->watcher_message(w->id, parsed(R"({"t":"rx","f":[[)" + std::to_string(kid) + ",1,\"" + tag + "\"],[" +
                                          std::to_string(stale) + ",1,\"" + tag + "\"],[" +
                                          std::to_string(kid & ~0xF000u) + ",1,\"" + tag + "\"]]}"));
  {
    MutexLock lock(a_->link->mu);
    EXPECT_EQ(a_->link->watchers[0].verdict_kids, (std::set<uint32_t>{kid}));
  }
  // Moves the clock without polling, so the polls written here are the only ones: nothing may come
  // at 249 ms, and one line must come at 250 ms.
  clock_.advance(249ms);
  send(*a_, a_->link->poll());
  EXPECT_TRUE(take_all(w->statements).empty());
  clock_.advance(1ms);
  send(*a_, a_->link->poll());
  const auto lines = take_all(w->statements);
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json v = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(v["t"], "verdict");
  ASSERT_EQ(v["v"].size(), 1u);
  EXPECT_EQ(v["v"][0][0], kid);
  // Either verdict is accepted, because the test is about the timing and the kid and not about how
  // the tag is judged.
  EXPECT_TRUE(v["v"][0][1] == "ok" || v["v"][0][1] == "unverified") << v.dump();
  // The set is kept: another line after the next 250 ms.
  clock_.advance(250ms);
  send(*a_, a_->link->poll());
  // No new report came in between, so this line rests on the kid kept from the first one.
  EXPECT_EQ(take_all(w->statements).size(), 1u);
}

TEST_F(WatchNet, ReportsFromUnknownWatchersOrNotRxAreIgnored) {
  auto w = a_->link->register_watcher(false, "S1");
  const std::string report = R"({"t":"tx","f":[[4096,1,"00112233445566778899aabbccddeeff"]]})";
  a_->link->watcher_message(w->id, parsed(report));      // receive mode: no "tx"
  // The same frame as a proper rx report, but under id 10, which no watcher has.
  a_->link->watcher_message(w->id + 9, parsed(R"({"t":"rx","f":[[4096,1,"00112233445566778899aabbccddeeff"]]})"));
  MutexLock lock(a_->link->mu);
  EXPECT_TRUE(a_->link->watchers[0].verdict_kids.empty());
}

TEST_F(WatchNet, PluginVersionNotes) {
  const std::string send_note =
      "The Halvern plugin in your DAW (0.4.6) can't send encrypted DAW audio. Update the plugin (More > Update); "
      "until then nothing is sent from it.";
  const std::string play_note =
      "The Halvern plugin in your DAW (0.4.6) can't play encrypted DAW audio. Update the plugin (More > Update); "
      "until then nothing is played from it.";
  // Versions from 0.4.7 on get no note. A fourth part and plus signs do no harm, and 0.5 passes
  // with two parts while 0.4 does not. A version with an unreadable part counts as too old, an
  // empty one is called an older version, and a long one is cut to 16 characters in the text. The
  // send flag picks between the sending and the playing wording.
  const struct {
    const char* version;
    bool send;
    std::string want;
  } kCases[] = {
      {"0.4.6", false, play_note},
      {"0.4.6", true, send_note},
      {"0.4.7", false, ""},
      {"0.5", false, ""},
      {"1.0.0", true, ""},
      {"+0.+4.+7", false, ""},
      {"0.4.7.1", false, ""},
      {"0.4.x", false, "The Halvern plugin in your DAW (0.4.x) can't play encrypted DAW audio. Update the plugin "
                       "(More > Update); until then nothing is played from it."},
      {"0.4", false, "The Halvern plugin in your DAW (0.4) can't play encrypted DAW audio. Update the plugin "
                     "(More > Update); until then nothing is played from it."},
      {"", true, "The Halvern plugin in your DAW (an older version) can't send encrypted DAW audio. Update the "
                 "plugin (More > Update); until then nothing is sent from it."},
      {"abc", false, "The Halvern plugin in your DAW (abc) can't play encrypted DAW audio. Update the plugin "
                     "(More > Update); until then nothing is played from it."},
      {"0.1.2345678901234567", false,
       "The Halvern plugin in your DAW (0.1.234567890123) can't play encrypted DAW audio. Update the plugin "
       "(More > Update); until then nothing is played from it."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    // All cases run on one link, so an empty expectation after a noted version also shows that the
    // old note is cleared.
    e2e_plugin_version_note(*a_->link, c.version, c.send);
    EXPECT_EQ(a_->link->ui_state().plugin_note, c.want);
  }
  LinkPeer& plain = add(5, 5);
  plain.hooks->creds.reset();
  (void)plain.link->join(welcome(), {});
  e2e_plugin_version_note(*plain.link, "0.1.0", true);
  EXPECT_EQ(plain.link->ui_state().plugin_note, "") << "no note while not encrypted";
}

TEST_F(WatchNet, ReportEvidenceOnlyAboutTheReportedMember) {
  // Covers three ways to get nothing: an id that is not a member, a member about whom the room
  // keeps no evidence, and a link that never joined.
  EXPECT_FALSE(e2e_report_evidence(*a_->link, 0));
  EXPECT_FALSE(e2e_report_evidence(*a_->link, 2)) << "this room keeps no evidence";
  LinkPeer& fresh = add(6, 6);
  EXPECT_FALSE(e2e_report_evidence(*fresh.link, 1)) << "no room";
}

TEST_F(WatchNet, CloseClosesEveryWatchersChannel) {
  auto w = a_->link->register_watcher(true, "S1");
  send(*a_, a_->link->poll());
  (void)take_all(w->statements);
  a_->link->close();
  Bytes line;
  // The queue was emptied before the close, so what take() reports here is the closed channel and
  // not a line left over.
  EXPECT_EQ(w->statements.take(line, 0ms), StatementReceiver::Take::kClosed);
  EXPECT_FALSE(a_->link->register_watcher(true, "S1"));
}

// A plug-in watches over loopback: keys, verdicts, and "wipe" at session stop,
// after which the link asks the service nothing more.
TEST_F(WatchNet, PlugInWatchesOverLoopbackUntilTheSessionStops) {
  constexpr std::string_view kSecret = "app-link secret of at least thirty-two characters";
  std::shared_ptr<E2eLink> link = a_->link;
  auto hub = std::make_shared<NotifyingHub>(link);
  hv::testing::WatchListener listener(std::string(kSecret), [hub] { return hub; },
                                      WatchServerOptions{.clock = &clock_});
  hv::testing::WatchPluginClient plugin(listener.port());
  ASSERT_TRUE(plugin.handshake(kSecret));
  // The hello carries the mode and the sid, which arrive at the hub as a registration.
  plugin.send_sealed(R"({"t":"hello","mode":"send","sid":"S1","ver":"0.4.7"})");
  // The hello is handled on another thread, and a poll made before the registration would find no
  // watcher to send to. The condition takes link->mu, so the test must not hold it while waiting.
  ASSERT_TRUE(hub->notifier.wait([&] {
    MutexLock lock(link->mu);
    return link->watchers.size() == 1;
  }));
  send(*a_, link->poll());
  auto statement = plugin.read_sealed();
  ASSERT_TRUE(statement);
  const nlohmann::json keys = nlohmann::json::parse(*statement);
  EXPECT_EQ(keys["t"], "keys");
  EXPECT_EQ(keys["send"], true);
  EXPECT_EQ(keys["leaves"].size(), 2u);

  const uint32_t kid = daw_kid(*link, keys["inst"]);
  plugin.send_sealed(R"({"t":"rx","f":[[)" + std::to_string(kid) + R"(,3,"00112233445566778899aabbccddeeff"]]})");
  // Waits until the report is stored, since advancing and polling before that would produce no
  // verdict and leave the read below without its line.
  ASSERT_TRUE(hub->notifier.wait([&] {
    MutexLock lock(link->mu);
    return !link->watchers[0].verdict_kids.empty();
  }));
  clock_.advance(250ms);
  send(*a_, link->poll());
  auto verdict = plugin.read_sealed();
  ASSERT_TRUE(verdict);
  EXPECT_EQ(nlohmann::json::parse(*verdict)["t"], "verdict");

  // Taken just before the close, as the baseline for the total compared at the end.
  int fetches_at_stop;
  {
    std::lock_guard lock(a_->hooks->mu);
    fetches_at_stop = a_->hooks->statement_fetches + a_->hooks->ticket_fetches;
  }
  link->close();
  // The wipe has to be the last message: the plug-in reads it first, and after it the connection
  // is at its end.
  EXPECT_EQ(plugin.read_sealed(), R"({"t":"wipe"})");
  EXPECT_TRUE(plugin.at_end());
  a_->pacer->allow(5);  // passes the thread would make; it has stopped
  std::lock_guard lock(a_->hooks->mu);
  EXPECT_EQ(a_->hooks->statement_fetches + a_->hooks->ticket_fetches, fetches_at_stop);
}

}  // namespace
}  // namespace hv::e2e::testing_link
