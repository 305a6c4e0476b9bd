// The decision on each welcome: service keys, the device key, each ticket check, the user,
// the statement, pinned sessions and the relay's "e2e" object.
#include <gtest/gtest.h>

#include "desktop/e2e/pins.h"
#include "desktop/session/e2e_link/tests/link_fixture.h"

namespace hv::e2e::testing_link {
namespace {

using State = E2eLinkState;
using hv::testing::TicketFields;

// Checks how a link decides between plain, encrypted and refused when the welcome arrives, and
// what a later welcome may change. The table-driven test turns each case into credentials, a pin
// and a welcome, joins once, then compares the state, the messages sent, the stored pin and the
// interface's view. The defaults describe a join that succeeds, so a case names just its
// departures from that. The remaining tests join a second time on a live link, to show that an
// encrypted link is refused or keeps its room but doesn't turn plain.
struct JoinCase {
  const char* name;
  bool keys = true;     // the program holds the service key
  bool device_key = true;  // the credential store kept this computer's device key
  int ticket = 0;       // 0 good, 1 none, 2 other session, 3 other signer, 4 other device key, 5 other device id
  bool required = true;
  // When false the whole credentials object is removed, so the ticket, statement and required
  // fields of the case have no effect.
  bool credentials = true;
  bool statement = false;
  bool pinned = false;
  int welcome = 0;      // 0 with an "e2e" object, 1 without, 2 "e2e": true, 3 not an object
  // Has no default, so each case has to name its result.
  State expected;
};

class JoinDecision : public LinkNet, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinDecision, DecidesOnTheWelcome) {
  const JoinCase& c = GetParam();
  LinkPeer& p = add(7, 1);
  hv::testing::TestSigner other_signer(0x33);
  // The same user 7 with another seed, so a ticket for it names the right user but the wrong key.
  hv::testing::TestDevice other_key = hv::testing::test_device(7, 9);
  hv::testing::TestDevice other_did = p.device;
  // One flipped bit gives another device id while the key stays the same, which separates case 5
  // from case 4.
  other_did.did[0] ^= 1;
  std::optional<std::string> ticket;
  // Case 1 has no branch and leaves the ticket empty.
  switch (c.ticket) {
    case 0: ticket = signer_.ticket(p.device); break;
    case 2: ticket = signer_.ticket(p.device, TicketFields{.sid = "S2"}); break;
    case 3: ticket = other_signer.ticket(p.device); break;
    case 4: ticket = signer_.ticket(other_key); break;
    case 5: ticket = signer_.ticket(other_did); break;
  }
  p.hooks->creds = E2eCredentials{.ticket = ticket, .statement = std::nullopt, .required = c.required};
  if (c.statement) p.hooks->creds->statement = signer_.statement({.sid = "S1", .members = {7}});
  // Comes after the statement is set, because that line writes through creds and needs it to be
  // present.
  if (!c.credentials) p.hooks->creds.reset();
  if (c.pinned) {
    // The pin goes into the link's own data directory before the join, as if an earlier run had
    // joined this session encrypted.
    SessionPins pins = e2e_pins_load(p.link->data_dir);
    e2e_pins_remember(pins, "S1", 1000);
  }
  LinkPeer& l = p;
  // Stays an array for welcome 3, the case where the message isn't an object at all.
  nlohmann::json w = nlohmann::json::array();
  if (c.welcome == 0) w = {{"t", "welcome"}, {"e2e", nlohmann::json::object()}};
  if (c.welcome == 1) w = {{"t", "welcome"}};
  if (c.welcome == 2) w = {{"t", "welcome"}, {"e2e", true}};
  // The peer number has to be set before members() is called, since that leaves out peers numbered
  // 0.
  l.peer = relay_.connect(7);
  if (!c.keys) {
    // A link built without any service key.
    auto link = e2e_link_new(E2eLinkParams{.sid = "S1", .data_dir = l.link->data_dir, .hooks = l.hooks,
                                           .device_id = l.device.did, .device_seed = l.device.key.seed(),
                                           .clock = &clock_, .pacer = std::make_shared<ManualPacer>()},
                             {});
    l.link = link;
  }
  if (!c.device_key) {
    // What the join command builds when the credential store kept no device key.
    l.link = e2e_link_new(E2eLinkParams{.sid = "S1", .data_dir = l.link->data_dir, .hooks = l.hooks,
                                        .has_device_key = false, .clock = &clock_,
                                        .pacer = std::make_shared<ManualPacer>()},
                          signer_.site_keys());
  }
  const std::vector<Bytes> out = l.link->join(w, members());
  // The state is settled by the join itself; nothing is pumped first.
  EXPECT_EQ(e2e_link_state(*l.link), c.expected);
  EXPECT_EQ(!out.empty(), c.expected == State::kEncrypted) << "only a room sends";
  EXPECT_EQ(l.link->is_plain(), c.expected == State::kPlain);
  // An encrypted join pins the session. A refused or plain one neither adds a pin nor removes an
  // existing one.
  EXPECT_EQ(e2e_pins_load(l.link->data_dir).contains("S1"), c.pinned || c.expected == State::kEncrypted);
  const E2eView v = l.link->ui_state();
  const bool refused = c.expected != State::kPlain && c.expected != State::kEncrypted;
  // An encrypted link still shows joining here, because its first messages were never passed to
  // the relay and so it is in no group yet.
  EXPECT_EQ(v.state, refused ? "refused" : c.expected == State::kPlain ? "off" : "joining");
  EXPECT_EQ(v.refusal, e2e_refusal_text(c.expected));
  // The interface offers set-up only for a ticket this device can fix.
  const std::string_view kind = c.expected == State::kNoServiceKeys  ? "no_service_keys"
                                : c.expected == State::kBadTicket    ? "bad_ticket"
                                : c.expected == State::kRelayUnsupported ? "relay_unsupported"
                                : c.expected == State::kNoDeviceKey  ? "no_device_key"
                                                                     : "";
  EXPECT_EQ(v.refusal_kind, kind);
  EXPECT_EQ(v.refusal.empty(), !refused);
}

// Combined faults show the order of the checks. A pinned session with neither a device key nor
// credentials reports the missing key, so that is judged before the ticket. A pinned session with
// no ticket and no "e2e" object reports the ticket, so that is judged before the relay.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinDecision,
    ::testing::Values(
        JoinCase{.name = "plain_without_anything", .required = false, .credentials = false, .welcome = 1,
                 .expected = State::kPlain},
        JoinCase{.name = "plain_when_not_required", .required = false, .expected = State::kPlain},
        JoinCase{.name = "pinned_without_ticket", .ticket = 1, .credentials = false, .pinned = true, .welcome = 1,
                 .expected = State::kBadTicket},
        JoinCase{.name = "pinned_relay_without_e2e", .required = false, .pinned = true, .welcome = 1,
                 .expected = State::kRelayUnsupported},
        JoinCase{.name = "statement_requires", .required = false, .statement = true, .expected = State::kEncrypted},
        JoinCase{.name = "no_service_keys", .keys = false, .expected = State::kNoServiceKeys},
        // Without a device key a session that requires protection is refused, never joined in the clear.
        JoinCase{.name = "no_device_key", .device_key = false, .expected = State::kNoDeviceKey},
        JoinCase{.name = "no_device_key_with_statement", .device_key = false, .required = false, .statement = true,
                 .expected = State::kNoDeviceKey},
        JoinCase{.name = "no_device_key_pinned", .device_key = false, .credentials = false, .pinned = true,
                 .welcome = 1, .expected = State::kNoDeviceKey},
        JoinCase{.name = "no_device_key_not_required", .device_key = false, .required = false,
                 .expected = State::kPlain},
        JoinCase{.name = "no_ticket", .ticket = 1, .expected = State::kBadTicket},
        JoinCase{.name = "other_session", .ticket = 2, .expected = State::kBadTicket},
        JoinCase{.name = "other_signer", .ticket = 3, .expected = State::kBadTicket},
        JoinCase{.name = "other_device_key", .ticket = 4, .expected = State::kBadTicket},
        JoinCase{.name = "other_device_id", .ticket = 5, .expected = State::kBadTicket},
        JoinCase{.name = "e2e_not_an_object", .welcome = 2, .expected = State::kRelayUnsupported},
        JoinCase{.name = "welcome_not_an_object", .welcome = 3, .expected = State::kRelayUnsupported},
        JoinCase{.name = "encrypted", .expected = State::kEncrypted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkNet, LaterTicketForAnotherUserIsRefused) {
  LinkPeer& p = add(7, 1);
  connect(p);
  ASSERT_EQ(e2e_link_state(*p.link), State::kEncrypted);
  EXPECT_EQ(p.link->ticket_uid.load(), 7u);
  // Keeps the key and device id and changes the user alone, so the new ticket differs from a good
  // one in nothing but the user.
  hv::testing::TestDevice as_8 = p.device;
  as_8.uid = 8;
  p.hooks->creds->ticket = signer_.ticket(as_8);
  p.link->join(welcome(), members());
  // Once encrypted, a refusal is shown as the relay's, never as plain.
  EXPECT_EQ(e2e_link_state(*p.link), State::kRelayUnsupported);
  // The user id taken from the first ticket stays in place after the refused one.
  EXPECT_EQ(p.link->ticket_uid.load(), 7u);
}

TEST_F(LinkNet, EncryptedNeverFallsBackAndDropsTheRoom) {
  LinkPeer& p = add(7, 1);
  connect(p);
  // Sealing a frame first proves there is a room, so the failure further down shows that it was
  // dropped.
  ASSERT_TRUE(relayed_voice(p, 1, "hello"));
  // With this and a welcome lacking "e2e", a fresh unpinned link would be plain. The earlier
  // encrypted join is what makes it a refusal.
  p.hooks->creds->required = false;
  EXPECT_TRUE(p.link->join({{"t", "welcome"}}, members()).empty());
  EXPECT_EQ(e2e_link_state(*p.link), State::kRelayUnsupported);
  EXPECT_FALSE(relayed_voice(p, 2, "hello")) << "no room, nothing sealed";
  EXPECT_FALSE(p.link->is_plain());
}

TEST_F(LinkNet, ReconnectionKeepsTheRoom) {
  LinkPeer& a = add(1, 1);
  LinkPeer& b = add(2, 2);
  connect(a);
  connect(b);
  const std::string code = a.link->ui_state().code;
  ASSERT_FALSE(code.empty());
  // Equal codes show that both members are in the same group before the second join.
  EXPECT_EQ(b.link->ui_state().code, code);
  // Joins again on the same link without leaving the relay, as after a short loss of connection.
  send(b, b.link->join(welcome(), members()));
  pump();
  // The code must survive the second join, so the users have nothing new to compare.
  EXPECT_EQ(b.link->ui_state().code, code);
  EXPECT_EQ(b.link->ui_state().state, "encrypted");
}

}  // namespace
}  // namespace hv::e2e::testing_link
