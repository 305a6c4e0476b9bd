/*
 * Passes key statements and audio frames between two in-memory key stores, a sender and a
 * receiver, with no watch thread or socket. Statements go in as JSON text through handleMessage,
 * sealFrame turns a version-1 frame into a sealed version-2 one, and openFrames appends what it
 * can open to a list. The caller passes the time in as milliseconds, so waits are tested without
 * sleeping. Results are read from the opened frames, the status counters and the report entries.
 * Order matters: a store seals nothing before its first statement.
 */
#include "plugin/core/keys/e2e_keys.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "plugin/core/sframe/sframe.h"
#include "plugin/core/keys/tests/e2e_keys_peer.h"

namespace hv::plugin {
namespace {

using nlohmann::json;

std::string secretHex(char digit) { return std::string(64, digit); }

// Builds the expected KID from the low 8 bits of the epoch, 8 bits of leaf, class 1 in 4 bits and
// 12 bits of inst. kidOf(7, 3, 5) is 0x07031005, or 117641221. Only the epoch is masked: a larger
// leaf or inst would spill into the next field.
uint32_t kidOf(uint64_t epoch, uint32_t leaf, uint32_t inst) {
  return uint32_t((epoch & 0xFF) << 24 | leaf << 16 | 1u << 12 | inst);
}

// Here leaf and inst name the stream this store seals on, while leaves says which uid may use
// which leaf when it opens. The default leaf 3 belongs to uid 77, so frames from a default sender
// are accepted as coming from 77.
json statement(uint64_t epoch, char secret = '1', uint32_t leaf = 3, uint32_t inst = 5) {
  return {{"t", "keys"},     {"required", true}, {"epoch", epoch}, {"daw", secretHex(secret)}, {"prev", nullptr},
          {"leaf", leaf},    {"inst", inst},     {"send", true},   {"leaves", {{"77", {3, 4}}}}};
}

json withPrev(json s, uint64_t epoch, char secret) {
  s["prev"] = {{"epoch", epoch}, {"daw", secretHex(secret)}};
  return s;
}

// Bytes not set here are zero. The payload depends on seq, so a test can tell which frame came
// out: with seq 2 it starts 2, 9, 16 and wraps at 256.
std::vector<uint8_t> plainFrame(uint32_t seq, size_t payloadLen = 100) {
  std::vector<uint8_t> f(24 + payloadLen);
  f[0] = 0x48;
  f[1] = 1;
  f[2] = 0;
  f[4] = 0x11;
  f[8] = uint8_t(seq);
  f[20] = 0xC0;
  f[21] = 0x03;
  f[22] = 2;
  for (size_t i = 0; i < payloadLen; ++i) f[24 + i] = uint8_t(i * 7 + seq);
  return f;
}

std::string asText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Header {
  uint64_t kid = 0, ctr = 0;
};
// The SFrame part follows the 24 clear header bytes; a shorter input would make the length passed
// on wrap. A failed decode is reported but does not stop the test.
Header sframeHeaderOf(const std::vector<uint8_t>& sealed) {
  Header h;
  size_t len = 0;
  EXPECT_TRUE(SFrame::decodeHeader(sealed.data() + 24, sealed.size() - 24, h.kid, h.ctr, len));
  return h;
}

// Only the sender gets the send flag, since opening frames does not need it.
class E2eKeysTest : public ::testing::Test {
 public:
  E2eKeysTest() { E2eKeysTestPeer::setSendMode(sender_, true); }

  // Seals frame `seq` at the sender and opens it at the receiver as uid 77.
  std::vector<std::string> roundTrip(uint32_t seq, double at = 0) {
    std::vector<uint8_t> sealed;
    EXPECT_TRUE(sender_.sealFrame(plainFrame(seq), sealed));
    std::vector<std::string> opened;
    receiver_.openFrames(asText(sealed), 77, at, opened);
    return opened;
  }

