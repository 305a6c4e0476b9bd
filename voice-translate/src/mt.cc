/*
 * Translates a text with an encoder, a decoder and a beam search. mt_load fills the model, which
 * the other functions only read. mt_translate gets source ids from mt_source_ids, runs the encoder
 * once, then runs the decoder step by step over the whole beam, moving each hypothesis that ends
 * to a finished list. Finally, finished and unfinished ones are ranked together by score per
 * token, and mt_detokenize turns the best into distinct texts.
 */
#include "voice-translate/src/mt.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "base/file_io.h"
#include "base/json.h"

namespace hv::vt {
namespace {

constexpr size_t kMaxConfigLen = 1 << 20;
constexpr size_t kMaxVocabLen = 64u << 20;

struct Hypothesis {
  std::vector<int64_t> ids;
  float score = 0;
};

struct Candidate {
  float score;
  size_t from;
  int64_t token;
};

int64_t required_int(const nlohmann::json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end()) throw ModelError(std::string("mt.json: missing \"") + key + "\"");
  if (!it->is_number_integer()) throw ModelError(std::string("mt.json: \"") + key + "\" is not an integer");
  return it->get<int64_t>();
}

// Rows of "vocab.txt": every line-feed-terminated line, and a last line without one.
std::vector<std::string> read_vocab(const std::string& path) {
  std::vector<std::string> rows;
  auto bytes = read_file(path, kMaxVocabLen);
  // An unreadable file gives no rows and no error here; it shows up in mt_load as a "vocab size"
  // mismatch unless "mt.json" also says 0.
  if (!bytes) return rows;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // Blank lines keep their row, because the row number is the token id: "a\n\nb" gives three
    // rows and "b" has id 2.
    rows.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return rows;
}

const ModelInterface& encoder_interface() {
  static const ModelInterface kInterface{
      {{"input_ids", ort::kElementInt64, shape({1, kAnyDim})},
       {"attention_mask", ort::kElementInt64, shape({1, kAnyDim})}},
      {{"hidden", ort::kElementFloat, shape({1, kAnyDim, kAnyDim})}}};
  return kInterface;
}

// Rows follow the number of living hypotheses and columns their length, so every size is open and
// the load-time check covers only names, types and ranks. The actual sizes are checked after each
// run.
const ModelInterface& decoder_interface() {
  static const ModelInterface kInterface{
      {{"input_ids", ort::kElementInt64, shape({kAnyDim, kAnyDim})},
       {"hidden", ort::kElementFloat, shape({kAnyDim, kAnyDim, kAnyDim})},
       {"attention_mask", ort::kElementInt64, shape({kAnyDim, kAnyDim})}},
      {{"logprobs", ort::kElementFloat, shape({kAnyDim, kAnyDim})}}};
  return kInterface;
}

}  // namespace

std::unique_ptr<MtModel> mt_load(const Runtime& rt, const std::string& folder, int threads) {
  auto model = std::make_unique<MtModel>();
  model->encoder = std::make_unique<Session>(rt, folder + "/encoder.int8.onnx", threads);
  model->decoder = std::make_unique<Session>(rt, folder + "/decoder.int8.onnx", threads);
  model->encoder->check_interface(encoder_interface());
  model->decoder->check_interface(decoder_interface());
  if (!spm_load(folder + "/source.spm", model->spm)) throw ModelError("source.spm");
  model->vocab = read_vocab(folder + "/vocab.txt");
  // When a piece occurs on two rows, try_emplace keeps the first id; the later row can still be
  // detokenized.
  for (size_t i = 0; i < model->vocab.size(); ++i) model->ids.try_emplace(model->vocab[i], static_cast<int64_t>(i));

  auto text = read_file(folder + "/mt.json", kMaxConfigLen);
  if (!text) throw ModelError("mt.json: " + text.error());
  auto config = json_parse(*text);
  if (!config) throw ModelError("mt.json: " + config.error());
  if (!config->is_object()) throw ModelError("mt.json: not an object");
  model->eos = required_int(*config, "eos");
  model->pad = required_int(*config, "pad");
  model->unk = required_int(*config, "unk");
  model->start = required_int(*config, "start");
  int64_t vocab = required_int(*config, "vocab");
  if (config->contains("max_len")) {
    int64_t max_len = required_int(*config, "max_len");
    // At least 1 keeps the source cut (max_len - 1 pieces) meaningful.
    model->max_len = static_cast<int32_t>(std::clamp<int64_t>(max_len, 1, 1 << 20));
  }
  if (vocab != static_cast<int64_t>(model->vocab.size())) throw ModelError("vocab size");
  return model;
}

