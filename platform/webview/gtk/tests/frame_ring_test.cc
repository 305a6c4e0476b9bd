// The ring between the shell's side and a page that takes messages out as
// the web-process extension does, through a mapping of its own.
#include "platform/webview/gtk/src/frame_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

Descriptor parse(const std::vector<uint8_t>& d) {
  Descriptor out;
  EXPECT_EQ(d.size(), ring::kDescriptorLen);
  std::memcpy(&out.slot, d.data(), 4);
  std::memcpy(&out.len, d.data() + 4, 4);
  std::memcpy(&out.seq, d.data() + 8, 8);
  return out;
}

std::vector<uint8_t> message(size_t len, uint8_t mark) {
  std::vector<uint8_t> m(len);
  for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 7 + mark);
  return m;
}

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
    if (page_ != MAP_FAILED) ::munmap(page_, ring::kMapSize);
  }

  // The shell's send: the descriptor, then the bytes.
  Descriptor send(const std::vector<uint8_t>& m, uint64_t owner = 1) {
    std::optional<FrameRing::Put> put = ring_->claim(m.size(), owner);
    if (!put) return Descriptor{ring::kSlotCount, 0, 0};
    ring_->fill(put->slot, m);
    return parse(put->descriptor);
  }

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
    EXPECT_EQ(head(d.slot).state.load(), ring::kFilled);
  }
  EXPECT_EQ(take(d, out), Take::kTaken);
  EXPECT_EQ(out, m);
}

TEST_F(FrameRingTest, APageFollowsASlotWhileTheShellFillsIt) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> m = message(3 * ring::kFillPiece + 5, uint8_t(round));
    std::optional<FrameRing::Put> put = ring_->claim(m.size(), 1);
    ASSERT_TRUE(put);
    const Descriptor d = parse(put->descriptor);
    std::thread shell([&] { ring_->fill(put->slot, m); });
    std::vector<uint8_t> out;
    EXPECT_EQ(take(d, out, 10s), Take::kTaken);
    shell.join();
    EXPECT_EQ(out, m);
  }
}

// The slot's last message is whole in it, and its progress said so: none of
// it may pass for the next message's bytes.
TEST_F(FrameRingTest, APageFollowingASlotNeverCopiesItsLastMessage) {
  const std::vector<uint8_t> first = message(2 * ring::kFillPiece, 3);
  const std::vector<uint8_t> second = message(first.size(), 4);
  std::vector<uint8_t> out;
  ASSERT_EQ(take(send(first), out), Take::kTaken);
  std::optional<FrameRing::Put> put = ring_->claim(second.size(), 1);
  ASSERT_TRUE(put);
  const Descriptor d = parse(put->descriptor);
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
  std::optional<FrameRing::Put> put = ring_->claim(m.size(), 1);
  ASSERT_TRUE(put);
  const Descriptor d = parse(put->descriptor);
  std::atomic<bool> following{false};
  Take took = Take::kTaken;
  std::thread page([&] {
    std::vector<uint8_t> out;
    following = true;
    took = take(d, out, 10s);
  });
  while (!following) std::this_thread::yield();
  head(d.slot).seq.store(d.seq + 1);
  ring_->fill(put->slot, m);
  page.join();
  EXPECT_EQ(took, Take::kNotThere);
  EXPECT_EQ(head(d.slot).state.load(), ring::kFilled) << "the other message stays for its own descriptor";
}

TEST_F(FrameRingTest, AStalledFillTellsThePageToAskAgain) {
  const std::vector<uint8_t> m = message(ring::kFillPiece, 5);
  std::optional<FrameRing::Put> put = ring_->claim(m.size(), 1);
  ASSERT_TRUE(put);
  const Descriptor d = parse(put->descriptor);
  std::vector<uint8_t> out;
  EXPECT_EQ(take(d, out), Take::kStalled);
  ring_->fill(put->slot, m);
  EXPECT_EQ(take(d, out), Take::kTaken);
  EXPECT_EQ(out, m);
}

TEST_F(FrameRingTest, APageWithoutABufferStillFreesTheSlot) {
  const Descriptor d = send(message(ring::kMinMessage, 6));
  EXPECT_EQ(ring::take_message(page_, d.slot, d.seq, d.len, nullptr, 0s), Take::kTaken);
  EXPECT_EQ(head(d.slot).state.load(), ring::kFree);
}

TEST_F(FrameRingTest, AMessageFindsNoSlotOnceAllAreInUseAndAClosedChannelFreesOnlyItsOwn) {
  const std::vector<uint8_t> m = message(ring::kMinMessage, 7);
  const Descriptor a1 = send(m, 1), b = send(m, 2), a2 = send(m, 1);
  std::optional<FrameRing::Put> unsent = ring_->claim(m.size(), 1);
  ASSERT_TRUE(unsent);
  EXPECT_FALSE(ring_->claim(m.size(), 2)) << "four slots, all in use";
  EXPECT_FALSE(ring_->claim(ring::kSlotSize + 1, 2));

  ring_->give_back(unsent->slot, 2);
  EXPECT_FALSE(ring_->claim(m.size(), 2)) << "only its channel returns a slot";
  ring_->give_back(unsent->slot, 1);
  EXPECT_EQ(head(unsent->slot).state.load(), ring::kFree) << "a claimed slot whose descriptor was not sent";

  ring_->release_owner(1);
  for (const Descriptor& d : {a1, a2}) EXPECT_EQ(head(d.slot).state.load(), ring::kFree);
  std::vector<uint8_t> out;
  EXPECT_EQ(take(a1, out), Take::kNotThere);
  EXPECT_EQ(take(b, out), Take::kTaken);
  EXPECT_EQ(out, m);
}

// The web process writes the slots' states too; whatever it leaves there,
// the shell hands out only a slot it claimed from FREE itself.
TEST_F(FrameRingTest, TheShellClaimsOnlyFreeSlotsWhateverThePageWrites) {
  head(0).state.store(ring::kReading);
  head(1).state.store(0xdeadbeef);
  head(2).state.store(ring::kFilled);
  const std::vector<uint8_t> m = message(ring::kMinMessage, 8);
  const Descriptor d = send(m);
  EXPECT_EQ(d.slot, 3u);
  EXPECT_EQ(send(m).slot, ring::kSlotCount) << "no free slot";
  ring_->release_owner(1);
  EXPECT_EQ(head(2).state.load(), ring::kFilled) << "a slot this channel never claimed is not its to free";
}

}  // namespace
}  // namespace hv::platform::gtk
