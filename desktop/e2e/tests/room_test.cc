// Whole rooms through the relay double: creation, external joins, a later
// joiner, removals by presence and by statement, a crashed member that
// rejoins, sealed voice, tampering, and the room's timers and control ops.
#include "desktop/e2e/room.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "desktop/e2e/breadcrumb.h"
#include "base/panic.h"
#include "desktop/e2e/peer_input_guard.h"
#include "desktop/e2e/tests/room_fixture.h"
#include "testing/hex.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

using testing_room::frame_named;
using testing_room::RoomNet;
using testing_room::RoomPeer;

template <class T>
std::vector<T> outputs_of(const RoomOutputs& outs) {
  std::vector<T> v;
  for (const RoomOutput& o : outs) {
    if (auto* t = std::get_if<T>(&o)) v.push_back(*t);
  }
  return v;
}

std::vector<uint8_t> control_ops(const RoomOutputs& outs) {
  std::vector<uint8_t> ops;
  for (const SendControl& c : outputs_of<SendControl>(outs)) ops.push_back(c.bytes[0]);
  return ops;
}

TEST_F(RoomNet, NewRoomIsJoining) {
  RoomPeer& a = add(1, 1);
  const RoomView v = room_view(*a.room, clock_.now());
  EXPECT_EQ(v, (RoomView{.state = "joining"}));
  EXPECT_FALSE(room_own_keys(*a.room));
  EXPECT_FALSE(room_own_leaf(*a.room));
  EXPECT_FALSE(room_daw_streams(*a.room));
  EXPECT_FALSE(room_seal_frame(*a.room, 1, as_bytes("x"), {}));
  RoomConfig other{.sid = "S2", .own_uid = 1, .own_did = a.device.did, .keys = signer_.site_keys()};
  EXPECT_EQ(room_new(other, a.device.key, signer_.ticket(a.device)).error(), rules("ticket is not for this device"));
}

TEST_F(RoomNet, FiveMembersStayInStep) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  RoomPeer& c = add(3, 3);
  RoomPeer& d = add(4, 4);
  RoomPeer& e = add(5, 5);
  connect(a);  // the relay has no group: a creates it
  EXPECT_EQ(a.epoch(), 0u);
  connect(b);
  connect(c);
  connect(d);
  expect_in_step({&a, &b, &c, &d});
  EXPECT_EQ(a.epoch(), 3u);
  EXPECT_EQ(room_own_leaf(*d.room), 3u);
  send_voice(a, "hello from a");
  for (RoomPeer* p : {&b, &c, &d}) {
    ASSERT_EQ(p->opened.size(), 1u) << p->device.uid;
    EXPECT_EQ(as_chars(p->opened[0]), "hello from a");
  }
  const RoomView view = room_view(*b.room, clock_.now());
  ASSERT_EQ(view.members.size(), 4u);
  EXPECT_EQ(view.members[3], (RoomViewMember{4, "app 4", "musician", 1}));
  ASSERT_TRUE(view.previous_code);

  // A later joiner.
  advance(1s);
  connect(e);
  expect_in_step({&a, &b, &c, &d, &e});

  // d leaves the relay; 20 s later the smallest remaining leaf removes it.
  disconnect(d);
  advance(19s);
  EXPECT_EQ(a.room->mls.members.size(), 5u);
  advance(3s);
  expect_in_step({&a, &b, &c, &e});
  EXPECT_EQ(a.room->mls.members.size(), 4u);
  EXPECT_EQ(a.room->mls.pr, 1u);

  // The service drops c: the statement removes it and a reports it.
  const std::string stmt = signer_.statement({.ts = 2000, .members = {1, 2, 4, 5}});
  for (RoomPeer* p : {&a, &b, &c, &e}) room_take_statement(*p->room, stmt, clock_.now());
  advance(2s);
  expect_in_step({&a, &b, &e});
  EXPECT_EQ(outputs_of<ReportRemoved>(a.log), (std::vector<ReportRemoved>{{3, a.epoch()}}));
  EXPECT_TRUE(outputs_of<ReportRemoved>(b.log).empty());
  ASSERT_FALSE(c.room->mls.group);
  EXPECT_EQ(c.alerts().back().code, RoomAlert::kRemoved);
  // c opens nothing new, and its frames are refused.
  const size_t c_opened = c.opened.size();
  send_voice(b, "after c left");
  EXPECT_EQ(c.opened.size(), c_opened);
  EXPECT_FALSE(room_seal_frame(*c.room, 1, as_bytes("x"), {}));

  // e "crashes": its room is dropped unannounced, and a new room of the same
  // device rejoins and replaces its leaf.
  make_room(e);
  handle(e, room_relay_sync(*e.room, relay_.epoch(), false, clock_.now()));
  pump();
  expect_in_step({&a, &b, &e});
  EXPECT_EQ(a.room->mls.members.size(), 3u);
  // One leaf for e again; the old one went as a resync.
  EXPECT_EQ(room_member_leaves(*a.room)[5], std::vector<uint32_t>{*room_own_leaf(*e.room)});
  send_voice(e, "back again");
  EXPECT_EQ(as_chars(b.opened.back()), "back again");
  EXPECT_TRUE(a.open_errors.empty());
}