  E2eKeys sender_;
  E2eKeys receiver_;
};

// Feeds each row's messages in order to a new store and checks the state after the last one. Only
// the last return value of handleMessage is compared with keepLink; a row without messages keeps
// the initial true.
TEST_F(E2eKeysTest, StatementsSetTheKeyStateAndSendPermission) {
  const json good = statement(7);
  auto shortKey = good;
  // 62 hex digits are 31 bytes, one too few. Epoch 8 makes this a change of keys and not a repeat,
  // and the held keys must still survive it.
  shortKey["epoch"] = 8;
  shortKey["daw"] = std::string(62, 'a');
  auto noEpoch = good;
  noEpoch.erase("epoch");
  auto with = [&](std::initializer_list<std::pair<const char*, json>> changes) {
    json s = good;
    for (const auto& [k, v] : changes) s[k] = v;
    return s;
  };
  auto without = [&](const char* key) {
    json s = good;
    s.erase(key);
    return s;
  };
  // The inst and leaf rows probe the edges of the KID fields: 12 bits reach 4095 and 8 bits reach
  // 255, and inst 0 cannot send either. Such a store still has its keys for opening.
  const struct {
    const char* name;
    bool sendMode;
    std::vector<std::string> messages;
    KeyState state;
    bool hasKeys, canSend, keepLink;
  } kCases[] = {
      {"nothing heard", true, {}, KeyState::kNone, false, false, true},
      {"usable statement", true, {good.dump()}, KeyState::kRequired, true, true, true},
      {"not required clears", true, {good.dump(), R"({"t":"keys","required":false})"}, KeyState::kNotRequired,
       false, false, true},
      {"31-byte secret keeps the held keys", true, {good.dump(), shortKey.dump()}, KeyState::kRequired, true, true,
       true},
      {"31-byte secret alone", true, {shortKey.dump()}, KeyState::kRequired, false, false, true},
      {"no epoch clears", true, {good.dump(), noEpoch.dump()}, KeyState::kRequired, false, false, true},
      {"receive mode never sends", false, {good.dump()}, KeyState::kRequired, true, false, true},
      {"inst 0", true, {with({{"inst", 0}}).dump()}, KeyState::kRequired, true, false, true},
      {"inst 4096", true, {with({{"inst", 4096}}).dump()}, KeyState::kRequired, true, false, true},
      {"inst 4095, leaf 255", true, {with({{"inst", 4095}, {"leaf", 255}}).dump()}, KeyState::kRequired, true, true,
       true},
      {"leaf 256", true, {with({{"leaf", 256}}).dump()}, KeyState::kRequired, true, false, true},
      {"inst null", true, {with({{"inst", nullptr}}).dump()}, KeyState::kRequired, true, false, true},
      {"send absent", true, {without("send").dump()}, KeyState::kRequired, true, false, true},
      {"required absent means required", true, {without("required").dump()}, KeyState::kRequired, true, true, true},
      {"required of another type means required", true, {with({{"required", "no"}}).dump()}, KeyState::kRequired,
       true, true, true},
      {"none", true, {good.dump(), R"({"t":"none"})"}, KeyState::kWithdrawn, false, false, true},
      {"wipe ends the link", true, {good.dump(), R"({"t":"wipe"})"}, KeyState::kWithdrawn, false, false, false},
      {"ignored lines", true,
       {good.dump(), "not json", "[1]", R"({"t":5})", R"({"x":"wipe"})", R"({"t":"ping"})", R"({"t":"wiped"})"},
       KeyState::kRequired, true, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    E2eKeys keys;
    E2eKeysTestPeer::setSendMode(keys, c.sendMode);
    bool keep = true;
    for (const std::string& m : c.messages) keep = keys.handleMessage(m);
    const E2eStatus s = keys.status();
    EXPECT_EQ(s.keyState, int32_t(c.state));
    EXPECT_EQ(s.hasKeys, c.hasKeys);
    EXPECT_EQ(s.canSend, c.canSend);
    EXPECT_EQ(keep, c.keepLink);
    EXPECT_FALSE(s.linked);
  }
}

TEST_F(E2eKeysTest, SealedFrameOpensBackToTheSameVersionOneFrame) {
  std::vector<uint8_t> sealed;
  EXPECT_FALSE(sender_.sealFrame(plainFrame(0), sealed));  // before any statement nothing is sealed
  EXPECT_TRUE(sealed.empty());
  std::vector<std::string> opened;
  receiver_.openFrames(asText(plainFrame(0)), 77, 0, opened);  // a plain frame is no sealed frame
  ASSERT_TRUE(sender_.handleMessage(statement(7).dump()));

  // Version 2 is not accepted as input, and 23 bytes are one short of the header. Neither refusal
  // may use up a counter: the first real seal below still gets CTR 0.
  std::vector<uint8_t> notPlain = plainFrame(0);
  notPlain[1] = 2;
  EXPECT_FALSE(sender_.sealFrame(notPlain, sealed));
  EXPECT_FALSE(sender_.sealFrame(std::vector<uint8_t>(23, 0x48), sealed));

  const std::vector<uint8_t> plain = plainFrame(9);
  ASSERT_TRUE(sender_.sealFrame(plain, sealed));
  // With 100 bytes of payload that is 124 + 21 = 145. A CTR of 0 fits in the config byte and adds
  // no byte of its own.
  EXPECT_EQ(sealed.size(), plain.size() + 16 + 1 + 4);  // SFrame header of a 4-byte KID and CTR 0, tag
  EXPECT_EQ(sealed[1], 2);
  EXPECT_TRUE(std::equal(plain.begin() + 2, plain.begin() + 24, sealed.begin() + 2));
  EXPECT_EQ(sframeHeaderOf(sealed).kid, kidOf(7, 3, 5));

  // Before the receiver's statement its leaves map is empty: not the host.
  receiver_.openFrames(asText(sealed), 77, 0, opened);
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(receiver_.handleMessage(statement(7, '1', 9, 1).dump()));
  // Refusing the wrong uid must not mark the frame as seen, or the same bytes could not open for
  // uid 77 just after.
  receiver_.openFrames(asText(sealed), 78, 0, opened);  // uid 78 holds no leaf
  EXPECT_TRUE(opened.empty());
  receiver_.openFrames(asText(sealed), 77, 0, opened);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], asText(plain));
  receiver_.openFrames(asText(sealed), 77, 0, opened);  // the same frame again
  EXPECT_EQ(opened.size(), 1u);

