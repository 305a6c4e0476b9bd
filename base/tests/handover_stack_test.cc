/*
 * Checks a stack that many threads push to and one takes from whole, oldest first. A push returns
 * true when it starts a new batch, which tells the sender to wake the taker.
 */
#include "base/handover_stack.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hv {
namespace {

TEST(HandoverStackTest, TakesOldestFirstAndTellsWhenAWakeIsDue) {
  HandoverStack<int> s;
  EXPECT_TRUE(s.push(1)) << "the first of a batch needs a wake-up";
  EXPECT_FALSE(s.push(2));
  EXPECT_FALSE(s.push(3));
  std::vector<int> got;
  s.take_all([&](int& v) { got.push_back(v); });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(s.push(4)) << "taken whole: the next push is a new batch";
  got.clear();
  s.take_all([&](int& v) { got.push_back(v); });
  EXPECT_EQ(got, std::vector<int>{4});
}

TEST(HandoverStackTest, KeepsEachSendersOrderAndFreesWhatNobodyTook) {
  constexpr int kSenders = 4, kItems = 5000;
  HandoverStack<std::pair<int, int>> s;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) s.push({t, i});
    });
  // The value expected next from each sender; order between senders is left open.
  std::vector<int> next(kSenders, 0);
  int taken = 0;
  auto take = [&] {
    s.take_all([&](std::pair<int, int>& v) {
      // Also catches loss and repeats, since either would break the sender's count.
      EXPECT_EQ(v.second, next[v.first]) << "sender " << v.first;
      next[v.first] = v.second + 1;
      ++taken;
    });
  };
  while (taken < kSenders * kItems / 2) take();  // while the senders push
  for (auto& t : senders) t.join();
  // With the senders joined, one last take must collect all that remains.
  take();
  EXPECT_EQ(taken, kSenders * kItems);

  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    HandoverStack<std::shared_ptr<int>> left;
    // Moved in, so the stack holds the only owner and watch expires only if its destructor frees
    // the untaken item.
    left.push(std::move(token));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace hv
