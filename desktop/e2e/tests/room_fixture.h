// Rooms of several members through the relay double on a fake clock: the
// fixture carries out every room output the way the engine-side link does
// and pumps the relay until nothing is left to deliver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sframe_header.h"
#include "desktop/e2e/breadcrumb.h"
#include "desktop/e2e/control.h"
#include "desktop/e2e/room.h"
#include "desktop/e2e/src/security_code.h"
#include "testing/e2e/e2e_relay_double.h"
#include "testing/e2e/test_signer.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::e2e::testing_room {

using namespace std::chrono_literals;
using hv::testing::E2eRelayDouble;

// One member as the tests see it: its device, its room and a record of what the room put out. The
// record is kept when make_room replaces the room, so a test can look back over a rejoin.
struct RoomPeer {
  hv::testing::TestDevice device;
  std::optional<E2eRoom> room;
  uint32_t peer = 0;
  bool connected = false;
  RoomOutputs log;                            // every output, in order
  // Filled by open_frame, both for frames straight from the relay and for those the room had
  // queued and released later.
  std::vector<Bytes> opened;                  // plaintexts of others' frames
  std::vector<E2eError> open_errors;          // refusals of others' frames
  std::vector<std::pair<uint64_t, Bytes>> delivered;  // (sender, payload)

  std::vector<AlertOutput> alerts() const {
    std::vector<AlertOutput> out;
    for (const RoomOutput& o : log) {
      if (auto* a = std::get_if<AlertOutput>(&o)) out.push_back(*a);
    }
    return out;
  }
  // Without a group this gives the largest value, which can't be mistaken for the small epochs the
  // tests expect. The room itself must already exist.
  uint64_t epoch() const { return room->mls.group ? room->mls.group->epoch() : UINT64_MAX; }
};

class RoomNet : public ::testing::Test {
 protected:
  // Only creates the member; it stays off the relay until connect. The reference stays valid as
  // more members are added, since peers_ holds pointers.
  RoomPeer& add(uint64_t uid, uint8_t seed, const hv::testing::TicketFields& fields = {}) {
    peers_.push_back(std::make_unique<RoomPeer>());
    RoomPeer& p = *peers_.back();
    p.device = hv::testing::test_device(uid, seed);
    make_room(p, fields);
    return p;
  }
  // Called again for the same peer, it acts out a crash: the old room is replaced unannounced,
  // while device, relay id and connected flag stay as they were.
  void make_room(RoomPeer& p, const hv::testing::TicketFields& fields = {}) {
    RoomConfig config{.sid = "S1", .own_uid = p.device.uid, .own_did = p.device.did, .keys = signer_.site_keys(),
                      .room_cap = 8, .app = "app " + std::to_string(p.device.uid), .random = &SystemRandom::instance()};
    auto room = room_new(std::move(config), p.device.key, signer_.ticket(p.device, fields));
    ASSERT_TRUE(room) << room.error().text;
    p.room.emplace(std::move(*room));
    room_set_breadcrumb(*p.room, breadcrumb_path(p));
  }
  // One directory per uid, so a second room of the same device finds the breadcrumb its
  // predecessor left.
  std::filesystem::path breadcrumb_path(const RoomPeer& p) {
    auto dir = dir_.path() / std::to_string(p.device.uid);
    std::filesystem::create_directories(dir);
    return dir / kBreadcrumbFile;
  }

