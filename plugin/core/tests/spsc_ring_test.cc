/*
 * Tests the ring of floats that one writer thread and one reader thread share through two atomic
 * indices. Writes and reads return how many floats they moved, which may be fewer than asked, and
 * callers act on that count. Most tests use one thread to check the capacity, wrapping and
 * emptying; the last runs a real producer against a consumer. Counting sequences serve as data, so
 * a lost, repeated or swapped float shows up as a wrong value.
 */
#include "plugin/core/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace hv::plugin {
namespace {

std::vector<float> counting(size_t n, float from = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = from + float(i);
  return v;
}

// Two threads update the two indices; on a shared cache line each update would slow down the other
// side. The last check also keeps anything placed after the ring off the write index's line.
TEST(SpscRingTest, EachIndexSitsAloneOnItsCacheLine) {
  SpscRing ring(96001);
  const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  EXPECT_EQ(at(&ring) % 64, 0u);
  EXPECT_EQ(at(&ring.readIndex) % 64, 0u);
  EXPECT_EQ(at(&ring.writeIndex) - at(&ring.readIndex), 64u);
  EXPECT_EQ(at(&ring) + sizeof ring - at(&ring.writeIndex), 64u);
}

// One slot stays empty because equal indices already mean an empty ring. A ring of 9 therefore
// takes 8 floats, and a read of 9 returns 8.
TEST(SpscRingTest, HoldsOneFloatLessThanItsSize) {
  SpscRing ring(9);
  EXPECT_EQ(ring.fill(), 0u);
  EXPECT_EQ(ring.freeSpace(), 8u);
  const auto in = counting(9);
  EXPECT_EQ(ring.write(in.data(), 8), 8u);
  EXPECT_EQ(ring.fill(), 8u);
  EXPECT_EQ(ring.freeSpace(), 0u);
  EXPECT_EQ(ring.write(in.data(), 1), 0u);
  std::vector<float> out(9, -1);
  EXPECT_EQ(ring.read(out.data(), 9), 8u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), counting(8));
  EXPECT_EQ(ring.read(out.data(), 1), 0u);
}

TEST(SpscRingTest, WrapsAcrossTheEndInOrder) {
  const struct {
    size_t size, first, second;
  } kCases[] = {
      {9, 6, 6},          // the second write splits 3 + 3
      {9, 8, 8},          // 1 + 7
      {96001, 96000, 2},  // the odd sizes: even counts keep whole frames
      {192001, 191998, 100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    SpscRing ring(c.size);
    std::vector<float> out(c.size);
    const auto a = counting(c.first);
    ASSERT_EQ(ring.write(a.data(), a.size()), c.first);
    ASSERT_EQ(ring.read(out.data(), c.first), c.first);
    // Starting at 1000 sets the second batch apart from the values the first read left in `out`.
    const auto b = counting(c.second, 1000);
    ASSERT_EQ(ring.write(b.data(), b.size()), c.second);
    // The index wraps by the ring's size, not its capacity: 6 + 6 in a ring of 9 ends at 3.
    EXPECT_EQ(ring.writeIndex.load(), (c.first + c.second) % c.size);
    ASSERT_EQ(ring.read(out.data(), c.second), c.second);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + c.second), b);
    EXPECT_EQ(ring.fill(), 0u);
  }
}

TEST(SpscRingTest, OddSizeWithEvenCountsStoresWholeFrames) {
  SpscRing ring(96001);
  const auto in = counting(1000);
  std::vector<float> out(1000);
  size_t written = 0, read = 0;
  for (int i = 0; i < 500; ++i) {
    // Writes are 2 to 800 floats and reads 2 to 600, so the fill grows slowly while about 170500
    // floats pass through and wrap round the end.
    written += ring.write(in.data(), 2 * (1 + i % 400));
    ASSERT_EQ(ring.fill() % 2, 0u);
    read += ring.read(out.data(), 2 * (1 + (i * 7) % 300));
    ASSERT_EQ(ring.fill() % 2, 0u);
  }
  EXPECT_EQ(written - read, ring.fill());
  // Full: the free space is even too, so a stereo writer never splits a frame.
  while (ring.freeSpace() > 0) {
    ASSERT_EQ(ring.freeSpace() % 2, 0u);
    ring.write(in.data(), std::min<size_t>(1000, ring.freeSpace()));
  }
  EXPECT_EQ(ring.fill(), 96000u);
}

TEST(SpscRingTest, DiscardAndClearEmptyIt) {
  SpscRing ring(11);
  const auto in = counting(10);
  ring.write(in.data(), 6);
  ring.discard();
  EXPECT_EQ(ring.fill(), 0u);
  // Discarding moves the read index up to the write index, 6 here, while clearing puts both back
  // to 0.
  EXPECT_EQ(ring.readIndex.load(), 6u);
  ring.write(in.data(), 4);
  ring.clear();
  EXPECT_EQ(ring.readIndex.load(), 0u);
  EXPECT_EQ(ring.writeIndex.load(), 0u);
  std::vector<float> out(10, -1);
  ring.write(in.data(), 0);
  EXPECT_EQ(ring.read(out.data(), 10), 0u);
}

TEST(SpscRingTest, TwoThreadsCarryTenMillionFloatsInOrder) {
  constexpr size_t kTotal = 10'000'000;  // below 2^24: every count is exact in float
  SpscRing ring(96001);
  std::thread producer([&] {
    std::vector<float> chunk(2048);
    size_t next = 0, turn = 0;
    while (next < kTotal) {
      // At most 2 * 1024 floats, the size of `chunk`; the second bound makes the last piece end
      // exactly at kTotal.
      const size_t want = std::min(2 * (1 + (turn++ * 37) % 1024), kTotal - next);
      for (size_t i = 0; i < want; ++i) chunk[i] = float(next + i);
      size_t done = 0;
      // A nearly full ring takes only part of a piece, so the rest is offered again from where it
      // stopped.
      while (done < want) {
        const size_t n = ring.write(chunk.data() + done, want - done);
        if (n == 0) std::this_thread::yield();
        done += n;
      }
      next += want;
    }
  });
  std::vector<float> chunk(2048);
  size_t expected = 0, turn = 0, wrong = 0;
  while (expected < kTotal) {
    const size_t n = ring.read(chunk.data(), 2 * (1 + (turn++ * 53) % 1000));
    if (n == 0) std::this_thread::yield();
    // Mismatches are counted and checked once at the end, which spares ten million separate
    // expectations.
    for (size_t i = 0; i < n; ++i) wrong += chunk[i] != float(expected + i);
    expected += n;
  }
  // The producer uses the ring by reference, so it must have ended before the ring goes away.
  producer.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(expected, kTotal);
  EXPECT_EQ(ring.fill(), 0u);
}

}  // namespace
}  // namespace hv::plugin
