// The ring between the shell's side and a page that takes messages out as
// the web-process extension does, through a mapping of its own.
#include "platform/webview/gtk/src/frame_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/webview/gtk/src/ring_take.h"

namespace hv::platform::gtk {
namespace {

using namespace std::chrono_literals;
using ring::Take;

struct Descriptor {
  uint32_t slot = 0, len = 0;
  uint64_t seq = 0;
};

// Reads the slot at byte 0, the length at 4 and the sequence number at 8, in the machine's own
// byte order. The bytes are copied out because the vector promises no Descriptor at its address.
Descriptor parse(const std::vector<uint8_t>& d) {
  Descriptor out;
  EXPECT_EQ(d.size(), ring::kDescriptorLen);
  std::memcpy(&out.slot, d.data(), 4);
  std::memcpy(&out.len, d.data() + 4, 4);
  std::memcpy(&out.seq, d.data() + 8, 8);
  return out;
}

// A pattern that tells messages apart: with mark 1 it runs 1, 8, 15 and so on, modulo 256. Two
// messages of one length with different marks differ in every byte, so a byte left over from
// another message shows in a comparison.
std::vector<uint8_t> message(size_t len, uint8_t mark) {
  std::vector<uint8_t> m(len);
  for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 7 + mark);
  return m;
}

// Plays both sides in one process: `ring_` is the shell's, and `page_` is a second shared mapping
// of the same descriptor, so what one side writes the other sees at a different address.
class FrameRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ring_ = FrameRing::create(&why);
    ASSERT_TRUE(ring_) << why;
    page_ = ::mmap(nullptr, ring::kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, ring_->fd(), 0);
    ASSERT_NE(page_, MAP_FAILED);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early; `page_` is then still MAP_FAILED and there is
    // nothing to unmap.
    if (page_ != MAP_FAILED) ::munmap(page_, ring::kMapSize);
  }

  // The shell's send: the descriptor, then the bytes.
  Descriptor send(const std::vector<uint8_t>& m, uint64_t owner = 1, uint64_t index = 1) {
    std::optional<FrameRing::Put> put = ring_->claim(m.size(), owner, index);
    // With no slot to claim, the descriptor names slot kSlotCount, one past the last, which a test
    // can compare against and take_message refuses.
    if (!put) return Descriptor{ring::kSlotCount, 0, 0};
    ring_->fill(put->slot, m);
    return parse(put->descriptor);
  }

  // With the default stall of zero a take does not wait: a slot still being written without new
  // progress answers kStalled at once. Tests that let a thread fill the slot pass a longer time.
  Take take(const Descriptor& d, std::vector<uint8_t>& out, std::chrono::steady_clock::duration stall = 0s) {
    out.assign(d.len, 0);
    return ring::take_message(page_, d.slot, d.seq, d.len, out.data(), stall);
  }

  ring::SlotHead& head(uint32_t slot) { return ring::header_of(page_)->slots[slot]; }

  std::shared_ptr<FrameRing> ring_;
  void* page_ = MAP_FAILED;
};

TEST_F(FrameRingTest, TheDescriptorNamesTheMessageAndTheSlotComesBackOnceTaken) {
  const std::vector<uint8_t> m = message(ring::kMinMessage + 3, 1);
  const Descriptor d = send(m);
  EXPECT_EQ(d.len, m.size());
  std::vector<uint8_t> out;
  EXPECT_EQ(take(d, out), Take::kTaken);
  EXPECT_EQ(out, m);
  EXPECT_EQ(take(d, out), Take::kNotThere) << "a message is taken once";
  EXPECT_EQ(head(d.slot).state.load(), ring::kFree);
}

