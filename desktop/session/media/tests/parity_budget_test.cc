#include "desktop/session/media/parity_budget.h"

#include <gtest/gtest.h>

#include "desktop/records/video_fragment.h"

namespace hv::session {
namespace {

TEST(FecParityCountTest, KnownCounts) {
  struct Case {
    size_t n;
    double loss;
    double w;
    size_t want;
  };
  // Expected values from an independent exact-binomial computation.
  const Case cases[] = {
      {0, 0.1, 1.0, 0},    {3, 0.05, 1.0, 2},   {5, 0.0, 1.0, 1},     {37, 0.0, 0.0, 4},
      {37, 0.0, 1.0, 5},   {37, 0.05, 1.0, 11}, {100, 0.01, 1.0, 12}, {512, 0.0, 1.0, 57},
      {512, 0.25, 1.0, 256}, {20, 0.1, 0.5, 4},
      {10, 0.5, 0.5, 3},   // n x 0.3 is exactly 3: the small epsilon keeps it from rounding up
      {10, 0.1, 2.0, 5},   // weight above 1 counts as 1; capped at n - n/2
      {10, 0.1, -1.0, 1},  // negative weight counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.loss << " " << c.w);
    EXPECT_EQ(fec_parity_count(c.n, c.loss, c.w), c.want);
  }
}

std::vector<Bytes> fragments_of(size_t len, uint32_t& seq) {
  const Bytes picture(len, 0x5a);
  return records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, 7, 0, 640, 360, 1, seq, 0,
                                        records::kQuicChunk);
}

size_t total(const std::vector<Bytes>& msgs) {
  size_t sum = 0;
  for (const Bytes& m : msgs) sum += m.size();
  return sum;
}

TEST(FecBookTest, SmallPicturesPayParityFromTheCredit) {
  FecBook book;
  book.set_link_figures(0.05, 0.0);
  uint32_t seq = 0;
  uint32_t parity_seq = 0;

  // A 3-fragment picture with zero credit gets parity, which costs more than
  // it earns and leaves the credit negative.
  const std::vector<Bytes> first = fragments_of(3000, seq);
  const std::vector<Bytes> parity = book.protect(first, parity_seq);
  ASSERT_EQ(parity.size(), 2u);
  EXPECT_EQ(parity_seq, 2u);
  const double d1 = static_cast<double>(total(first));
  const double p1 = static_cast<double>(total(parity));
  FecState s = book.snapshot();
  EXPECT_NEAR(s.credit, 0.35 * d1 - p1, 1e-6);
  ASSERT_LT(s.credit, 0);
  EXPECT_EQ(s.parity_messages, 2u);
  EXPECT_EQ(s.parity_bytes, total(parity));

  // With negative credit the next small picture gets none but earns credit.
  const std::vector<Bytes> second = fragments_of(3000, seq);
  EXPECT_TRUE(book.protect(second, parity_seq).empty());
  const double d2 = static_cast<double>(total(second));
  const FecState after = book.snapshot();
  EXPECT_NEAR(after.credit, s.credit + 0.35 * d2, 1e-6);
  EXPECT_DOUBLE_EQ(after.ema_data, d1 * 0.97 + d2);
  EXPECT_DOUBLE_EQ(after.ema_parity, p1 * 0.97);
  EXPECT_DOUBLE_EQ(after.parity_ratio, after.ema_parity / after.ema_data);
  EXPECT_EQ(after.fec_pictures, 2u);
  EXPECT_EQ(parity_seq, 2u);

  // A picture of more than 4 fragments always gets parity and, being large,
  // leaves the credit alone.
  const std::vector<Bytes> large = fragments_of(40000, seq);
  EXPECT_EQ(book.protect(large, parity_seq).size(), fec_parity_count(37, 0.05, 1.0));
  EXPECT_DOUBLE_EQ(book.snapshot().credit, after.credit);
}

TEST(FecBookTest, UnprotectablePicturesEarnScaledCreditUpToTheCap) {
  FecBook book;
  book.set_link_figures(0.4, 0.5);  // earning share min(0.4 x 3 + 0.2, 0.5), scaled by 1 - backoff
  uint32_t parity_seq = 0;
  // Messages that are not fragments get no parity; the picture still counts.
  const std::vector<Bytes> junk = {Bytes(5000, 0x01)};
  EXPECT_TRUE(book.protect(junk, parity_seq).empty());
  EXPECT_DOUBLE_EQ(book.snapshot().credit, 0.5 * 0.5 * 5000);
  for (int i = 0; i < 20; ++i) book.protect(junk, parity_seq);
  const FecState s = book.snapshot();
  EXPECT_DOUBLE_EQ(s.credit, 16384);
  EXPECT_EQ(s.fec_pictures, 21u);
  EXPECT_EQ(s.parity_messages, 0u);
  EXPECT_EQ(parity_seq, 0u);
}

}  // namespace
}  // namespace hv::session
