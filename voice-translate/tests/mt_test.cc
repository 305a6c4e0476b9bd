/*
 * Runs the translation engine on small test models and compares texts and scores with known
 * answers. A model that copies its source covers length limits and detokenizing; a bigram model
 * shows where beam width changes the result. For a random model the answers come from a simple
 * beam search written out here, which must follow the engine's rules for stopping, scoring and
 * duplicates. Loading is tested by spoiling one file of a copied model folder.
 */
#include "voice-translate/src/mt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

#include "base/file_io.h"
#include "testing/temp_dir.h"
#include "voice-translate/tests/vt_fixture.h"

namespace hv::vt {
namespace {

using hv::vt::testing::models_dir;
using hv::vt::testing::pack_dir;

// Holds one runtime for the whole suite, so it is loaded a single time; models are loaded afresh
// inside the tests.
class MtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rt = Runtime::load(hv::vt::testing::runtime_path());
    ASSERT_TRUE(rt) << rt.error();
    rt_ = std::move(*rt).release();
  }
  static void TearDownTestSuite() {
    delete rt_;
    rt_ = nullptr;
  }
  static std::unique_ptr<MtModel> load(const std::string& folder) { return mt_load(*rt_, folder, 1); }
  static std::vector<MtResult> translate(const MtModel& m, std::string_view text, int64_t beams, int64_t n) {
    return mt_translate(*rt_, m, text, beams, n);
  }
  static Runtime* rt_;
};
Runtime* MtTest::rt_ = nullptr;

TEST_F(MtTest, CopyModelTranslatesTextToItself) {
  auto m = load(pack_dir() + "/mt/en-ru");
  for (int beams : {0, 1, 2, 4, 8}) {
    SCOPED_TRACE(beams);
    auto got = translate(*m, "hello world", beams, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "hello world");
    // The score is a mean log-probability, so a value near 0 means the model was almost certain of
    // its tokens.
    EXPECT_GT(got[0].score, -0.01f);
    EXPECT_EQ(translate(*m, " good\t morning\n friend ", beams, 1)[0].text, "good morning friend");
    // Pieces the vocabulary lacks become unk, which the output drops.
    EXPECT_EQ(translate(*m, "hello xyz", beams, 1)[0].text, "hello");
  }
}

TEST_F(MtTest, LongSourceIsCutToMaxLen) {
  auto m = load(pack_dir() + "/mt/en-ru");  // max_len 64
  std::string text;
  // 300 words exceed the limit of 64 ids: 63 are kept and eos takes the last place.
  for (int i = 0; i < 300; ++i) text += "hello ";
  auto ids = mt_source_ids(*m, text);
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.back(), m->eos);
  EXPECT_EQ(ids[62], 3);  // ▁hello
  // The copy model needs all 64 steps (the step limit) to reach eos.
  auto got = translate(*m, text, 1, 1);
  ASSERT_EQ(got.size(), 1u);
  std::string want;
  for (int i = 0; i < 63; ++i) want += i ? " hello" : "hello";
  EXPECT_EQ(got[0].text, want);
}

TEST_F(MtTest, DetokenizeDropsSpecialAndOutOfRangeIds) {
  auto m = load(pack_dir() + "/mt/en-ru");  // 0 pad, 1 eos, 2 unk, 3 ▁hello, 4 ▁world, 8 ▁, 9 s
  // pad, unk, eos, -1 and 99 vanish, and 3, 4 and 9 join to "hello worlds". The lone ▁ at the end
  // would add a space, which does not show in the result.
  EXPECT_EQ(mt_detokenize(*m, {0, 3, 2, 4, 9, 1, -1, 99, 8}), "hello worlds");
  EXPECT_EQ(mt_detokenize(*m, {0, 1}), "");
}

