// Members of one session's MLS group in memory, each with its own room
// group state, joined the way the relay orders it: every handshake goes to
// every member through room_check_commit.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/e2e/commit_rules.h"
#include "desktop/e2e/src/room_group.h"
#include "testing/e2e/test_signer.h"

namespace hv::e2e::testing_group {

struct Peer {
  hv::testing::TestDevice device;
  RoomGroup room;
};

class GroupFixture : public ::testing::Test {
 protected:
  Peer& add(uint64_t uid, uint8_t seed, const hv::testing::TicketFields& fields = {}) {
    auto device = hv::testing::test_device(uid, seed);
    auto room = room_setup_identity(device.key, uid, device.did, signer_.ticket(device, fields),
                                    signer_.site_keys(), "app");
    EXPECT_TRUE(room);
    peers_.push_back(std::make_unique<Peer>(Peer{std::move(device), std::move(*room)}));
    return *peers_.back();
  }
  void create(Peer& p, uint32_t cap = 8) {
    ASSERT_TRUE(room_create_group(p.room, suffix_, cap, SystemRandom::instance()));
  }
  // Joins through the GroupInfo of `via`; the commit goes to every member.
  void join(Peer& p, const Peer& via) {
    auto info = room_export_group_info(via.room);
    ASSERT_TRUE(info);
    auto commit = room_check_group_info(p.room, *info, SystemRandom::instance());
    ASSERT_TRUE(commit) << commit.error().text;
    deliver(*commit);
  }
  // Hands one handshake to every member that has a group or waits to join;
  // returns the outcome at each, in order.
  std::vector<CheckOutcome> deliver(const Bytes& handshake) {
    std::vector<CheckOutcome> out;
    for (auto& p : peers_) {
      if (p->room.group || p->room.pending_join) out.push_back(room_check_commit(p->room, handshake));
    }
    return out;
  }
  // Every member with a group is in one epoch with one roster.
  void expect_agreement() {
    std::optional<uint64_t> epoch;
    std::optional<SecretBytes> auth;
    for (auto& p : peers_) {
      if (!p->room.group) continue;
      if (!epoch) {
        epoch = p->room.group->epoch();
        auth = p->room.group->epoch_authenticator();
      }
      EXPECT_EQ(p->room.group->epoch(), *epoch);
      EXPECT_TRUE(p->room.group->epoch_authenticator().span().size() == auth->span().size() &&
                  std::equal(auth->span().begin(), auth->span().end(),
                             p->room.group->epoch_authenticator().span().begin()));
    }
  }

  hv::testing::TestSigner signer_;
  std::array<uint8_t, 16> suffix_{1, 2, 3};
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace hv::e2e::testing_group
