#include "desktop/audio/daw/src/relay_copy_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/sound/sound_test_frames.h"

namespace hv::audio {
namespace {

// Each block as the value of its first sample (0 for silence or concealment).
class CopyBlockLog final : public SoundBlockSink {
 public:
  void push_sounds(std::span<const float> stereo) noexcept override {
    sizes.push_back(stereo.size());
    firsts.push_back(stereo[0]);
  }
  std::vector<size_t> sizes;
  std::vector<float> firsts;
};

TEST(RelayCopyReaderTest, ConcealsShortGapsAndRestartsOnLongJumps) {
  RelayCopyReader reader;
  CopyBlockLog log;
  // Frames 1, 2, 5: two lost before 5 (PCM cannot conceal, so silence).
  for (uint32_t seq : {1u, 2u, 5u}) relay_copy_read(reader, pcm_marker_frame(9, seq), log);
  EXPECT_EQ(log.firsts, (std::vector<float>{pcm_marker(1), pcm_marker(2), 0, 0, pcm_marker(5)}));
  EXPECT_EQ(log.sizes, std::vector<size_t>(5, 1920));
  // A jump of 7 restarts without concealment; 6 ahead of that still conceals five.
  log.firsts.clear();
  relay_copy_read(reader, pcm_marker_frame(9, 12), log);
  EXPECT_EQ(log.firsts, (std::vector<float>{pcm_marker(12)}));
  log.firsts.clear();
  relay_copy_read(reader, pcm_marker_frame(9, 18), log);
  EXPECT_EQ(log.firsts.size(), 6u);
  // Old, repeated and wrapped-back frames are dropped; a new stream starts over.
  log.firsts.clear();
  for (uint32_t seq : {18u, 17u, 0u}) relay_copy_read(reader, pcm_marker_frame(9, seq), log);
  EXPECT_TRUE(log.firsts.empty());
  relay_copy_read(reader, pcm_marker_frame(10, 500), log);
  EXPECT_EQ(log.firsts, (std::vector<float>{pcm_marker(500)}));
}

TEST(RelayCopyReaderTest, CrossesTheSequenceWrapAndConcealsOpus) {
  RelayCopyReader reader;
  CopyBlockLog log;
  relay_copy_read(reader, pcm_marker_frame(3, 0xFFFFFFFF), log);
  relay_copy_read(reader, pcm_marker_frame(3, 1), log);  // 0 was lost
  EXPECT_EQ(log.firsts, (std::vector<float>{pcm_marker(0xFFFFFFFF), 0, pcm_marker(1)}));

  const std::vector<Bytes> packets = opus_packets(3);
  CopyBlockLog opus;
  relay_copy_read(reader, sound_frame_bytes(CodecId::kOpus, 4, 0, packets[0]), opus);
  relay_copy_read(reader, sound_frame_bytes(CodecId::kOpus, 4, 2, packets[2]), opus);
  EXPECT_EQ(opus.sizes, std::vector<size_t>(3, 1920));
  EXPECT_EQ(reader.codec, CodecId::kOpus);
}

TEST(RelayCopyReaderTest, DropsFramesOfAnotherShape) {
  RelayCopyReader reader;
  CopyBlockLog log;
  Bytes mono = pcm_marker_frame(1, 1);
  mono[22] = 1;  // channels
  Bytes short_block = pcm_marker_frame(1, 2);
  short_block[21] = 0x01;  // 960 -> 448 samples per channel
  const Bytes empty = sound_frame_bytes(CodecId::kPcm24, 1, 3, {});
  Bytes sealed = pcm_marker_frame(1, 4);
  sealed[1] = 2;
  for (const Bytes& f : {mono, short_block, empty, sealed}) relay_copy_read(reader, f, log);
  EXPECT_TRUE(log.firsts.empty());
  EXPECT_FALSE(reader.have_last);
}

}  // namespace
}  // namespace hv::audio