std::vector<int64_t> mt_source_ids(const MtModel& model, std::string_view text) {
  std::vector<int64_t> ids;
  for (const std::string& piece : spm_encode(model.spm, text)) {
    auto it = model.ids.find(piece);
    ids.push_back(it == model.ids.end() ? model.unk : it->second);
  }
  // One place is kept for the end id: with max_len 512 at most 511 pieces stay, and with max_len 1
  // the source is the end id alone.
  const size_t keep = static_cast<size_t>(model.max_len - 1);
  if (ids.size() > keep) ids.resize(keep);
  ids.push_back(model.eos);
  return ids;
}

std::string mt_detokenize(const MtModel& model, const std::vector<int64_t>& ids) {
  std::string joined;
  for (int64_t id : ids) {
    // Ids without a vocabulary row are skipped too, so a decoder that scores more tokens than the
    // vocabulary holds cannot index past it.
    if (id == model.eos || id == model.pad || id == model.unk || id < 0 ||
        id >= static_cast<int64_t>(model.vocab.size())) {
      continue;
    }
    joined += model.vocab[static_cast<size_t>(id)];
  }
  std::string spaced;
  spaced.reserve(joined.size());
  for (size_t i = 0; i < joined.size();) {
    // Marks are replaced after joining, because a piece without one continues the word before it.
    // Other bytes are copied unchanged, so multi-byte characters stay whole.
    if (joined.compare(i, kWordMark.size(), kWordMark) == 0) {
      spaced.push_back(' ');
      i += kWordMark.size();
    } else {
      spaced.push_back(joined[i++]);
    }
  }
  return normalize_spaces(spaced);
}