TEST_F(RoomNet, NextEpochFramesWaitAndAreReleased) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  const uint64_t e = b.epoch();
  relay_.faults(b.peer).hold = true;  // b hears of the next epoch late
  RoomPeer& c = add(3, 3);
  connect(c);
  ASSERT_EQ(a.epoch(), e + 1);
  send_voice(a, "next epoch");
  relay_.release(b.peer);
  pump();
  EXPECT_EQ(b.epoch(), e + 1);
  ASSERT_FALSE(b.opened.empty());
  EXPECT_EQ(as_chars(b.opened.back()), "next epoch");

  // The queue holds 64 frames; the 65th is dropped, still pending.
  const SframeKid kid = make_kid(b.epoch() + 1, 0, 1, 1);
  for (int i = 0; i < 65; ++i) {
    auto r = room_open_frame(*b.room, 1, false, 0, {}, frame_named(kid, i), clock_.now());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, E2eErrorKind::kPending);
  }
  EXPECT_EQ(b.room->queue.size(), 64u);
  advance(600ms);
  EXPECT_TRUE(b.room->queue.empty());
}

TEST_F(RoomNet, KeyIdsOfOwnStreams) {
  RoomPeer& a = add(1, 1);
  connect(a);
  for (uint8_t i = 2; i <= 4; ++i) connect(add(i, i));
  RoomPeer& d = *peers_[3];
  ASSERT_EQ(room_own_leaf(*d.room), 3u);
  d.room->epoch_secret->second = 258;  // seal as if in epoch 258
  auto first = room_seal_frame(*d.room, 2, as_bytes("x"), {});
  auto second = room_seal_frame(*d.room, 1, as_bytes("y"), {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sframe_parse_header(*first)->kid, 0x02032001u);
  EXPECT_EQ(sframe_parse_header(*second)->kid, 0x02031002u);
  EXPECT_EQ(room_daw_streams(*d.room)->second, std::vector<SframeKid>{0x02031002u});
  EXPECT_EQ(room_next_stream_index(*d.room), 3u);
  d.room->next_stream_index = kMaxStreamIndex + 1;
  EXPECT_FALSE(room_next_stream_index(*d.room));
  EXPECT_FALSE(room_seal_frame(*d.room, 3, as_bytes("z"), {}));
}

TEST_F(RoomNet, StaggeredCommitters) {
  RoomPeer& a = add(1, 1);
  connect(a);
  for (uint8_t i = 2; i <= 6; ++i) connect(add(i, i));
  // The statement voids the members at leaves 1, 3 and 4: leaves 0, 2 and 5 remain.
  const std::string stmt = signer_.statement({.ts = 2000, .members = {1, 3, 6}});
  const Instant now = clock_.now();
  const struct { size_t peer; Duration delay; } kCases[] = {{0, 200ms}, {2, 1300ms}, {5, 1600ms}};
  for (const auto& c : kCases) {
    E2eRoom& room = *peers_[c.peer]->room;
    room.commit_at.reset();
    room_take_statement(room, stmt, now);
    ASSERT_TRUE(room.commit_at) << c.peer;
    EXPECT_EQ(*room.commit_at - now, c.delay) << c.peer;
  }
  // A statement of the same ts is ignored.
  const std::string same_ts = signer_.statement({.ts = 2000, .members = {1, 2, 3, 4, 5, 6}});
  room_take_statement(*a.room, same_ts, now);
  EXPECT_EQ(a.room->statement->text, stmt);
  advance(2s);
  EXPECT_EQ(a.room->mls.members.size(), 3u);
  expect_in_step({peers_[0].get(), peers_[2].get(), peers_[5].get()});
}

// The leaves the commit `room` makes at once, after forgetting any earlier
// one, names as absent (empty: no commit).
std::vector<uint32_t> presence_commit_now(E2eRoom& room, uint32_t pr, Instant now) {
  room_discard_pending(room.mls);
  room.commit_pending_since.reset();
  room.mls.pr = pr;
  room.commit_at = now;
  std::vector<uint32_t> pres;
  for (const SendControl& s : outputs_of<SendControl>(room_tick(room, now))) {
    if (s.bytes[0] != kOpCommit) continue;
    auto msg = mls::decode_message(control_decode(s.bytes)->payload);
    pres = commit_ad_read(std::get<mls::PublicMessage>(msg->body).content.authenticated_data)->pres;
  }
  return pres;
}

TEST_F(RoomNet, PresenceRemovalsAreCapped) {
  RoomPeer& a = add(1, 1);
  connect(a);
  for (uint8_t i = 2; i <= 4; ++i) connect(add(i, i));
  for (size_t i = 1; i < 4; ++i) disconnect(*peers_[i]);
  const struct { uint32_t pr; size_t removed; } kCases[] = {{0, 3}, {3, 1}, {4, 0}};
  clock_.advance(20s);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pr);
    EXPECT_EQ(presence_commit_now(*a.room, c.pr, clock_.now()).size(), c.removed);
  }
}

