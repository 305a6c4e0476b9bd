/*
 * Builds model files byte by byte in the protobuf wire format, checks which of them spm_parse
 * accepts, and encodes texts with the scores it read. The helpers nest: numbers become varints,
 * bodies are wrapped behind a key and a length, and the joined piece records are parsed into a
 * model. The last test trains a model with the sentencepiece trainer and requires spm_encode to
 * split texts just as the library does, so agreement does not rest on the handmade cases alone.
 */
#include "voice-translate/src/spm.h"

#include <gtest/gtest.h>
#include <sentencepiece_processor.h>

#include <cstring>
#include <fstream>

#include "testing/temp_dir.h"

namespace hv::vt {
namespace {

const std::string kMark = "\xE2\x96\x81";

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// The loop tests at its end so that zero still gives one byte.
std::string varint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(static_cast<char>(v ? b | 0x80 : b));
  } while (v);
  return out;
}

// The key holds the field number above a three-bit wire type; 2 means that a length and that many
// bytes follow. Field 1 gives the key 0A.
std::string field_bytes(uint32_t field, const std::string& body) {
  return varint(field << 3 | 2) + varint(body.size()) + body;
}

// One piece message: text, score, type.
std::string piece(const std::string& text, float score, int type = 1) {
  uint32_t bits;
  std::memcpy(&bits, &score, 4);
  std::string body = field_bytes(1, text);
  body += varint(2 << 3 | 5);
  // A fixed32 is little-endian on the wire, so the bytes are shifted out rather than copied from
  // memory, which keeps the result the same on any host.
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(bits >> (8 * i)));
  body += varint(3 << 3 | 0) + varint(static_cast<uint64_t>(type));
  return field_bytes(1, body);
}

SpmModel model_of(const std::string& bytes) {
  SpmModel m;
  EXPECT_TRUE(spm_parse(bytes, m));
  return m;
}

TEST(SpmTest, ReadsMatchablePiecesOnly) {
  SpmModel m = model_of(piece("<unk>", 0, 2) + piece("<s>", 0, 3) + piece(kMark + "ab", -1.5f) +
                        piece("x", -2.0f, 4) + piece("u", -9.0f, 5) + piece("y", -12.5f) + piece("y", -3.0f) +
                        field_bytes(2, "trainer spec") + varint(3 << 3 | 0) + varint(300));
  EXPECT_EQ(m.scores.size(), 3u);
  EXPECT_FLOAT_EQ(m.scores.at("y"), -3.0f);  // a repeated piece keeps the later score
  // Counted in bytes, not characters: the mark takes three and "ab" two.
  EXPECT_EQ(m.longest, 5u);
  EXPECT_FLOAT_EQ(m.lowest, -12.5f);         // the lowest seen, also of a replaced score
}

TEST(SpmTest, RejectsMalformedFiles) {
  // Put before most of the bad tails, so that a rejection comes from the tail and not from a model
  // without usable pieces. A fixed-width field cut short is tolerated at the end of the file but
  // not inside a piece.
  const std::string ok = piece("a", -1.0f);
  const struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } kCases[] = {
      {"empty", "", false},
      {"group at top level", ok + varint(4 << 3 | 3), false},
      {"wire type 7", ok + varint(4 << 3 | 7), false},
      {"only control and byte pieces", piece("<s>", 0, 3) + piece("<0x00>", 0, 6) + piece("u", 0, 2), false},
      {"length past the end", ok + varint(1 << 3 | 2) + varint(10) + "abc", false},
      {"varint cut short", ok + "\x08\x80", false},
      {"varint of 11 bytes", ok + "\x08" + std::string(10, '\x80') + "\x01", false},
      {"fixed64 cut short at the end", ok + varint(5 << 3 | 1) + "abc", true},
      {"fixed32 cut short at the end", ok + varint(5 << 3 | 5) + "a", true},
      {"piece field past its message", field_bytes(1, field_bytes(1, "a") + varint(2 << 3 | 5) + "ab"), false},
      {"group inside a piece", field_bytes(1, field_bytes(1, "a") + varint(7 << 3 | 3)), false},
      {"unknown piece fields skipped", field_bytes(1, field_bytes(1, "a") + varint(9 << 3 | 0) + varint(5)), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SpmModel m;
    EXPECT_EQ(spm_parse(c.bytes, m), c.accepted);
  }
}

TEST(SpmTest, VarintLimits) {
  // Nine bytes carry 63 bits and the tenth supplies the last one, so this is the largest value
  // that fits.
  const std::string ten = std::string(9, '\xFF') + "\x01";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(ten.data());
  uint64_t v = 0;
  ASSERT_TRUE(read_varint(p, p + ten.size(), v));
  EXPECT_EQ(v, UINT64_MAX);
  // The tenth byte still has its high bit set and so asks for an eleventh, which no 64-bit value
  // needs.
  const std::string bad = std::string(9, '\xFF') + "\x81";
  p = reinterpret_cast<const uint8_t*>(bad.data());
  EXPECT_FALSE(read_varint(p, p + bad.size(), v));
}

