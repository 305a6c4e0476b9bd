// Cutting the outbox into signed manifests: at most 32 entries of at most 64
// digests, and at most 2048 bytes each.
#include <gtest/gtest.h>

#include "desktop/e2e/room.h"
#include "testing/e2e/test_signer.h"

namespace hv::e2e {
namespace {

TEST(ManifestBatchTest, CutsAtEntriesDigestsAndSize) {
  const auto device = hv::testing::test_device(1, 1);
  ManifestOutbox box = manifest_outbox_new(5, "S1", Generation{});
  // 33 streams of one digest: 32 entries, then one.
  for (uint16_t i = 1; i <= 33; ++i) manifest_outbox_note_frame(box, make_kid(5, 2, 1, i), 0, Digest16{});
  manifest_outbox_note_slot(box, {make_kid(5, 2, 1, 1), 0, Digest16{}});
  std::vector<Bytes> signed_manifests = manifest_batch(box, 2, device.key);
  ASSERT_EQ(signed_manifests.size(), 2u);
  std::vector<StreamManifest> m;
  for (const Bytes& b : signed_manifests) m.push_back(*manifest_verify(b, device.key.public_key()));
  EXPECT_EQ(m[0].entries.size(), 32u);
  EXPECT_EQ(m[0].commitments.size(), 1u);
  EXPECT_EQ(m[1].entries.size(), 1u);
  EXPECT_EQ(m[0].sequence + 1, m[1].sequence);
  EXPECT_EQ(m[1].sender_leaf, 2u);
  EXPECT_TRUE(manifest_batch(box, 2, device.key).empty());  // the outbox is empty now

  // One stream of 200 digests: entries of 64, 64, 64 and 8; two 64-digest
  // entries (1038 bytes each) never share a manifest.
  const SframeKid kid = make_kid(5, 2, 3, 1);
  for (uint64_t c = 10; c < 210; ++c) manifest_outbox_note_frame(box, kid, c, Digest16{uint8_t(c)});
  signed_manifests = manifest_batch(box, 2, device.key);
  ASSERT_EQ(signed_manifests.size(), 3u);
  std::vector<std::pair<uint64_t, size_t>> entries;
  for (const Bytes& b : signed_manifests) {
    EXPECT_LE(b.size(), kManifestMaxLen);
    auto manifest = manifest_verify(b, device.key.public_key());
    ASSERT_TRUE(manifest);
    for (const ManifestEntry& e : manifest->entries) {
      entries.emplace_back(e.first_counter, e.digests.size());
    }
  }
  EXPECT_EQ(entries, (std::vector<std::pair<uint64_t, size_t>>{{10, 64}, {74, 64}, {138, 64}, {202, 8}}));
}

}  // namespace
}  // namespace hv::e2e