  const E2eStatus tx = sender_.status();
  EXPECT_EQ(tx.sealed, 1u);
  const E2eStatus rx = receiver_.status();
  EXPECT_EQ(rx.delivered, 1u);
  EXPECT_EQ(rx.notHost, 2u);
  EXPECT_EQ(rx.openFailed, 1u);
  EXPECT_EQ(rx.notDelivered, 4u);  // the plain frame, both refused hosts, the replay

  std::vector<std::string> txReports, rxReports;
  sender_.takeReports(txReports, rxReports);
  ASSERT_EQ(txReports.size(), 1u);
  EXPECT_TRUE(rxReports.empty());
  std::vector<std::string> rxTx, rxRx;
  receiver_.takeReports(rxTx, rxRx);
  ASSERT_EQ(rxRx.size(), 1u);
  EXPECT_EQ(rxRx[0], txReports[0]);  // the same KID, CTR and fingerprint on both ends
  // The KID has nine digits, so bracket, KID, comma, counter, comma and quote make 14 characters.
  // The fingerprint's 32 and the closing quote and bracket bring the entry to 48.
  EXPECT_EQ(txReports[0].substr(0, 14), str_cat({"[", std::to_string(kidOf(7, 3, 5)), ",0,\""}));
  EXPECT_EQ(txReports[0].size(), 14 + 32 + 2);
  sender_.takeReports(txReports, rxReports);
  EXPECT_TRUE(txReports.empty());  // taken once
}

TEST_F(E2eKeysTest, FramesThatAreRefusedCountOnlyAsNotDelivered) {
  ASSERT_TRUE(sender_.handleMessage(statement(7).dump()));
  ASSERT_TRUE(receiver_.handleMessage(statement(7, '1', 9, 1).dump()));
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(sender_.sealFrame(plainFrame(1), sealed));
  // Byte 27 has the class in its high half and the top of inst in its low half. It goes from 0x10
  // to 0x20, so only the class changes.
  std::vector<uint8_t> mediaClass = sealed;
  // The SFrame header's config byte, then the KID big-endian: epoch, leaf, class and index.
  mediaClass[24 + 3] = (mediaClass[24 + 3] & 0x0F) | 0x20;
  // 40 bytes leave 16 after the frame header, fewer than the 5 bytes of SFrame header and 16 of
  // tag that even an empty payload needs.
  std::vector<uint8_t> shortFrame(sealed.begin(), sealed.begin() + 40);
  std::vector<std::string> opened;
  for (const auto& f : {mediaClass, shortFrame}) receiver_.openFrames(asText(f), 77, 0, opened);
  EXPECT_TRUE(opened.empty());
  const E2eStatus s = receiver_.status();
  EXPECT_EQ(s.notDelivered, 2u);
  EXPECT_EQ(s.notHost + s.noKey + s.openFailed + s.verdictDropped + s.queued, 0u);
}

TEST_F(E2eKeysTest, FramesOfTheNextEpochWaitUpTo500Ms) {
  ASSERT_TRUE(receiver_.handleMessage(statement(7, '1', 9, 1).dump()));
  ASSERT_TRUE(sender_.handleMessage(statement(8, '2').dump()));
  std::vector<uint8_t> early, next;
  ASSERT_TRUE(sender_.sealFrame(plainFrame(0), early));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(1), next));
  std::vector<std::string> opened;
  receiver_.openFrames(asText(early), 77, 1000, opened);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(receiver_.status().queued, 1u);
  EXPECT_EQ(receiver_.status().notDelivered, 0u);

  // The statement comes within 500 ms: the held frame goes first.
  ASSERT_TRUE(receiver_.handleMessage(withPrev(statement(8, '2', 9, 1), 7, '1').dump()));
  // The statement alone delivers nothing: the held frame is tried again on this next call, 400 ms
  // after it arrived.
  receiver_.openFrames(asText(next), 77, 1400, opened);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], asText(plainFrame(0)));
  EXPECT_EQ(opened[1], asText(plainFrame(1)));

  // Held longer than 500 ms: dropped.
  ASSERT_TRUE(sender_.handleMessage(statement(9, '3').dump()));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(2), early));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(3), next));
  opened.clear();
  receiver_.openFrames(asText(early), 77, 2000, opened);
  ASSERT_TRUE(receiver_.handleMessage(withPrev(statement(9, '3', 9, 1), 8, '2').dump()));
  // 2501 - 2000 is 501 ms, one past the limit, so the held frame is dropped although its key is
  // there by now.
  receiver_.openFrames(asText(next), 77, 2501, opened);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], asText(plainFrame(3)));
}

