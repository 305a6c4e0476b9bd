/*
 * Checks the store that gathers evidence about one subject, named by its leaf: frames, manifests
 * and the slot secrets that go with the frames. The tests note material at chosen instants, then
 * read it back through an export or look at the store after a prune. Time comes in as an argument,
 * so the age limits are tested to the millisecond without waiting.
 */
#include "desktop/e2e/src/report_evidence.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/encoding.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSubjectLeaf = 3;

// Starts each test with a subject already set, because without one the store takes in nothing and
// has nothing to export.
struct EvidenceTest : ::testing::Test {
  ReportEvidence store = report_evidence_new("session", Generation{});
  Secret32 base;
  Instant t0 = Instant{} + 1000s;
  void SetUp() override {
    base.bytes.fill(5);
    report_evidence_set_subject(store, "ticket", std::array<uint8_t, 32>{}, kSubjectLeaf);
  }
  // Metadata, frame bytes and base secret are the same on each call, so entries differ only by key
  // id, counter and time. The metadata byte 0xaa is "qg" in unpadded base64url.
  void note(SframeKid kid, uint64_t counter, Instant at) {
    const Bytes frame = {0x10, 1, 2, 3};
    report_evidence_note_frame(store, kid, counter, Bytes{0xaa}, frame, base, at);
  }
};

TEST_F(EvidenceTest, ExportsFramesManifestsAndSlotSecrets) {
  const SframeKid kid = make_kid(1, kSubjectLeaf, 2, 1);
  // Counters 10 and 11 fall in slot 0 and 512 in slot 1, hence three frames but two secrets.
  note(kid, 10, t0);
  note(kid, 11, t0);   // same slot: one secret
  note(kid, 512, t0);  // next slot: a second one
  report_evidence_note_manifest(store, kSubjectLeaf, Bytes{1, 2}, t0);

  auto out = report_evidence_export(store);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->v, 1u);
  EXPECT_EQ(out->sid, "session");
  // Unpadded base64url lengths: 22 characters hold 16 bytes, 43 hold 32.
  EXPECT_EQ(out->gen.size(), 22u);
  EXPECT_EQ(out->key.size(), 43u);
  ASSERT_EQ(out->frames.size(), 3u);
  EXPECT_EQ(out->frames[0].meta, "qg");
  EXPECT_EQ(out->frames[0].f, base64url_encode(Bytes{0x10, 1, 2, 3}));
  EXPECT_EQ(out->frames[2].ctr, 512u);
  ASSERT_EQ(out->slots.size(), 2u);
  EXPECT_EQ(out->slots[0].slot, 0u);
  EXPECT_EQ(out->slots[1].slot, 1u);
  EXPECT_EQ(out->slots[0].key, base64url_encode(sframe_frame_slot_secret(base, kid, 10)->secret.span()));
  ASSERT_EQ(out->manifests.size(), 1u);
  EXPECT_EQ(out->manifests[0].m, "AQI");
  EXPECT_TRUE(report_evidence_export(store));  // content stays after an export
}

TEST_F(EvidenceTest, KeepsOnlyTheSubjectsMaterial) {
  note(make_kid(1, 7, 2, 1), 0, t0);
  report_evidence_note_manifest(store, 7, Bytes{1}, t0);
  note(make_kid(1, kSubjectLeaf, 6, 1), 0, t0);  // class 6: queued without a slot secret
  auto out = report_evidence_export(store);
  EXPECT_EQ(out->frames.size(), 1u);
  EXPECT_TRUE(out->slots.empty());
  EXPECT_TRUE(out->manifests.empty());

  // Naming a new subject drops what was gathered about the previous one.
  report_evidence_set_subject(store, "other", std::array<uint8_t, 32>{}, 7);
  out = report_evidence_export(store);
  EXPECT_TRUE(out->frames.empty());
  EXPECT_EQ(out->ticket, "other");
}

TEST_F(EvidenceTest, NothingWithoutASubject) {
  ReportEvidence empty = report_evidence_new("s", Generation{});
  report_evidence_note_frame(empty, make_kid(1, 1, 2, 1), 0, {}, Bytes{0, 0}, base, t0);
  EXPECT_FALSE(report_evidence_export(empty));
  EXPECT_TRUE(empty.frames.empty());
}

TEST_F(EvidenceTest, AgesAndCaps) {
  const SframeKid kid = make_kid(1, kSubjectLeaf, 2, 1);
  note(kid, 0, t0);
  report_evidence_note_manifest(store, kSubjectLeaf, Bytes{1}, t0);
  // Limits are inclusive and differ by kind: a frame stays at 30 s and goes at 30.001 s, the
  // manifest is gone by 32.001 s, and the slot secret stays at 42 s and goes at 42.001 s. Secrets
  // thus outlive the frames they belong to.
  report_evidence_prune(store, t0 + 30s);
  EXPECT_EQ(store.frames.size(), 1u);
  report_evidence_prune(store, t0 + 30001ms);
  EXPECT_TRUE(store.frames.empty());
  EXPECT_EQ(store.manifests.size(), 1u);
  report_evidence_prune(store, t0 + 32001ms);
  EXPECT_TRUE(store.manifests.empty());
  EXPECT_EQ(store.slots.size(), 1u);
  report_evidence_prune(store, t0 + 42s);
  EXPECT_EQ(store.slots.size(), 1u);
  report_evidence_prune(store, t0 + 42001ms);
  EXPECT_TRUE(store.slots.empty());

  // Both loops run one past their cap, so the oldest entry, number 0, is pushed out and number 1
  // comes first.
  for (uint64_t c = 0; c <= kEvidenceMaxFrames; ++c) note(kid, c, t0 + 50s);
  EXPECT_EQ(store.frames.size(), kEvidenceMaxFrames);
  EXPECT_EQ(store.frames.front().counter, 1u);
  for (int i = 0; i <= int(kEvidenceMaxManifests); ++i) {
    report_evidence_note_manifest(store, kSubjectLeaf, Bytes{uint8_t(i)}, t0 + 50s);
  }
  EXPECT_EQ(store.manifests.size(), kEvidenceMaxManifests);
  EXPECT_EQ(store.manifests.front().m, base64url_encode(Bytes{1}));
}

}  // namespace
}  // namespace hv::e2e