TEST_F(RoomNet, AbsenceCountsFromWhenAMemberWasLastKnownPresent) {
  for (uint8_t i = 1; i <= 3; ++i) connect(add(i, i));
  E2eRoom& room = *peers_[0]->room;
  clock_.advance(60s);  // a quiet minute: no member list, nothing heard
  room_set_present(room, {1}, clock_.now());  // b and c were present until this list
  EXPECT_TRUE(presence_commit_now(room, 0, clock_.now()).empty());
  clock_.advance(19s);
  room_note_alive(room, 3, clock_.now());  // a message of c opened
  clock_.advance(1s);
  EXPECT_EQ(presence_commit_now(room, 0, clock_.now()), std::vector<uint32_t>{1});
}

TEST_F(RoomNet, CappedPresenceCommitKeepsItsCommitterElected) {
  for (uint8_t i = 1; i <= 4; ++i) connect(add(i, i));
  RoomPeer& c = *peers_[2];
  ASSERT_EQ(room_own_leaf(*c.room), 2u);
  for (size_t i : {0, 1, 3}) disconnect(*peers_[i]);
  clock_.advance(20s);
  // Removing leaf 0 alone would leave leaf 1 as the elected remover, and
  // every member would refuse the commit: c waits instead.
  const struct { uint32_t pr; std::vector<uint32_t> removed; } kCases[] = {
      {0, {0, 1, 3}}, {2, {0, 1}}, {3, {}}, {4, {}}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.pr);
    EXPECT_EQ(presence_commit_now(*c.room, k.pr, clock_.now()), k.removed);
  }
}

TEST_F(RoomNet, RefreshedTicketIsCheckedBeforeTheRoomKeepsIt) {
  RoomPeer& a = add(1, 1);
  RoomPeer& lone = add(2, 2);  // no group yet
  connect(a);
  const hv::testing::TestSigner other_site(0x33);
  auto bad_for = [&](const hv::testing::TestDevice& d) {
    return std::vector<std::pair<std::string, std::string>>{
        {"older", signer_.ticket(d, {.iat = 999})},
        {"other session", signer_.ticket(d, {.sid = "S2", .iat = 1500})},
        {"other device", signer_.ticket(hv::testing::test_device(d.uid, 9), {.iat = 1500})},
        {"other signer", other_site.ticket(d, {.iat = 1500})},
        {"garbage", "not a ticket"},
    };
  };
  const std::string lone_ticket = lone.room->mls.ticket_text;
  for (const auto& [name, bad] : bad_for(lone.device)) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(room_update_ticket(*lone.room, bad, clock_.now()).empty());
    EXPECT_EQ(lone.room->mls.ticket_text, lone_ticket);
  }
  for (const auto& [name, bad] : bad_for(a.device)) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(room_update_ticket(*a.room, bad, clock_.now()).empty());
    a.room->commit_pending_since = clock_.now();
    EXPECT_TRUE(room_update_ticket(*a.room, bad, clock_.now()).empty());
    a.room->commit_pending_since.reset();
    EXPECT_FALSE(a.room->stashed_ticket);
  }
  // A good one: kept without a group, sent in a commit with one.
  const std::string fresh = signer_.ticket(lone.device, {.iat = 1500});
  EXPECT_TRUE(room_update_ticket(*lone.room, fresh, clock_.now()).empty());
  EXPECT_EQ(lone.room->mls.ticket_text, fresh);
  EXPECT_EQ(control_ops(room_update_ticket(*a.room, signer_.ticket(a.device, {.iat = 1500}), clock_.now())),
            std::vector<uint8_t>{kOpCommit});
}

TEST_F(RoomNet, PresenceForgetsIdsThatAreNotMembers) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  for (uint64_t id = 100; id < 200; ++id) room_set_present(*a.room, {1, id}, clock_.now());
  // b is a member off the relay: its last sighting stays for the absence timer.
  EXPECT_EQ(a.room->seen_at.size(), 3u);
  EXPECT_TRUE(a.room->seen_at.count(2));
  EXPECT_TRUE(a.room->seen_at.count(199));
}

size_t alerts_of(const RoomPeer& p, RoomAlert code) {
  size_t n = 0;
  for (const AlertOutput& a : p.alerts()) n += a.code == code ? 1 : 0;
  return n;
}

