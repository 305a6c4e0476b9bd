// Machine translation of one language pair: SentencePiece pieces mapped to
// the pair's vocabulary, one encoder run, then a beam search that runs the
// decoder on every alive hypothesis's whole prefix at each step. Used only by
// the job worker. [worker]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voice-translate/src/onnx.h"
#include "voice-translate/src/spm.h"
#include "voice-translate/asr/text_hash.h"

namespace hv::vt {

struct MtResult {
  std::string text;
  float score = 0;  // sum of token log-probabilities per id after the start id
  bool operator==(const MtResult&) const = default;
};

struct MtModel {
  std::unique_ptr<Session> encoder;
  std::unique_ptr<Session> decoder;
  SpmModel spm;
  std::vector<std::string> vocab;
  TextMap<int64_t> ids;
  int64_t eos = 0, pad = 0, unk = 0, start = 0;
  int32_t max_len = 128;
};

// Loads the pair in `folder` (encoder, decoder, "source.spm", "vocab.txt",
// "mt.json", in that order). Throws ModelError.
std::unique_ptr<MtModel> mt_load(const Runtime& rt, const std::string& folder, int threads);

// The source ids: pieces mapped to ids (unknown ones to unk), cut to
// max_len - 1, then eos.
std::vector<int64_t> mt_source_ids(const MtModel& model, std::string_view text);
// The text of target ids: eos, pad, unk and out-of-range ids dropped, word marks made spaces.
std::string mt_detokenize(const MtModel& model, const std::vector<int64_t>& ids);

// Up to n hypotheses, best first; beams limited to 1..8. Throws ModelError.
std::vector<MtResult> mt_translate(const Runtime& rt, const MtModel& model, std::string_view text, int64_t beams,
                                   int64_t n);

}  // namespace hv::vt