TEST_F(FrameRingTest, ADescriptorThatDoesNotNameTheSlotsMessageGetsNothingAndLeavesIt) {
  const std::vector<uint8_t> m = message(1 << 20, 2);
  const Descriptor d = send(m);
  // Each case changes one field of a good descriptor. The two past an end are turned away by
  // take_message's bounds check, the others by comparison with what the slot holds.
  const struct {
    const char* what;
    Descriptor d;
  } cases[] = {
      {"another slot", {d.slot + 1, d.len, d.seq}},
      {"a slot past the ring", {ring::kSlotCount, d.len, d.seq}},
      {"another length", {d.slot, d.len - 1, d.seq}},
      {"a length past a slot", {d.slot, uint32_t(ring::kSlotSize + 1), d.seq}},
      {"an earlier message", {d.slot, d.len, d.seq - 1}},
      {"a later message", {d.slot, d.len, d.seq + 1}},
  };
  std::vector<uint8_t> out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(take(c.d, out), Take::kNotThere);
    // A refused take must leave the slot FILLED, or the good descriptor after the loop would find
    // nothing to take.
    EXPECT_EQ(head(d.slot).state.load(), ring::kFilled);
  }
  EXPECT_EQ(take(d, out), Take::kTaken);
  EXPECT_EQ(out, m);
}

TEST_F(FrameRingTest, APageFollowsASlotWhileTheShellFillsIt) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Three fill pieces and five bytes, so that the page can copy in several steps and ends on a
    // short tail. The mark changes each round, so bytes of an earlier round cannot pass for this
    // one's.
    const std::vector<uint8_t> m = message(3 * ring::kFillPiece + 5, uint8_t(round));
    std::optional<FrameRing::Put> put = ring_->claim(m.size(), 1, 1);
    ASSERT_TRUE(put);
    const Descriptor d = parse(put->descriptor);
    std::thread shell([&] { ring_->fill(put->slot, m); });
    std::vector<uint8_t> out;
    // The ten seconds are for a wait without progress and start again with each piece. An ASSERT
    // here would return with the thread still joinable, which ends the program.
    EXPECT_EQ(take(d, out, 10s), Take::kTaken);
    shell.join();
    EXPECT_EQ(out, m);
  }
}

// The slot's last message is whole in it, and its progress said so: none of
// it may pass for the next message's bytes.
TEST_F(FrameRingTest, APageFollowingASlotNeverCopiesItsLastMessage) {
  const std::vector<uint8_t> first = message(2 * ring::kFillPiece, 3);
  // Both messages have the same length, so progress left over from the first would cover the
  // second whole; marks 3 and 4 make each leftover byte wrong by one.
  const std::vector<uint8_t> second = message(first.size(), 4);
  std::vector<uint8_t> out;
  ASSERT_EQ(take(send(first), out), Take::kTaken);
  std::optional<FrameRing::Put> put = ring_->claim(second.size(), 1, 1);
  ASSERT_TRUE(put);
  const Descriptor d = parse(put->descriptor);
  // Set just before the take, so the fill starts with the page at its wait or close to it. It does
  // not prove that the page is already waiting; the expected outcome is the same either way.
  std::atomic<bool> following{false};
  Take took = Take::kNotThere;
  std::thread page([&] {
    following = true;
    took = take(d, out, 10s);
  });
  while (!following) std::this_thread::yield();
  ring_->fill(put->slot, second);
  page.join();
  EXPECT_EQ(took, Take::kTaken);
  EXPECT_EQ(out, second);
}

// The slot filled, was freed (its channel closed) and claimed for another
// message while the page followed it without looking: the page's copy is
// of that other message, and the page gets nothing.
TEST_F(FrameRingTest, APageFollowingASlotThatTurnsToAnotherMessageGetsNothing) {
  const std::vector<uint8_t> m = message(ring::kFillPiece, 9);
  std::optional<FrameRing::Put> put = ring_->claim(m.size(), 1, 1);
  ASSERT_TRUE(put);
  const Descriptor d = parse(put->descriptor);
  std::atomic<bool> following{false};
  // Starts as the opposite of what is expected, so the check passes only if the take's own answer
  // was stored.
  Take took = Take::kTaken;
  std::thread page([&] {
    std::vector<uint8_t> out;
    following = true;
    took = take(d, out, 10s);
  });
  while (!following) std::this_thread::yield();
  // Stands for the slot's next claim. If the page has not looked yet, its first comparison of the
  // number fails; if it is already following, the second comparison, made once it has turned
  // FILLED into READING, fails and it puts FILLED back.
  head(d.slot).seq.store(d.seq + 1);
  ring_->fill(put->slot, m);
  page.join();
  EXPECT_EQ(took, Take::kNotThere);
  EXPECT_EQ(head(d.slot).state.load(), ring::kFilled) << "the other message stays for its own descriptor";
}

