/*
 * Feeds the line reader from an in-memory string cut into pieces, gathers its results until the
 * end marker, and checks that lines over the cap are reported without text while their neighbours
 * come through whole.
 */
#include "voice-translate/src/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hv::vt {
namespace {

// Reads `text` in pieces of at most `step` bytes.
LineReader::ReadFn source(std::string text, size_t step) {
  // The position sits behind a shared pointer because the lambda is not mutable, and copies of it
  // then advance together.
  auto pos = std::make_shared<size_t>(0);
  return [text = std::move(text), step, pos](char* buf, size_t n) {
    size_t len = std::min({n, step, text.size() - *pos});
    std::copy_n(text.data() + *pos, len, buf);
    *pos += len;
    return len;
  };
}

std::vector<std::pair<LineReader::Kind, std::string>> read_all(std::string text, size_t step, size_t cap) {
  LineReader reader(source(std::move(text), step), cap);
  std::vector<std::pair<LineReader::Kind, std::string>> out;
  std::string line;
  for (LineReader::Kind k; (k = reader.next(line)) != LineReader::Kind::kEnd;) out.emplace_back(k, line);
  return out;
}

TEST(LineReaderTest, CapsLinesAndDropsTheRestOfLongOnes) {
  using K = LineReader::Kind;
  for (size_t step : {1, 3, 100000}) {
    SCOPED_TRACE(step);
    // With a cap of 4, "abcd" just fits, "abcde" is one byte over, and "xyz" counts without a
    // newline.
    auto got = read_all("abcd\nabcde\n\nxyz", step, 4);
    std::vector<std::pair<K, std::string>> want = {{K::kLine, "abcd"}, {K::kTooLong, ""}, {K::kLine, ""},
                                                   {K::kLine, "xyz"}};
    EXPECT_EQ(got, want);
  }
}

TEST(LineReaderTest, HugeLineCrossesManyBuffers) {
  using K = LineReader::Kind;
  // At 70000 bytes a read, the line needs at least five reads and exceeds the 262144 cap.
  std::string text(300000, 'a');
  text += "\nok\n";
  auto got = read_all(text, 70000, 262144);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, K::kTooLong);
  EXPECT_EQ(got[1], std::make_pair(K::kLine, std::string("ok")));
}

}  // namespace
}  // namespace hv::vt
