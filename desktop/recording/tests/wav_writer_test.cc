/*
 * Checks the WAV writer by the bytes it leaves on disk: header fields, 24-bit sample conversion,
 * the periodic header rewrite, the size limit and the file left by an unfinished writer. Tests
 * read the file back, often while the writer is still open, so they also pin down when data
 * reaches the disk. A last test has SoX read the result independently.
 */
#include "desktop/recording/src/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/byte_reader.h"
#include "desktop/recording/tests/media_tools.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"

namespace hv::recording {

// Puts a writer just below the size limit without writing 4 GiB.
class WavWriterTestPeer {
 public:
  static void set_data_len(WavWriter& w, uint64_t len) { w.data_len_ = len; }
};

namespace {

using hv::testing::from_hex;
namespace fs = std::filesystem;
using testing::read_all;

// `at` must not lie past the end of `b`, as subspan does not check it.
uint32_t le32(const Bytes& b, size_t at) {
  ByteReader r(ByteSpan(b).subspan(at));
  uint32_t v = 0;
  EXPECT_TRUE(r.read_u32_le(v));
  return v;
}

class WavWriterTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "stem.wav"; }
  WavWriter create(uint32_t rate, uint16_t channels) {
    auto w = WavWriter::create(path(), rate, channels);
    EXPECT_TRUE(w) << w.error().message();
    return std::move(*w);
  }
  hv::testing::TempDir dir_;
};

TEST_F(WavWriterTest, FreshStemHeader) {
  auto w = create(48000, 2);
  // The RIFF size is 0x24 = 36, the 44 header bytes less the first 8. Two channels of 3 bytes give
  // block align 6 and 48000 * 6 = 288000 (0x046500) bytes per second.
  EXPECT_EQ(read_all(path()),
            from_hex("52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00"
                     " 80 BB 00 00 00 65 04 00 06 00 18 00 64 61 74 61 00 00 00 00"));
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(fs::file_size(path()), 44u);
}

TEST_F(WavWriterTest, ZeroChannelsWriteOne) {
  auto w = create(8000, 0);
  ASSERT_TRUE(w.finish());
  const Bytes b = read_all(path());
  EXPECT_EQ(b[22], 1);
  EXPECT_EQ(b[32], 3);  // block align
}

TEST_F(WavWriterTest, ConvertsSamplesTo24Bits) {
  const float inf = std::numeric_limits<float>::infinity();
  auto w = create(48000, 1);
  // Full scale is 8388607, so -1.0 becomes 0x800001 and not 0x800000. 0.5 gives 4194303.5, cut to
  // 0x3FFFFF. Finite values beyond full scale are clamped, while NaN and both infinities become
  // silence.
  ASSERT_TRUE(w.write(std::vector<float>{1.0f, -1.0f, 0.5f, std::nanf(""), 2.0f, -inf, inf, -2.0f}));
  ASSERT_TRUE(w.finish());
  const Bytes b = read_all(path());
  EXPECT_EQ(Bytes(b.begin() + 44, b.end()),
            from_hex("FF FF 7F 01 00 80 FF FF 3F 00 00 00 FF FF 7F 00 00 00 00 00 00 01 00 80"));
  EXPECT_EQ(le32(b, 40), 24u);
  EXPECT_EQ(le32(b, 4), 60u);
}

TEST_F(WavWriterTest, RewritesHeaderAfter600000Bytes) {
  auto w = create(48000, 1);
  ASSERT_TRUE(w.write(std::vector<float>(200000, 0.1f)));  // exactly 600,000 bytes
  // The rewrite needs more than 600,000 bytes, so at exactly that count the header still says 0.
  EXPECT_EQ(le32(read_all(path()), 40), 0u);
  ASSERT_TRUE(w.write(std::vector<float>(1, 0.1f)));  // 600,003
  Bytes b = read_all(path());
  EXPECT_EQ(le32(b, 40), 600003u);
  EXPECT_EQ(le32(b, 4), 600039u);
  EXPECT_EQ(b.size(), 44u + 600003);  // the buffer was flushed with it
  ASSERT_TRUE(w.write(std::vector<float>(10, 0.1f)));
  EXPECT_EQ(le32(read_all(path()), 40), 600003u);  // counted again from the rewrite
}