// Every connection is cut at once after a quiet minute (no member list came
// in it); the relay is reachable again 2 s later and the members come back
// one by one. Nobody is removed, and voice flows without a forgery alarm.
TEST_F(RoomNet, MembersSlowToComeBackAfterADropStay) {
  for (uint8_t i = 1; i <= 5; ++i) connect(add(i, i));
  std::vector<RoomPeer*> all;
  for (auto& p : peers_) all.push_back(p.get());
  const uint64_t epoch = all[0]->epoch();
  for (RoomPeer* p : all) send_voice(*p, "before");
  advance(60s);
  for (RoomPeer* p : all) {
    relay_.disconnect(p->peer);
    p->connected = false;
  }
  clock_.advance(2s);
  const Duration kComesBackAfter[] = {400ms, 300ms, 500ms, 600ms, 900ms};
  for (size_t i = 0; i < all.size(); ++i) {
    advance(kComesBackAfter[i]);
    connect(*all[i]);
  }
  advance(3s);
  expect_in_step(all);
  EXPECT_EQ(all[0]->epoch(), epoch);
  for (RoomPeer* p : all) send_voice(*p, "after");
  advance(3s);
  for (RoomPeer* p : all) {
    SCOPED_TRACE(p->device.uid);
    EXPECT_EQ(alerts_of(*p, RoomAlert::kRemoved), 0u);
    EXPECT_EQ(alerts_of(*p, RoomAlert::kForgedStream), 0u);
    EXPECT_EQ(as_chars(p->opened.back()), "after");
    EXPECT_TRUE(room_view(*p->room, clock_.now()).unverified.empty());
  }
}

// The relay stops reading the talker's link for 4 s (its voice goes the
// other way, over the datagram path) and then delivers the manifests it held
// in one burst, the listener's timer ticking between them. Nothing was
// forged: the listener stays quiet and the talker verified.
TEST_F(RoomNet, ManifestsHeldByAStalledRelayAreNoForgery) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  std::vector<Bytes> held;  // a's application messages, unread by the relay
  bool stalled = true;
  auto tick_a = [&] {
    for (RoomOutput& o : room_tick(*a.room, clock_.now())) {
      if (auto* app = std::get_if<SendApp>(&o); app && stalled) {
        held.push_back(std::move(app->bytes));
      } else {
        handle(a, {std::move(o)});
      }
    }
  };
  auto step = [&](Duration d, bool tick_talker) {
    clock_.advance(d);
    send_voice(a, "voice");
    if (tick_talker) tick_a();
    handle(b, room_tick(*b.room, clock_.now()));
    pump();
  };
  for (int i = 0; i < 200; ++i) step(20ms, i % 5 == 0);
  ASSERT_GT(held.size(), 10u);
  const size_t opened_before = b.opened.size();
  for (Bytes& m : held) {
    relay_.app_from(a.peer, m);
    pump();
    step(5ms, false);
  }
  stalled = false;
  for (int i = 0; i < 150; ++i) step(20ms, i % 5 == 0);
  EXPECT_EQ(alerts_of(b, RoomAlert::kForgedStream), 0u);
  EXPECT_GT(b.opened.size(), opened_before);
  const RoomView view = room_view(*b.room, clock_.now());
  EXPECT_TRUE(view.muted.empty());
  EXPECT_TRUE(view.unverified.empty());
}

// A member away for longer than the grace is removed by the room's rules;
// once back on the relay it joins again by itself, warned once, and the
// stream checks of the epochs it went through are not kept.
TEST_F(RoomNet, AMemberRemovedForAbsenceJoinsAgainByItself) {
  for (uint8_t i = 1; i <= 3; ++i) connect(add(i, i));
  RoomPeer& a = *peers_[0];
  RoomPeer& b = *peers_[1];
  RoomPeer& c = *peers_[2];
  send_voice(a, "before");
  disconnect(c);
  advance(21s);
  ASSERT_EQ(a.room->mls.members.size(), 2u);
  connect(c);  // catches up through the log, which removes it
  EXPECT_EQ(alerts_of(c, RoomAlert::kRemoved), 1u);
  advance(3s);
  expect_in_step({&a, &b, &c});
  EXPECT_EQ(alerts_of(c, RoomAlert::kRemoved), 1u);
  EXPECT_EQ(alerts_of(a, RoomAlert::kRemoved) + alerts_of(b, RoomAlert::kRemoved), 0u);
  send_voice(a, "after");
  EXPECT_EQ(as_chars(c.opened.back()), "after");
  advance(6s);  // the earlier epochs' keys retire
  for (const auto& [kid, check] : b.room->manifests.streams) {
    EXPECT_EQ(kid_epoch_byte(kid), uint8_t(b.epoch())) << kid;
  }
}

// A joiner whose link drops between its external commit and the echo: the
// others entered the epoch with its leaf, and nobody published that epoch's
// GroupInfo. Back on the relay it joins again (its old leaf goes as a resync).
TEST_F(RoomNet, AJoinerThatLostItsEchoJoinsAgain) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  RoomPeer& c = add(3, 3);
  connect(a);
  connect(b);
  c.peer = relay_.connect(c.device.uid);
  c.connected = true;
  update_presence();
  handle(c, room_relay_sync(*c.room, relay_.epoch(), false, clock_.now()));
  relay_.faults(c.peer).drop = 1;  // the GroupInfo is on its way; the echo is lost
  pump();
  ASSERT_EQ(a.room->mls.members.size(), 3u);
  ASSERT_FALSE(c.room->mls.group);
  disconnect(c);
  connect(c);
  advance(3s);
  expect_in_step({&a, &b, &c});
  ASSERT_TRUE(room_own_leaf(*c.room));
  EXPECT_EQ(room_member_leaves(*a.room)[3], std::vector<uint32_t>{*room_own_leaf(*c.room)});
  send_voice(c, "in");
  EXPECT_EQ(as_chars(a.opened.back()), "in");
}