TEST_F(E2eKeysTest, PendingQueueHolds64AndPruneDropsOldFrames) {
  ASSERT_TRUE(receiver_.handleMessage(statement(7, '1', 9, 1).dump()));
  ASSERT_TRUE(sender_.handleMessage(statement(8, '2').dump()));
  std::vector<std::string> opened;
  std::vector<uint8_t> sealed;
  for (uint32_t i = 0; i < 65; ++i) {
    ASSERT_TRUE(sender_.sealFrame(plainFrame(i), sealed));
    receiver_.openFrames(asText(sealed), 77, 1000, opened);
  }
  // Each call tries the held frames again, and a frame still waiting is
  // queued (and counted) again; the queue itself never holds more than 64.
  E2eStatus s = receiver_.status();
  // Call n, counted from 1, queues the n - 1 held frames again plus its own, so the first 64 calls
  // add 1 + 2 + ... + 64 = 2080. The 65th queues the 64 again and has no room for its own, which
  // counts as noKey: 2144 in all.
  EXPECT_EQ(s.queued, 64u * 65u / 2u + 64u);
  EXPECT_EQ(s.noKey, 1u);
  EXPECT_EQ(s.notDelivered, 1u);
  receiver_.prunePending(1501);  // all of them are older than 500 ms now
  ASSERT_TRUE(receiver_.handleMessage(statement(8, '2', 9, 1).dump()));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(65), sealed));
  receiver_.openFrames(asText(sealed), 77, 1501, opened);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], asText(plainFrame(65)));
  // An epoch two ahead is not queued.
  ASSERT_TRUE(sender_.handleMessage(statement(10, '4').dump()));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(66), sealed));
  receiver_.openFrames(asText(sealed), 77, 1600, opened);
  // Up from 1 by this frame alone: the pruned frames added nothing to noKey.
  EXPECT_EQ(receiver_.status().noKey, 2u);
}