  // Connects to the relay and syncs, as at join.
  void connect(RoomPeer& p) {
    p.peer = relay_.connect(p.device.uid);
    p.connected = true;
    // Presence goes out before the sync, so the rooms already know the newcomer when its join
    // reaches them.
    update_presence();
    handle(p, room_relay_sync(*p.room, relay_.epoch(), false, clock_.now()));
    pump();
  }
  // The member's own room hears nothing of the cut; only those still connected get the shorter
  // presence list.
  void disconnect(RoomPeer& p) {
    relay_.disconnect(p.peer);
    p.connected = false;
    update_presence();
  }
  void update_presence() {
    for (auto& p : peers_) {
      if (p->connected) room_set_present(*p->room, relay_.present(), clock_.now());
    }
  }
  // The relay names senders by connection, but rooms check frames against a uid, so the id has to
  // be translated first.
  uint64_t uid_of_peer(uint32_t peer) const {
    for (const auto& p : peers_) {
      if (p->peer == peer) return p->device.uid;
    }
    return 0;
  }
  void open_frame(RoomPeer& p, uint8_t cls, uint64_t from_uid, ByteSpan header, ByteSpan frame) {
    auto r = room_open_frame(*p.room, cls, true, from_uid, header, frame, clock_.now());
    if (r) {
      p.opened.push_back(*r);
    } else {
      p.open_errors.push_back(r.error());
    }
  }
  // Outputs are logged even for a member that is off the relay, but then go no further: nothing is
  // sent, delivered or opened.
  void handle(RoomPeer& p, RoomOutputs outs) {
    for (RoomOutput& o : outs) {
      p.log.push_back(o);
      if (!p.connected) continue;
      if (auto* c = std::get_if<SendControl>(&o)) relay_.control_from(p.peer, c->bytes);
      if (auto* a = std::get_if<SendApp>(&o)) relay_.app_from(p.peer, a->bytes);
      if (auto* d = std::get_if<DeliverApp>(&o)) p.delivered.emplace_back(d->sender, d->bytes);
      if (auto* f = std::get_if<ReleasedFrame>(&o)) {
        // The peer of a released frame goes in as the uid unchanged, unlike a frame from the
        // relay, which passes through uid_of_peer first.
        open_frame(p, f->frame.stream_class, f->frame.peer, f->frame.header, f->frame.frame);
      }
    }
  }
  void pump() {
    // Handling a delivery can send more, also to members already served in this round, so rounds
    // repeat until one finds nothing. The bound turns two rooms that answer each other endlessly
    // into a test failure instead of a hang.
    for (int round = 0; round < 1000; ++round) {
      bool any = false;
      for (auto& p : peers_) {
        if (!p->connected) continue;
        for (auto& d : relay_.take(p->peer)) {
          any = true;
          switch (d.kind) {
            case E2eRelayDouble::Kind::kControl:
              handle(*p, room_control_in(*p->room, d.bytes, clock_.now()));
              break;
            case E2eRelayDouble::Kind::kApp:
              handle(*p, room_app_in(*p->room, d.bytes, clock_.now()));
              break;
            case E2eRelayDouble::Kind::kFrame:
              open_frame(*p, d.stream_class, uid_of_peer(d.from_peer), d.header, d.bytes);
              break;
          }
        }
      }
      if (!any) return;
    }
    ADD_FAILURE() << "the relay never went quiet";
  }
  // Ticks every member every 100 ms for `d`.
  void advance(Duration d) {
    // Time moves in whole steps, so 250 ms becomes 300 ms. The relay is drained after each step,
    // so that what one tick sends has arrived before the next.
    for (Duration done{}; done < d; done += 100ms) {
      clock_.advance(100ms);
      for (auto& p : peers_) {
        // Members off the relay get no ticks, so their timers do not fire until they are back.
        if (p->connected) handle(*p, room_tick(*p->room, clock_.now()));
      }
      pump();
    }
  }
  // Seals a voice frame at `from` and sends it through the relay.
  void send_voice(RoomPeer& from, std::string_view text) {
    // The same header is given to the seal and to the relay, because the receiver opens the frame
    // with the header that was delivered.
    const Bytes header = {0xA1, 0x01};
    auto sealed = room_seal_frame(*from.room, 1, as_bytes(text), header);
    ASSERT_TRUE(sealed);
    relay_.frame_from(from.peer, 1, header, *sealed);
    pump();
  }
  // Every member with a group: one epoch, one code, one roster digest.
  void expect_in_step(const std::vector<RoomPeer*>& members) {
    ASSERT_FALSE(members.empty());
    const RoomPeer& first = *members[0];
    ASSERT_TRUE(first.room->mls.group);
    for (const RoomPeer* p : members) {
      ASSERT_TRUE(p->room->mls.group) << p->device.uid;
      EXPECT_EQ(p->epoch(), first.epoch()) << p->device.uid;
      EXPECT_EQ(p->room->security_code, first.room->security_code) << p->device.uid;
      EXPECT_EQ(roster_digest(p->room->mls.members), roster_digest(first.room->mls.members)) << p->device.uid;
      EXPECT_EQ(room_view(*p->room, clock_.now()).state, "encrypted");
    }
  }

  hv::testing::FakeClock clock_;
  E2eRelayDouble relay_;
  hv::testing::TestSigner signer_;
  hv::testing::TempDir dir_;
  std::vector<std::unique_ptr<RoomPeer>> peers_;
};

// A frame whose header names `kid` and `ctr`, followed by junk.
inline Bytes frame_named(SframeKid kid, uint64_t ctr) {
  // The buffer has room for the longest header; only the n bytes that were written are copied.
  uint8_t head[kSframeMaxHeaderLen];
  const size_t n = sframe_header_encode(kid, ctr, head);
  Bytes out(head, head + n);
  // The 20 filler bytes were never sealed, so the frame serves for tests of header checks and
  // queueing, not of opening.
  out.resize(n + 20, 0x55);
  return out;
}

}  // namespace hv::e2e::testing_room