// A committer whose link drops before its commit's echo comes back after
// the pending commit was given up; the relay's log hands it its own commit.
TEST_F(RoomNet, ACommitterThatLostItsEchoCatchesUp) {
  for (uint8_t i = 1; i <= 3; ++i) connect(add(i, i));
  RoomPeer& a = *peers_[0];
  RoomPeer& b = *peers_[1];
  disconnect(*peers_[2]);
  advance(19900ms);
  relay_.faults(a.peer).hold = true;
  advance(4s);  // a commits the removal; the echo waits, a gives its commit up
  ASSERT_EQ(b.room->mls.members.size(), 2u);
  ASSERT_EQ(a.room->mls.members.size(), 3u);
  disconnect(a);
  connect(a);
  advance(3s);
  expect_in_step({&a, &b});
  EXPECT_EQ(b.room->mls.members.size(), 2u);  // a's new leaf replaced the old one
  EXPECT_EQ(alerts_of(a, RoomAlert::kInvalidKey), 0u);
}

// Five members join an empty relay at once: the relay tells one to start
// the group, and the others join it.
TEST_F(RoomNet, FiveMembersJoiningAtOnceEndInOneGroup) {
  for (uint8_t i = 1; i <= 5; ++i) {
    RoomPeer& p = add(i, i);
    p.peer = relay_.connect(p.device.uid);
    p.connected = true;
  }
  update_presence();
  for (auto& p : peers_) handle(*p, room_relay_sync(*p->room, relay_.epoch(), false, clock_.now()));
  pump();
  advance(8s);  // joiners that lose to each other back off: 1 s, 2 s, 2 s
  std::vector<RoomPeer*> all;
  for (auto& p : peers_) all.push_back(p.get());
  expect_in_step(all);
  EXPECT_EQ(all[0]->room->mls.members.size(), 5u);
  EXPECT_EQ(all[0]->epoch(), 4u);  // one start, four joins
}

// A relay may tell several members that it has no group before the first
// GroupInfo reaches it; it keeps one start and orders the joins into it.
// Every member that started a group of its own, alone in it, joins the
// relay's group when a commit of that group arrives, quietly.
TEST_F(RoomNet, MembersToldToStartAtOnceEndInOneGroup) {
  struct Case {
    size_t starters;  // of five, told to start before any GroupInfo came
    size_t keep;      // the start the relay keeps (its GroupInfo came last)
  };
  const Case kCases[] = {{2, 1}, {2, 0}, {4, 2}};
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const Case& c = kCases[n];
    SCOPED_TRACE(::testing::Message() << c.starters << " starters, start " << c.keep << " kept");
    relay_ = hv::testing::E2eRelayDouble();
    peers_.clear();
    for (uint8_t i = 1; i <= 5; ++i) add(10 * (n + 1) + i, i);
    std::vector<RoomPeer*> all;
    for (auto& p : peers_) all.push_back(p.get());
    for (size_t i = 0; i < c.starters; ++i) {
      all[i]->peer = relay_.connect(all[i]->device.uid);
      all[i]->connected = true;
      relay_.inject(all[i]->peer, kOpGroupInfo, 0, {});
    }
    update_presence();
    // The kept start publishes last.
    for (size_t i = 0; i < c.starters; ++i) {
      RoomPeer& p = *all[i == c.keep ? c.starters - 1 : (i == c.starters - 1 ? c.keep : i)];
      for (auto& d : relay_.take(p.peer)) handle(p, room_control_in(*p.room, d.bytes, clock_.now()));
      ASSERT_EQ(p.epoch(), 0u);
    }
    pump();
    for (size_t i = c.starters; i < all.size(); ++i) connect(*all[i]);
    advance(8s);  // losers that lose again to each other back off
    expect_in_step(all);
    EXPECT_EQ(all[0]->room->mls.members.size(), 5u);
    for (RoomPeer* p : all) {
      EXPECT_EQ(alerts_of(*p, RoomAlert::kInvalidKey), 0u) << p->device.uid;
      send_voice(*p, "in");
    }
    for (RoomPeer* p : all) EXPECT_EQ(p->opened.size(), 4u) << p->device.uid;
    EXPECT_TRUE(relay_.refusals().empty());
  }
}