TEST_F(WavWriterTest, StopsBeforeSizesOverflow) {
  auto w = create(48000, 1);
  ASSERT_TRUE(w.write(std::vector<float>(2, 0.1f)));
  // Only the counter moves; the file keeps its 6 real data bytes. One more 3-byte sample would
  // give 4294967232, one past the limit of 4294967231, so the writer stops and puts the unchanged
  // count in the header.
  WavWriterTestPeer::set_data_len(w, 4294967229u);
  ASSERT_TRUE(w.write(std::vector<float>(1, 0.1f)));  // would pass 0xFFFFFFBF
  EXPECT_TRUE(w.stopped());
  EXPECT_EQ(le32(read_all(path()), 40), 4294967229u);
  ASSERT_TRUE(w.write(std::vector<float>(1, 0.1f)));  // ignored
  ASSERT_TRUE(w.finish());
  const Bytes b = read_all(path());
  EXPECT_EQ(le32(b, 40), 4294967229u);
  EXPECT_EQ(le32(b, 4), 4294967265u);
  EXPECT_EQ(b.size(), 44u + 6);
}

TEST_F(WavWriterTest, FullDiskFailsCreate) {
  // On Linux every write to /dev/full fails with ENOSPC, so create has to report a failed header
  // write itself.
  auto w = WavWriter::create("/dev/full", 48000, 2);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), std::errc::no_space_on_device);
}

TEST_F(WavWriterTest, DroppedWriterKeepsLastHeader) {
  {
    auto w = create(48000, 2);
    ASSERT_TRUE(w.write(std::vector<float>(2 * 100001, 0.2f)));  // 600,006 bytes: rewritten
    // These 6,000 bytes stay below the next rewrite. Dropping the writer without finish still gets
    // them into the file, but the header keeps the older count.
    ASSERT_TRUE(w.write(std::vector<float>(2 * 1000, 0.2f)));
  }
  const Bytes b = read_all(path());
  EXPECT_EQ(le32(b, 40), 600006u);
  EXPECT_EQ(b.size(), 44u + 600006 + 6000);
}

TEST_F(WavWriterTest, SoxReadsStems) {
  const struct {
    uint32_t rate;
    uint16_t channels;
    size_t frames;
  } kCases[] = {{48000, 2, 96000}, {44100, 1, 44100 * 3 + 7}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.channels);
    auto w = create(c.rate, c.channels);
    std::vector<float> block(c.channels * 960);
    size_t left = c.frames;
    for (size_t i = 0; left > 0; ++i) {
      // The last block may be short: 132307 frames are 137 blocks of 960 and one of 787.
      const size_t n = std::min<size_t>(960, left);
      for (size_t k = 0; k < n * c.channels; ++k) block[k] = 0.5f * std::sin(0.01f * float(i * 960 + k));
      ASSERT_TRUE(w.write(std::span<const float>(block).first(n * c.channels)));
      left -= n;
    }
    ASSERT_TRUE(w.finish());
    auto info = [&](const char* flag) {
      auto run = testing::run_tool({"soxi", flag, path().string()});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
      return run.out;
    };
    EXPECT_EQ(info("-s"), std::to_string(c.frames));
    EXPECT_EQ(info("-r"), std::to_string(c.rate));
    EXPECT_EQ(info("-c"), std::to_string(c.channels));
    EXPECT_EQ(info("-b"), "24");
    EXPECT_EQ(info("-e"), "Signed Integer PCM");
    auto decode = testing::run_tool({"sox", path().string(), "-n", "stat"});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
  }
}

}  // namespace
}  // namespace hv::recording