TEST(SpmTest, NormalisesWhitespaceRuns) {
  EXPECT_EQ(normalize_spaces(" \t a\t\n  b\r\n"), "a b");
  EXPECT_EQ(normalize_spaces("   "), "");
  EXPECT_EQ(normalize_spaces("x\xC2\xA0y"), "x\xC2\xA0y");  // only ASCII blanks
}

TEST(SpmTest, EncodesByHighestScore) {
  SpmModel m = model_of(piece(kMark, -3.0f) + piece(kMark + "a", -2.0f) + piece("b", -2.0f) + piece("ab", -1.0f) +
                        piece(kMark + "ab", -4.5f) + piece("c", -12.5f) + piece("я", -1.0f));
  using V = std::vector<std::string>;
  // "▁a b" and "▁ ab" both score -4 and beat "▁ab" (-4.5); at equal score the
  // path whose last piece starts earlier wins.
  EXPECT_EQ(spm_encode(m, "ab"), (V{kMark, "ab"}));
  // "▁a b b" also scores -6 and ends in the same last piece, so the tie is already settled one
  // step earlier, at the end of "▁ab".
  EXPECT_EQ(spm_encode(m, "abb"), (V{kMark, "ab", "b"}));
  EXPECT_EQ(spm_encode(m, "a\t\n  ab "), spm_encode(m, "a ab"));
  EXPECT_EQ(spm_encode(m, ""), (V{kMark}));
  EXPECT_EQ(spm_encode(m, "яz"), (V{kMark, "я", "z"}));          // z is an unknown piece alone
  EXPECT_EQ(spm_encode(m, "\xE2\x96"), (V{kMark, "\xE2\x96"}));  // a character cut short by the end
  SpmModel no_mark = model_of(piece("a", -1.0f));
  EXPECT_EQ(spm_encode(no_mark, ""), (V{kMark}));                // the mark alone as an unknown piece
}

// Our encoder against the reference library on a model trained at test time.
TEST(SpmTest, MatchesSentencePieceLibrary) {
  hv::testing::TempDir dir;
  const std::string corpus = (dir.path() / "corpus.txt").string();
  const char* kWords[] = {"hello", "world", "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                          "привет", "мир", "быстрая", "лиса", "translation", "engine", "stream", "voice"};
  std::vector<std::string> lines;
  uint32_t seed = 12345;
  // The comma first advances the seed, then returns its upper bits, as the low bits of such a
  // generator repeat quickly. The fixed seed gives the same corpus on every run.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < 400; ++i) {
    std::string line;
    for (int w = 0, n = 3 + next() % 6; w < n; ++w) line += std::string(w ? " " : "") + kWords[next() % 18];
    lines.push_back(line);
  }
  {
    // The inner block closes the file, and so flushes it, before the trainer reads it.
    std::ofstream f(corpus);
    for (const std::string& l : lines) f << l << "\n";
  }
  const std::string prefix = (dir.path() / "m").string();
  // Identity normalisation keeps the library from rewriting characters that our encoder leaves
  // alone. The soft vocabulary limit lets training succeed even if this small corpus yields fewer
  // than 80 pieces.
  const std::string cmd = std::string(HV_SPM_TRAIN) + " --input=" + corpus + " --model_prefix=" + prefix +
                          " --vocab_size=80 --hard_vocab_limit=false --model_type=unigram --normalization_rule_name=identity"
                          " --byte_fallback=false --character_coverage=1.0 --minloglevel=2 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  sentencepiece::SentencePieceProcessor reference;
  ASSERT_TRUE(reference.Load(prefix + ".model").ok());
  SpmModel ours;
  ASSERT_TRUE(spm_load(prefix + ".model", ours));
  // The first 100 training lines, then texts the corpus lacks: extra blanks, words run together, a
  // single letter and nothing at all.
  std::vector<std::string> texts(lines.begin(), lines.begin() + 100);
  // Only blanks: the library's identity normalisation leaves tabs and line breaks alone.
  texts.insert(texts.end(), {"  hello   world ", "foxdog", "лисамир", "x", ""});
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::vector<std::string> want;
    ASSERT_TRUE(reference.Encode(t, &want).ok());
    if (want.empty()) want = {kMark};  // the library gives nothing for an empty text; ours gives the mark
    EXPECT_EQ(spm_encode(ours, t), want);
  }
}

}  // namespace
}  // namespace hv::vt