std::vector<MtResult> mt_translate(const Runtime& rt, const MtModel& model, std::string_view text, int64_t beams,
                                   int64_t n) {
  const size_t width = static_cast<size_t>(std::clamp<int64_t>(beams, 1, 8));
  // The number of results is held between 1 and the beam width: beams 20 and n 12 give 8 and 8,
  // beams 0 and n 5 give 1 and 1.
  const size_t wanted = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(static_cast<int64_t>(width), n)));

  std::vector<int64_t> src = mt_source_ids(model, text);
  const int64_t L = static_cast<int64_t>(src.size());
  std::vector<int64_t> src_mask(src.size(), 1);
  const int64_t src_shape[] = {1, L};
  Value in_ids = Value::wrap_int64s(rt, src, src_shape);
  Value in_mask = Value::wrap_int64s(rt, src_mask, src_shape);
  static constexpr const char* kEncIn[] = {"input_ids", "attention_mask"};
  static constexpr const char* kEncOut[] = {"hidden"};
  const Value* enc_inputs[] = {&in_ids, &in_mask};
  std::vector<Value> enc = model.encoder->run(kEncIn, enc_inputs, kEncOut);
  std::vector<int64_t> hidden_shape = enc[0].shape();
  std::span<const float> hidden = enc[0].floats();
  // The rank is tested before the sizes are indexed. The length must equal L because the decoder
  // gets this data beside a mask of L columns.
  if (hidden_shape.size() != 3 || hidden_shape[0] != 1 || hidden_shape[1] != L || hidden_shape[2] < 1 ||
      hidden.size() != static_cast<size_t>(L * hidden_shape[2])) {
    throw ModelError("encoder: unexpected \"hidden\" shape");
  }
  const int64_t H = hidden_shape[2];

  std::vector<Hypothesis> alive{{{model.start}, 0.0f}};
  std::vector<Hypothesis> finished;
  // Output may be about two and a half times as long as the source: L = 3 gives 15 / 2 + 10 = 17
  // steps. The limit must be at least 1, since the final score divides by the number of added
  // tokens.
  const int64_t limit = std::min<int64_t>(5 * L / 2 + 10, model.max_len);
  std::vector<float> hidden_batch;
  std::vector<int64_t> ids_batch, mask_batch;
  for (int64_t step = 0; step < limit && !alive.empty(); ++step) {
    const int64_t B = static_cast<int64_t>(alive.size());
    // All living hypotheses have the same length, as each step adds one token to every survivor,
    // so the first one's length serves the whole batch without padding.
    const int64_t w = static_cast<int64_t>(alive[0].ids.size());
    ids_batch.clear();
    for (const Hypothesis& h : alive) ids_batch.insert(ids_batch.end(), h.ids.begin(), h.ids.end());
    hidden_batch.clear();
    // The encoder output is repeated for each hypothesis, so the decoder sees the same source in
    // every row.
    for (int64_t b = 0; b < B; ++b) hidden_batch.insert(hidden_batch.end(), hidden.begin(), hidden.end());
    mask_batch.assign(static_cast<size_t>(B * L), 1);
    const int64_t ids_shape[] = {B, w};
    const int64_t hid_shape[] = {B, L, H};
    const int64_t mask_shape[] = {B, L};
    Value d_ids = Value::wrap_int64s(rt, ids_batch, ids_shape);
    Value d_hidden = Value::wrap_floats(rt, hidden_batch, hid_shape);
    Value d_mask = Value::wrap_int64s(rt, mask_batch, mask_shape);
    static constexpr const char* kDecIn[] = {"input_ids", "hidden", "attention_mask"};
    static constexpr const char* kDecOut[] = {"logprobs"};
    const Value* dec_inputs[] = {&d_ids, &d_hidden, &d_mask};
    std::vector<Value> dec = model.decoder->run(kDecIn, dec_inputs, kDecOut);
    std::vector<int64_t> lp_shape = dec[0].shape();
    std::span<const float> logprobs = dec[0].floats();
    if (lp_shape.size() != 2 || lp_shape[0] != B || lp_shape[1] < 1 ||
        logprobs.size() != static_cast<size_t>(B * lp_shape[1])) {
      throw ModelError("decoder: unexpected \"logprobs\" shape");
    }
    const int64_t V = lp_shape[1];

    std::vector<Candidate> candidates;
    std::vector<std::pair<float, int64_t>> top;  // (log-probability, id), at most `width`
    for (size_t u = 0; u < alive.size(); ++u) {
      const float* row = logprobs.data() + u * static_cast<size_t>(V);
      top.clear();
      // Holds the slot of the weakest kept entry, found again after each change. With width 2 and
      // scores -3, -1, -2, the first two fill the list and -2 then replaces -3. An equal score
      // does not displace an earlier id.
      size_t lowest = 0;
      for (int64_t y = 0; y < V; ++y) {
        if (y == model.pad) continue;
        const float lp = row[y];
        if (top.size() < width) {
          top.emplace_back(lp, y);
        } else if (lp > top[lowest].first) {
          top[lowest] = {lp, y};
        } else {
          continue;
        }
        lowest = 0;
        for (size_t k = 1; k < top.size(); ++k) {
          if (top[k].first < top[lowest].first) lowest = k;
        }
      }
      for (const auto& [lp, y] : top) candidates.push_back({alive[u].score + lp, u, y});
    }
    // Scores are sums of log-probabilities, so higher is better. The stable sort leaves ties in
    // beam order, which keeps results repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<Hypothesis> next;
    for (const Candidate& c : candidates) {
      if (next.size() >= width) break;
      Hypothesis h{alive[c.from].ids, c.score};
      // An ended hypothesis takes no place in the next beam. Still, its end token used one of its
      // row's `width` candidates, so fewer than `width` may live on; with width 1 the beam empties
      // and the loop ends.
      h.ids.push_back(c.token);
      (c.token == model.eos ? finished : next).push_back(std::move(h));
    }
    alive = std::move(next);

    if (finished.size() >= width) {
      float worst = std::numeric_limits<float>::infinity();
      for (const Hypothesis& h : finished) worst = std::min(worst, h.score / static_cast<float>(h.ids.size() - 1));
      bool improvable = false;
      for (const Hypothesis& h : alive) {
        // The divisor already counts the next token, as if it cost nothing: a start id plus two
        // tokens with score -6 rates -2, not -3. The search goes on while such a rating beats the
        // worst finished one.
        if (h.score / static_cast<float>(h.ids.size()) > worst) improvable = true;
      }
      if (!improvable) break;
    }
  }

  // Hypotheses cut off by the step limit or the early stop compete as well, so a translation that
  // never reached the end id can still be returned.
  for (Hypothesis& h : alive) finished.push_back(std::move(h));
  auto normalised = [](const Hypothesis& h) {
    // A hypothesis holds at least the start id and one more: every step adds one.
    return h.score / static_cast<float>(h.ids.size() - 1);
  };
  std::stable_sort(finished.begin(), finished.end(),
                   [&](const Hypothesis& a, const Hypothesis& b) { return normalised(a) > normalised(b); });
  std::vector<MtResult> results;
  for (const Hypothesis& h : finished) {
    if (results.size() >= wanted) break;
    std::string out = mt_detokenize(model, h.ids);
    if (out.empty()) continue;
    // Different id sequences can give the same text; the better-scored one came first and stays.
    // Skipped entries are replaced by later ones, but the list may still end up shorter than
    // `wanted`, or empty.
    if (std::any_of(results.begin(), results.end(), [&](const MtResult& r) { return r.text == out; })) continue;
    results.push_back({std::move(out), normalised(h)});
  }
  return results;
}

}  // namespace hv::vt