// The bigram pair: greedy decoding takes "a c", a wider beam finds "b".
TEST_F(MtTest, BeamSearchBeatsGreedy) {
  auto m = load(pack_dir() + "/mt/ru-en");
  const float kTail = 1e-6f;
  // "a" leads with 0.5 against 0.4 for "b", but "b" then ends at 0.9 while "a" has to spend a
  // third token.
  const float a = std::log(0.5f), b = std::log(0.4f), c = std::log(0.35f), d = std::log(0.30f);
  // to_eos is what one token keeps when seven others get kTail each.
  const float b_eos = std::log(0.9f), to_eos = std::log(1.0f - 7 * kTail);
  // A score is the log sum divided by the number of tokens, eos included. "a c" gets (-0.693 -
  // 1.050 - 0.000) / 3 = -0.581 and "b" gets (-0.916 - 0.105) / 2 = -0.511, so "b" wins once a
  // second beam keeps it alive. The {0, 5} case shows that 0 beams acts as 1 and that asking for
  // five results still gives one.
  const struct {
    int64_t beams, n;
    std::vector<MtResult> want;
  } kCases[] = {
      {1, 1, {{"a c", (a + c + to_eos) / 3}}},
      {0, 5, {{"a c", (a + c + to_eos) / 3}}},
      {2, 1, {{"b", (b + b_eos) / 2}}},
      {2, 3, {{"b", (b + b_eos) / 2}, {"a c", (a + c + to_eos) / 3}}},
      {3, 3, {{"b", (b + b_eos) / 2}, {"a c", (a + c + to_eos) / 3}, {"a d", (a + d + to_eos) / 3}}},
      {8, 1, {{"b", (b + b_eos) / 2}}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(::testing::Message() << "beams " << k.beams << " n " << k.n);
    auto got = translate(*m, "a", k.beams, k.n);
    ASSERT_EQ(got.size(), k.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, k.want[i].text);
      EXPECT_NEAR(got[i].score, k.want[i].score, 2e-3);
    }
  }
  EXPECT_EQ(translate(*m, "a", 20, 8).size(), translate(*m, "a", 8, 8).size());
}

// A plain beam search over what the random model computes:
// log_softmax(table[last id] + pos[step]).
std::vector<MtResult> reference_search(const std::vector<std::vector<float>>& table,
                                       const std::vector<std::vector<float>>& pos, const MtModel& m,
                                       size_t source_len, size_t width, size_t wanted) {
  // `ids` begins with the start token, so the number of generated tokens is ids.size() - 1.
  // `score` is a plain sum, normalised later.
  struct Hyp {
    std::vector<int64_t> ids;
    float score;
  };
  auto log_softmax = [&](int64_t last, size_t step) {
    std::vector<float> row = table[static_cast<size_t>(last)];
    for (size_t i = 0; i < row.size(); ++i) row[i] += pos[step][i];
    // The largest value is taken off before exp(), which then stays at most 1 and cannot overflow.
    float mx = *std::max_element(row.begin(), row.end());
    double sum = 0;
    for (float v : row) sum += std::exp(static_cast<double>(v - mx));
    std::vector<float> out(row.size());
    for (size_t i = 0; i < row.size(); ++i) out[i] = row[i] - mx - static_cast<float>(std::log(sum));
    return out;
  };
  std::vector<Hyp> alive{{{m.start}, 0}}, done;
  // A source of 4 ids allows 5 * 4 / 2 + 10 = 20 steps, unless max_len is lower.
  const size_t limit = std::min<size_t>(5 * source_len / 2 + 10, static_cast<size_t>(m.max_len));
  for (size_t step = 0; step < limit && !alive.empty(); ++step) {
    std::vector<Hyp> cands;
    for (const Hyp& h : alive) {
      auto lp = log_softmax(h.ids.back(), h.ids.size() - 1);
      std::vector<int64_t> order(lp.size());
      std::iota(order.begin(), order.end(), 0);
      order.erase(std::remove(order.begin(), order.end(), m.pad), order.end());
      std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return lp[x] > lp[y]; });
      for (size_t k = 0; k < std::min(width, order.size()); ++k) {
        Hyp next = h;
        next.ids.push_back(order[k]);
        next.score += lp[order[k]];
        cands.push_back(next);
      }
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Hyp& x, const Hyp& y) { return x.score > y.score; });
    alive.clear();
    // Finished candidates take no place among the `width` live ones, but those ranked after the
    // last free place is filled are dropped.
    for (Hyp& h : cands) {
      if (alive.size() == width) break;
      (h.ids.back() == m.eos ? done : alive).push_back(h);
    }
    // The search stops once `width` hypotheses are done and no live one beats the worst of them. A
    // live one is divided by ids.size(), one more than its tokens so far, as if it ended in the
    // next step with an eos of probability 1.
    if (done.size() >= width) {
      float worst = 1e30f;
      for (const Hyp& h : done) worst = std::min(worst, h.score / static_cast<float>(h.ids.size() - 1));
      bool better = std::any_of(alive.begin(), alive.end(),
                                [&](const Hyp& h) { return h.score / static_cast<float>(h.ids.size()) > worst; });
      if (!better) break;
    }
  }
  // Hypotheses still alive at the step limit or an early stop compete too, without an eos.
  done.insert(done.end(), alive.begin(), alive.end());
  auto norm = [](const Hyp& h) { return h.score / static_cast<float>(h.ids.size() - 1); };
  std::stable_sort(done.begin(), done.end(), [&](const Hyp& x, const Hyp& y) { return norm(x) > norm(y); });
  std::vector<MtResult> out;
  for (const Hyp& h : done) {
    if (out.size() == wanted) break;
    std::string text = mt_detokenize(m, h.ids);
    // `done` is sorted, so the copy of a text that is kept has the best score. Skipped ones do not
    // count towards `wanted`.
    if (text.empty() || std::any_of(out.begin(), out.end(), [&](const MtResult& r) { return r.text == text; })) {
      continue;
    }
    out.push_back({text, norm(h)});
  }
  return out;
}