TEST_F(FrameRingTest, AStalledFillTellsThePageToAskAgain) {
  const std::vector<uint8_t> m = message(ring::kFillPiece, 5);
  std::optional<FrameRing::Put> put = ring_->claim(m.size(), 1, 1);
  ASSERT_TRUE(put);
  const Descriptor d = parse(put->descriptor);
  std::vector<uint8_t> out;
  // A claim alone leaves the slot WRITING with no progress, so the zero stall runs out at the
  // first look. The take changes nothing in the slot, and the same descriptor works after the
  // fill, copying from the start again.
  EXPECT_EQ(take(d, out), Take::kStalled);
  ring_->fill(put->slot, m);
  EXPECT_EQ(take(d, out), Take::kTaken);
  EXPECT_EQ(out, m);
}

TEST_F(FrameRingTest, APageWithoutABufferStillFreesTheSlot) {
  const Descriptor d = send(message(ring::kMinMessage, 6));
  // Without a buffer both copies are skipped but not the changes of state: the slot still goes
  // from FILLED through READING to FREE.
  EXPECT_EQ(ring::take_message(page_, d.slot, d.seq, d.len, nullptr, 0s), Take::kTaken);
  EXPECT_EQ(head(d.slot).state.load(), ring::kFree);
}

TEST_F(FrameRingTest, AMessageFindsNoSlotOnceAllAreInUseAndAClosedChannelFreesOnlyItsOwn) {
  const std::vector<uint8_t> m = message(ring::kMinMessage, 7);
  // Channel 1 gets two slots and channel 2 one between them; the claim below takes the fourth and
  // last for channel 1.
  const Descriptor a1 = send(m, 1), b = send(m, 2), a2 = send(m, 1);
  std::optional<FrameRing::Put> unsent = ring_->claim(m.size(), 1, 1);
  ASSERT_TRUE(unsent);
  EXPECT_FALSE(ring_->claim(m.size(), 2, 1)) << "four slots, all in use";
  EXPECT_FALSE(ring_->claim(ring::kSlotSize + 1, 2, 1));

  // Channel 2 did not claim this slot, so the call must leave it in use, and the next claim still
  // finds none free.
  ring_->give_back(unsent->slot, 2);
  EXPECT_FALSE(ring_->claim(m.size(), 2, 1)) << "only its channel returns a slot";
  ring_->give_back(unsent->slot, 1);
  EXPECT_EQ(head(unsent->slot).state.load(), ring::kFree) << "a claimed slot whose descriptor was not sent";

  ring_->release_owner(1);
  for (const Descriptor& d : {a1, a2}) EXPECT_EQ(head(d.slot).state.load(), ring::kFree);
  std::vector<uint8_t> out;
  // The slot is no longer FILLED, so the take finds nothing, while the message of channel 2
  // outlives the release and is still whole.
  EXPECT_EQ(take(a1, out), Take::kNotThere);
  EXPECT_EQ(take(b, out), Take::kTaken);
  EXPECT_EQ(out, m);
}