TEST_F(RoomNet, JoinRequestsBackOff) {
  // Zero random bytes: no jitter.
  struct ZeroRandom final : Random {
    void fill(MutableByteSpan out) override { std::fill(out.begin(), out.end(), 0); }
  } zero;
  RoomPeer& a = add(1, 1);
  a.room->config.random = &zero;
  const Instant start = clock_.now();
  EXPECT_EQ(control_ops(room_relay_sync(*a.room, std::nullopt, false, start)), std::vector<uint8_t>{kOpJoinRequest});
  std::vector<Duration> gaps;
  Instant last = start;
  for (int ms = 100; ms <= 8000; ms += 100) {
    const Instant t = start + std::chrono::milliseconds(ms);
    if (!control_ops(room_tick(*a.room, t)).empty()) {
      gaps.push_back(t - last);
      last = t;
    }
  }
  ASSERT_GE(gaps.size(), 4u);
  EXPECT_EQ(gaps[0], Duration(500ms));
  EXPECT_EQ(gaps[1], Duration(1s));
  EXPECT_EQ(gaps[2], Duration(2s));
  EXPECT_EQ(gaps[3], Duration(2s));
  // With jitter: below 700 ms on top.
  a.room->config.random = &SystemRandom::instance();
  for (int i = 0; i < 20; ++i) {
    (void)room_request_join(*a.room, start);
    EXPECT_GE(*a.room->join_retry_at - start, Duration(2s));
    EXPECT_LT(*a.room->join_retry_at - start, Duration(2700ms));
  }
  // 0x84 without a group only arms the retry.
  RoomOutputs out = room_control_in(*a.room, control_encode(kOpRelayEpoch, 4, {}), start);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(*a.room->join_retry_at, start + a.room->join_backoff);
}

TEST_F(RoomNet, IntegrityFailures) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  // An authenticator message with a wrong roster digest.
  Bytes plain(41, 0);
  plain[0] = 2;
  for (int i = 0; i < 8; ++i) plain[1 + i] = uint8_t(a.epoch() >> (56 - 8 * i));
  auto auth = room_epoch_authenticator(a.room->mls);
  const Digest16 ea = epoch_authenticator(auth->span());
  std::copy(ea.begin(), ea.end(), plain.begin() + 9);
  Bytes too_short(plain.begin(), plain.end() - 1);
  for (const Bytes& p : {too_short}) handle(a, room_send_app(*a.room, 0, p));
  pump();
  EXPECT_TRUE(b.alerts().empty());
  const int joins = relay_.join_requests();
  handle(a, room_send_app(*a.room, 0, plain));
  pump();
  ASSERT_FALSE(b.alerts().empty());
  EXPECT_EQ(b.alerts()[0].code, RoomAlert::kIntegrity);
  EXPECT_GT(relay_.join_requests(), joins);
  expect_in_step({&a, &b});  // b joined again

  // A second failure within 600 s stops the room; one after 600 s counts as a first.
  const Instant t = clock_.now();
  RoomOutputs second = room_integrity_failure(*b.room, t + 599s);
  EXPECT_EQ(outputs_of<AlertOutput>(second),
            (std::vector<AlertOutput>{{RoomAlert::kIntegrity}, {RoomAlert::kRelayMisbehaves}}));
  EXPECT_TRUE(control_ops(second).empty());
  EXPECT_EQ(b.room->state, RoomState::kStopped);
  EXPECT_TRUE(room_tick(*b.room, t + 700s).empty());
  (void)room_integrity_failure(*a.room, t);
  RoomOutputs first_again = room_integrity_failure(*a.room, t + 600s);
  EXPECT_EQ(control_ops(first_again), std::vector<uint8_t>{kOpJoinRequest});
  EXPECT_EQ(a.room->state, RoomState::kJoining);
}

TEST_F(RoomNet, PreviousCodeStaysTenSeconds) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  ASSERT_TRUE(room_view(*a.room, clock_.now()).previous_code);
  advance(10s);
  EXPECT_TRUE(room_view(*a.room, clock_.now()).previous_code);
  advance(200ms);
  EXPECT_FALSE(room_view(*a.room, clock_.now()).previous_code);
  EXPECT_EQ(room_view(*a.room, clock_.now()).security_code->size(), 19u);
}