// The senders share epoch, secret and leaf and differ only in inst, 100 to 116, so each has its
// own KID and needs its own context at the receiver.
TEST_F(E2eKeysTest, SeventeenthStreamEmptiesTheContextCache) {
  ASSERT_TRUE(receiver_.handleMessage(statement(7, '1', 9, 1).dump()));
  std::vector<std::unique_ptr<E2eKeys>> senders;
  std::vector<std::string> opened;
  std::vector<uint8_t> sealed;
  auto sendFrom = [&](size_t i, uint32_t seq) {
    ASSERT_TRUE(senders[i]->sealFrame(plainFrame(seq), sealed));
    receiver_.openFrames(asText(sealed), 77, 0, opened);
  };
  for (uint32_t i = 0; i < 17; ++i) {
    senders.push_back(std::make_unique<E2eKeys>());
    E2eKeysTestPeer::setSendMode(*senders.back(), true);
    ASSERT_TRUE(senders.back()->handleMessage(statement(7, '1', 3, 100 + i).dump()));
    sendFrom(i, 0);
  }
  EXPECT_EQ(opened.size(), 16u);  // the 17th is lost with the cache
  EXPECT_EQ(receiver_.status().notDelivered, 1u);
  opened.clear();
  // The last sender is left out: with it there would again be a seventeenth stream, and the cache
  // would be emptied once more.
  for (uint32_t i = 0; i < 16; ++i) sendFrom(i, 1);
  EXPECT_EQ(opened.size(), 16u);  // fresh contexts, fresh replay windows
}

// Holding back is a drop and not a queue: frames sent before the ok never come out later. A new
// verdict replaces the earlier one for the same KID.
TEST_F(E2eKeysTest, VerdictsHoldBackFramesUntilOk) {
  ASSERT_TRUE(sender_.handleMessage(statement(7).dump()));
  ASSERT_TRUE(receiver_.handleMessage(statement(7, '1', 9, 1).dump()));
  const uint32_t kid = kidOf(7, 3, 5);
  // Two unreadable entries ride along, one with text for a KID and one without a verdict, and the
  // good entry must still apply. The braces give a JSON array, not an object, because the first
  // pair starts with a number.
  auto verdict = [&](const char* text) {
    return receiver_.handleMessage(json{{"t", "verdict"}, {"v", {{kid, text}, {"x", "ok"}, {kid}}}}.dump());
  };
  ASSERT_TRUE(verdict("unverified"));
  EXPECT_TRUE(roundTrip(0).empty());
  ASSERT_TRUE(verdict("forged"));
  EXPECT_TRUE(roundTrip(1).empty());
  ASSERT_TRUE(verdict("ok"));
  EXPECT_EQ(roundTrip(2).size(), 1u);
  const E2eStatus s = receiver_.status();
  EXPECT_EQ(s.verdictDropped, 2u);
  EXPECT_EQ(s.delivered, 1u);
  std::vector<std::string> tx, rx;
  receiver_.takeReports(tx, rx);
  EXPECT_EQ(rx.size(), 3u);  // held-back frames are reported all the same
}

// 77x is not a number and 79 has a string in place of a list, so uids 77 and 79 hold no leaf. For
// 78 only the 256 is skipped, and the sender's leaf 3 beside it still counts. A negative uid is
// valid.
TEST_F(E2eKeysTest, LeavesMembersThatDoNotReadAreSkipped) {
  json s = statement(7, '1', 9, 1);
  s["leaves"] = {{"77x", {3}}, {"78", {256, 3}}, {"79", "3"}, {"-5", {3}}};
  ASSERT_TRUE(sender_.handleMessage(statement(7).dump()));
  ASSERT_TRUE(receiver_.handleMessage(s.dump()));
  std::vector<uint8_t> sealed;
  std::vector<std::string> opened;
  ASSERT_TRUE(sender_.sealFrame(plainFrame(0), sealed));
  for (int64_t uid : {77, 79}) receiver_.openFrames(asText(sealed), uid, 0, opened);
  EXPECT_TRUE(opened.empty());
  receiver_.openFrames(asText(sealed), 78, 0, opened);
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_TRUE(sender_.sealFrame(plainFrame(1), sealed));
  receiver_.openFrames(asText(sealed), -5, 0, opened);
  EXPECT_EQ(opened.size(), 2u);
}