TEST_F(MtTest, MatchesReferenceSearchForEveryWidth) {
  const std::string folder = models_dir() + "/random-pack/mt/ru-en";
  auto m = load(folder);
  auto table_text = read_file(folder + "/table.json", 1 << 20);
  ASSERT_TRUE(table_text);
  auto tables = nlohmann::json::parse(*table_text);
  auto table = tables["table"].get<std::vector<std::vector<float>>>();
  auto pos = tables["pos"].get<std::vector<std::vector<float>>>();
  for (const char* text : {"a", "a a a a"}) {
    const size_t source_len = mt_source_ids(*m, text).size();
    for (size_t width = 1; width <= 8; ++width) {
      SCOPED_TRACE(::testing::Message() << text << " width " << width);
      // The source length enters the reference through the step limit alone.
      auto want = reference_search(table, pos, *m, source_len, width, width);
      auto got = translate(*m, text, static_cast<int64_t>(width), static_cast<int64_t>(width));
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].score, want[i].score, 1e-4);
        EXPECT_EQ(got[i].text, want[i].text);
      }
    }
  }
}

TEST_F(MtTest, LoadFailuresNameTheirCause) {
  // An empty `want` accepts any message that is not empty.
  const struct {
    const char* name;
    const char* file;
    std::string content;  // empty: remove the file
    std::string want;
  } kCases[] = {
      {"vocab count", "mt.json", R"({"eos":1,"pad":0,"unk":2,"start":0,"vocab":99})", "vocab size"},
      {"no vocab file", "vocab.txt", "", "vocab size"},
      {"missing key", "mt.json", R"({"pad":0,"unk":2,"start":0,"vocab":10})", "mt.json: missing \"eos\""},
      {"not a number", "mt.json", R"({"eos":"1","pad":0,"unk":2,"start":0,"vocab":10})",
       "mt.json: \"eos\" is not an integer"},
      {"not JSON", "mt.json", "{", ""},
      {"bad spm", "source.spm", "\x0b", "source.spm"},
      {"no spm", "source.spm", "", "source.spm"},
      {"no encoder", "encoder.int8.onnx", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hv::testing::TempDir dir;
    const auto folder = dir.path() / "pair";
    // The case spoils its own copy, so the shared pack stays as it was.
    std::filesystem::copy(pack_dir() + "/mt/en-ru", folder);
    const auto target = folder / c.file;
    if (c.content.empty()) {
      std::filesystem::remove(target);
    } else {
      ASSERT_TRUE(write_file_atomic(target, c.content));
    }
    try {
      load(folder.string());
      ADD_FAILURE() << "loaded";
    } catch (const ModelError& e) {
      if (!c.want.empty()) {
        EXPECT_EQ(std::string(e.what()), c.want);
      }
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

}  // namespace
}  // namespace hv::vt