TEST_F(RoomNet, TamperedInputIsRefused) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  RoomPeer& c = add(3, 3);
  connect(a);
  connect(b);
  connect(c);
  const uint64_t e = b.epoch();
  const auto members = b.room->mls.members;
  auto expect_unchanged = [&] {
    EXPECT_EQ(b.epoch(), e);
    EXPECT_EQ(b.room->mls.members, members);
  };
  // A flipped commit byte.
  auto commit = room_commit_leaf_update(a.room->mls, {}, std::nullopt, SystemRandom::instance());
  Bytes flipped = *commit;
  flipped[flipped.size() / 2] ^= 1;
  RoomOutputs out = room_control_in(*b.room, control_encode(kOpHandshake, e, flipped), clock_.now());
  EXPECT_EQ(out, (RoomOutputs{SendControl{control_encode(kOpHandshakeRefused, e, as_bytes("invalid"))},
                              AlertOutput{RoomAlert::kInvalidKey, std::nullopt, "invalid commit"}}));
  expect_unchanged();
  // A removal without evidence, and the same for another epoch: no answer.
  room_discard_pending(a.room->mls);
  auto removal = room_commit_removals(a.room->mls, {2}, {}, SystemRandom::instance());
  out = room_control_in(*b.room, control_encode(kOpHandshake, e, *removal), clock_.now());
  EXPECT_EQ(outputs_of<AlertOutput>(out).at(0).reason, "removal without evidence");
  expect_unchanged();
  EXPECT_TRUE(room_control_in(*b.room, control_encode(kOpHandshake, e + 5, *removal), clock_.now()).empty());
  // Records signed by another key: a statement that would void c.
  const std::string forged = hv::testing::TestSigner(77).statement({.ts = 9000, .members = {1, 2}});
  room_take_statement(*b.room, forged, clock_.now());
  EXPECT_FALSE(b.room->statement);
  // A GroupInfo of another session.
  const auto x = hv::testing::test_device(9, 9);
  RoomConfig cfg{.sid = "S2", .own_uid = 9, .own_did = x.did, .keys = signer_.site_keys(), .room_cap = 4,
                 .random = &SystemRandom::instance()};
  auto other = room_new(cfg, x.key, signer_.ticket(x, {.sid = "S2"}));
  ASSERT_TRUE(other);
  const Bytes other_info = *room_export_group_info([&]() -> const RoomGroup& {
    (void)room_start_group(*other, clock_.now());
    return other->mls;
  }());
  RoomPeer& joiner = add(4, 4);
  out = room_control_in(*joiner.room, control_encode(kOpGroupInfo, 0, other_info), clock_.now());
  EXPECT_EQ(out, (RoomOutputs{SendControl{control_encode(kOpGroupInfoRefused, 0, {})},
                              AlertOutput{RoomAlert::kInvalidKey, std::nullopt, "group info"}}));
  // A public application message: nothing.
  Bytes routed = {0, 0, 0, 0};
  routed.insert(routed.end(), commit->begin(), commit->end());
  EXPECT_TRUE(room_app_in(*b.room, routed, clock_.now()).empty());
  // A replayed frame and a frame from another relay peer.
  const Bytes header = {1};
  auto frame = room_seal_frame(*a.room, 1, as_bytes("voice"), header);
  ASSERT_TRUE(room_open_frame(*b.room, 1, true, 1, header, *frame, clock_.now()));
  EXPECT_EQ(room_open_frame(*b.room, 1, true, 1, header, *frame, clock_.now()).error().kind, E2eErrorKind::kReplay);
  auto frame2 = room_seal_frame(*a.room, 1, as_bytes("voice"), header);
  EXPECT_EQ(room_open_frame(*b.room, 1, true, 3, header, *frame2, clock_.now()).error(),
            rules("frame names another member's leaf"));
  EXPECT_EQ(room_open_frame(*b.room, 2, true, 1, header, *frame2, clock_.now()).error(),
            rules("class does not match the stream kind"));
  EXPECT_EQ(room_open_frame(*b.room, 6, true, 1, header, frame_named(make_kid(e, 0, 6, 1), 0), clock_.now()).error(),
            rules("class does not match the stream kind"));
  auto own = room_seal_frame(*b.room, 1, as_bytes("mine"), header);
  EXPECT_EQ(room_open_frame(*b.room, 1, false, 0, header, *own, clock_.now()).error(), rules("unknown or own leaf"));
  EXPECT_EQ(room_open_frame(*b.room, 1, false, 0, header, testing::from_hex("28 05 00"), clock_.now()).error(),
            malformed("sframe header not minimal"));
  EXPECT_EQ(room_open_frame(*b.room, 1, false, 0, header, {}, clock_.now()).error(), malformed("sframe empty"));
  expect_unchanged();
}

TEST_F(RoomNet, ControlOps) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  E2eRoom& room = *b.room;
  const uint64_t e = b.epoch();
  const Instant now = clock_.now();
  for (uint8_t op = 0x01; op <= 0x07; ++op) EXPECT_TRUE(room_control_in(room, control_encode(op, e, {}), now).empty());
  EXPECT_TRUE(room_control_in(room, Bytes(12, 0x81), now).empty());
  EXPECT_TRUE(room_control_in(room, control_encode(kOpGroupInfoRequest, e + 1, {}), now).empty());
  EXPECT_EQ(control_ops(room_control_in(room, control_encode(kOpGroupInfoRequest, e, {}), now)),
            std::vector<uint8_t>{kOpPublishGroupInfo});
  auto vote = outputs_of<SendControl>(room_control_in(room, control_encode(kOpVoteRequest, 99, {}), now));
  ASSERT_EQ(vote.size(), 1u);
  EXPECT_EQ(control_decode(vote[0].bytes)->epoch, e);
  EXPECT_EQ(control_decode(vote[0].bytes)->payload.size(), 32u);
  EXPECT_EQ(control_ops(room_relay_sync(room, e + 10, true, now)), std::vector<uint8_t>{kOpVote});
  EXPECT_EQ(control_ops(room_relay_sync(room, e + 10, false, now)), std::vector<uint8_t>{kOpLogRequest});
  EXPECT_TRUE(room_relay_sync(room, e, false, now).empty());
  EXPECT_TRUE(room_control_in(room, control_encode(kOpRelayEpoch, e, {}), now).empty());
  EXPECT_EQ(control_ops(room_control_in(room, control_encode(kOpRelayEpoch, e + 1, {}), now)),
            std::vector<uint8_t>{kOpLogRequest});
  Bytes bad_log = testing::from_hex("0021");
  EXPECT_TRUE(room_control_in(room, control_encode(kOpHandshakeLog, 0, bad_log), now).empty());
  EXPECT_TRUE(room_control_in(room, control_encode(kOpStatement, 0, Bytes{0xFF}), now).empty());
  EXPECT_TRUE(room_control_in(room, control_encode(kOpRestartAbove, e, {}), now).empty());
  EXPECT_EQ(control_ops(room_control_in(room, control_encode(kOpRestartAbove, e - 1, {}), now)),
            std::vector<uint8_t>{kOpJoinRequest});
  EXPECT_FALSE(room.mls.group);
  EXPECT_EQ(room_view(room, now).state, "joining");
}