// A new epoch gives a new KID, whose counter starts at 0. The receiver must keep the old epoch's
// context across the statement: a rebuilt one would have an empty replay window and open old1
// twice.
TEST_F(E2eKeysTest, NewEpochStartsANewStreamAndThePreviousOneStillOpens) {
  ASSERT_TRUE(sender_.handleMessage(statement(20).dump()));
  ASSERT_TRUE(receiver_.handleMessage(statement(20, '1', 9, 1).dump()));
  std::vector<uint8_t> old1, old2, fresh;
  ASSERT_TRUE(sender_.sealFrame(plainFrame(0), old1));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(1), old2));
  EXPECT_EQ(sframeHeaderOf(old2).ctr, 1u);
  ASSERT_TRUE(sender_.handleMessage(withPrev(statement(21, '2'), 20, '1').dump()));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(2), fresh));
  EXPECT_EQ(sframeHeaderOf(fresh).kid, kidOf(21, 3, 5));
  EXPECT_EQ(sframeHeaderOf(fresh).ctr, 0u);

  std::vector<std::string> opened;
  receiver_.openFrames(asText(old1), 77, 0, opened);
  ASSERT_TRUE(receiver_.handleMessage(withPrev(statement(21, '2', 9, 1), 20, '1').dump()));
  receiver_.openFrames(asText(old2), 77, 0, opened);   // its context stayed: the window is the same
  receiver_.openFrames(asText(old1), 77, 0, opened);   // a replay inside it
  receiver_.openFrames(asText(fresh), 77, 0, opened);
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(receiver_.status().openFailed, 1u);
}

// The repeated statement brings back the same key and KID, and SFrame derives its nonce from the
// counter. Starting again at 0 would seal different frames under one key and nonce, so the sender
// must go on from 3.
TEST_F(E2eKeysTest, SameStatementAfterAClearNeverReusesACounter) {
  ASSERT_TRUE(sender_.handleMessage(statement(30, '5', 4, 6).dump()));
  std::vector<uint8_t> sealed;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(sender_.sealFrame(plainFrame(i), sealed));
  ASSERT_TRUE(sender_.handleMessage(R"({"t":"none"})"));
  ASSERT_TRUE(sender_.handleMessage(statement(30, '5', 4, 6).dump()));
  ASSERT_TRUE(sender_.sealFrame(plainFrame(3), sealed));
  EXPECT_EQ(sframeHeaderOf(sealed).kid, kidOf(30, 4, 6));
  EXPECT_EQ(sframeHeaderOf(sealed).ctr, 3u);
}

TEST(E2eKeysReportsTest, ReportLinesCarryAtMost128Entries) {
  std::vector<std::string> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(str_cat({"[", std::to_string(i), ",0,\"00\"]"}));
  const auto lines = E2eKeys::reportMessages("tx", entries);
  ASSERT_EQ(lines.size(), 3u);
  const size_t want[] = {128, 128, 44};
  int next = 0;
  for (size_t i = 0; i < 3; ++i) {
    const json m = json::parse(lines[i]);
    // Checked on the raw text, because json sorts its members and parsing would lose that t comes
    // before f.
    EXPECT_EQ(lines[i].substr(0, 14), R"({"t":"tx","f":)");
    ASSERT_EQ(m["f"].size(), want[i]);
    EXPECT_EQ(m["f"][0][0], next);
    next += int(want[i]);
  }
  EXPECT_TRUE(E2eKeys::reportMessages("rx", {}).empty());
}

}  // namespace
}  // namespace hv::plugin