// A woken page finds its channels' messages by the slots' blocks: those of
// the channels it watches that are being written or wait, by channel and in
// the order each was sent, whichever slots they took.
TEST_F(FrameRingTest, AWokenPageFindsItsChannelsMessagesInTheOrderSent) {
  const std::vector<uint8_t> m = message(ring::kMinMessage, 10);
  // Number 6 is sent before number 4 is claimed, so the order of the claims differs from the order
  // expected back.
  const Descriptor later = send(m, 5, 6);
  const Descriptor other = send(m, 7, 9);
  std::optional<FrameRing::Put> writing = ring_->claim(m.size(), 5, 4);
  ASSERT_TRUE(writing);
  const Descriptor being_written = parse(writing->descriptor);
  const Descriptor being_taken = send(m, 5, 5);
  // Number 5 must be missing from the results below: watched_messages passes over slots that are
  // neither WRITING nor FILLED.
  head(being_taken.slot).state.store(ring::kReading);  // another page's take under way

  const auto found = [&](std::function<bool(uint64_t)> watched) {
    std::array<ring::SlotMessage, ring::kSlotCount> out;
    const size_t n = ring::watched_messages(page_, watched, out);
    // Only the first `n` entries were written; the rest of the array is left out of the
    // comparison.
    return std::vector<ring::SlotMessage>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const auto named = [&](const Descriptor& d, uint64_t channel, uint64_t index) {
    return ring::SlotMessage{d.slot, d.len, d.seq, channel, index};
  };
  EXPECT_EQ(found([](uint64_t c) { return c == 5; }),
            (std::vector<ring::SlotMessage>{named(being_written, 5, 4), named(later, 5, 6)}));
  EXPECT_EQ(found([](uint64_t c) { return c == 5 || c == 7; }),
            (std::vector<ring::SlotMessage>{named(being_written, 5, 4), named(later, 5, 6), named(other, 7, 9)}));
  EXPECT_EQ(found([](uint64_t) { return false; }), std::vector<ring::SlotMessage>{});

  ring_->fill(writing->slot, m);
  std::vector<uint8_t> out;
  EXPECT_EQ(take(being_written, out), Take::kTaken);
  EXPECT_EQ(out, m);
  EXPECT_EQ(found([](uint64_t c) { return c == 5; }), std::vector<ring::SlotMessage>{named(later, 5, 6)});
}

// The page may come to one message by its block and by its descriptor: it
// gets it once, by whichever comes first.
TEST_F(FrameRingTest, AMessageFoundByItsBlockIsTakenOnceWhicheverWayComesFirst) {
  const std::vector<uint8_t> m = message(ring::kMinMessage, 11);
  // The first take of each round frees the slot, so the second round starts with an empty ring
  // again.
  for (const bool block_first : {true, false}) {
    SCOPED_TRACE(block_first ? "block first" : "descriptor first");
    const Descriptor d = send(m, 3, 1);
    std::array<ring::SlotMessage, ring::kSlotCount> found;
    ASSERT_EQ(ring::watched_messages(page_, [](uint64_t c) { return c == 3; }, found), 1u);
    // Built from the slot's block alone; it must name the same slot, length and number as the
    // descriptor for either to serve in the takes below.
    const Descriptor by_block{found[0].slot, found[0].len, found[0].seq};
    std::vector<uint8_t> first, second;
    EXPECT_EQ(take(block_first ? by_block : d, first), Take::kTaken);
    EXPECT_EQ(first, m);
    EXPECT_EQ(take(block_first ? d : by_block, second), Take::kNotThere);
  }
}

// The web process writes the slots' states too; whatever it leaves there,
// the shell hands out only a slot it claimed from FREE itself.
TEST_F(FrameRingTest, TheShellClaimsOnlyFreeSlotsWhateverThePageWrites) {
  // These go through the page's mapping and leave slot 3 as the one that is FREE, so the claim
  // below has a single possible answer.
  head(0).state.store(ring::kReading);
  head(1).state.store(0xdeadbeef);
  head(2).state.store(ring::kFilled);
  const std::vector<uint8_t> m = message(ring::kMinMessage, 8);
  const Descriptor d = send(m);
  EXPECT_EQ(d.slot, 3u);
  EXPECT_EQ(send(m).slot, ring::kSlotCount) << "no free slot";
  // Channel 1 has claimed slot 3 only. Slot 2 says FILLED because the page wrote so, and the
  // release must go by the shell's own record of claims.
  ring_->release_owner(1);
  EXPECT_EQ(head(2).state.load(), ring::kFilled) << "a slot this channel never claimed is not its to free";
}

}  // namespace
}  // namespace hv::platform::gtk