TEST_F(RoomNet, AppMessages) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  handle(a, room_forward_app(*a.room, testing::from_hex("07000000 aabb")));
  handle(a, room_send_app(*a.room, 0, testing::from_hex("03 01")));
  handle(a, room_send_app(*a.room, 0, testing::from_hex("03 01 00")));  // 3 bytes: ignored
  pump();
  ASSERT_EQ(b.delivered.size(), 1u);
  EXPECT_EQ(b.delivered[0], (std::pair<uint64_t, Bytes>{1, testing::from_hex("00000000 aabb")}));
  EXPECT_EQ(room_view(*b.room, clock_.now()).recording, std::vector<uint64_t>{1});
  EXPECT_TRUE(room_forward_app(*a.room, Bytes{1, 2, 3}).empty());
  EXPECT_TRUE(room_forward_app(*a.room, Bytes(4200, 1)).empty());  // over 4096 bytes once sealed
}

TEST_F(RoomNet, ExceptionInTheDispatchIsContained) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  int depth_seen = -1;
  b.room->config.intake_probe = [&](ByteSpan) {
    depth_seen = int(e2e_peer_input_counter());
    relay_.faults(b.peer).hold = true;  // b's way back waits until the breadcrumb is seen
    b.room->config.intake_probe = nullptr;
    throw std::runtime_error("boom");
  };
  // The shell's containment reads the depth inside the panic hook.
  std::vector<std::pair<std::string, uint32_t>> reported;
  PanicHook previous = panic_hook_swap([&](const PanicInfo& info) {
    reported.emplace_back(std::string(info.description), e2e_peer_input_counter());
  });
  const int joins = relay_.join_requests();
  RoomPeer& c = add(3, 3);
  connect(c);
  panic_hook_swap(std::move(previous));
  EXPECT_EQ(depth_seen, 1);
  EXPECT_EQ(e2e_peer_input_counter(), 0u);
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, uint32_t>>{{"peer input: boom", 1}}));
  ASSERT_FALSE(b.alerts().empty());
  EXPECT_EQ(b.alerts()[0].code, RoomAlert::kContained);
  // The breadcrumb stays (until a later handshake or the next room of this
  // session); b asked to join again and is back.
  EXPECT_TRUE(std::filesystem::exists(breadcrumb_path(b)));
  EXPECT_GT(relay_.join_requests(), joins + 1);
  relay_.release(b.peer);
  advance(3s);
  expect_in_step({&a, &b, &c});
}

TEST_F(RoomNet, CrashInTheIntakeIsRefusedNextTime) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  connect(a);
  connect(b);
  RoomPeer& c = add(3, 3);
  auto info = room_export_group_info(a.room->mls);
  auto commit = room_check_group_info(c.room->mls, *info, SystemRandom::instance());
  ASSERT_TRUE(commit);
  const Bytes handshake = control_encode(kOpHandshake, a.epoch(), *commit);
  b.room->config.intake_probe = [](ByteSpan) { std::abort(); };
  EXPECT_DEATH(room_control_in(*b.room, handshake, clock_.now()), "");
  // The crash left the breadcrumb: the next room of b refuses that handshake.
  ASSERT_TRUE(std::filesystem::exists(breadcrumb_path(b)));
  b.room->config.intake_probe = nullptr;
  make_room(b);
  EXPECT_FALSE(std::filesystem::exists(breadcrumb_path(b)));
  const RoomOutputs out = room_control_in(*b.room, control_encode(kOpHandshake, 77, *commit), clock_.now());
  EXPECT_EQ(out, (RoomOutputs{SendControl{control_encode(kOpHandshakeRefused, 77, as_bytes("crashed us before"))}}));
  EXPECT_FALSE(std::filesystem::exists(breadcrumb_path(b)));
}

TEST_F(RoomNet, ReportKeysOnlyForTheSubject) {
  RoomPeer& a = add(1, 1);
  RoomPeer& b = add(2, 2);
  b.room->config.keep_evidence = true;
  connect(a);
  connect(b);
  send_voice(a, "evidence");
  ASSERT_EQ(b.opened.size(), 1u);
  auto keys = room_report_keys(*b.room, 1);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->sid, "S1");
  EXPECT_EQ(keys->frames.size(), 1u);
  EXPECT_EQ(keys->ticket, signer_.ticket(a.device));
  EXPECT_FALSE(room_report_keys(*b.room, 2));  // not the subject
  EXPECT_FALSE(room_report_keys(*a.room, 2));  // a keeps no evidence
}

}  // namespace
}  // namespace hv::e2e
