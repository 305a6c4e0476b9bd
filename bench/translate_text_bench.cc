// The text path of one English caption beside a plain PCRE2 JIT scan of the
// line by every pattern that path uses; the repair of an English translation
// towards the Latin words of its Russian source; opening a peer message beside
// the signature check alone.
#include <benchmark/benchmark.h>

// Three comparisons on fixed inputs, with the glossary, the compiled patterns and the signed
// envelope made ready before the timed loops. The caption path and the bare pattern scan both read
// kLine, so their times can be set side by side. The envelope pair both start from known_peer: one
// runs the whole opening, the other only the signature check on bytes put together by hand, so the
// gap between them is the cost of the rest. The code unit width must be defined before pcre2.h,
// which uses it to map the plain pcre2_ names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/numbers.h"
#include "desktop/translate/rules/wire.h"

namespace hv::translate {
namespace {

const std::string kLine = "ok so the kick is way too loud on the drop, bounce the mix at 120 bpm and send it to me";
// Six candidates for kLine that differ mainly in the word for "kick" (пинок, удар, бочка, нога,
// кик). All of them keep the 120, so the number check has a figure to find on both sides.
const std::vector<std::string> kHypotheses = {
    "Итак, пинок слишком громкий на дропе, экспортируй микс на 120 ударов в минуту и пришли мне",
    "Итак, удар слишком громкий на падении, экспортируйте смесь при 120 BPM и отправьте мне",
    "Ладно, бочка слишком громкая на дропе, экспортируй микс на 120 и пришли мне",
    "Итак, нога слишком громкая на капле, экспортируйте микс на 120 ударов и отправьте его мне",
    "Так что пинок слишком громкий на сбросе, экспорт микса на 120 BPM и отправь мне",
    "Итак, кик слишком громкий в дропе, экспортируй микс в 120 bpm и отправь его мне",
};

void BM_CaptionTextPath(benchmark::State& state) {
  const Glossary& g = base_glossary();
  for (auto _ : state) {
    std::string prepared = glossary_prepare_english(g, kLine);
    std::string chosen = glossary_choose_and_repair(g, kLine, kHypotheses);
    // Works on the chosen text, and numbers_agree then on the cleaned one, so the final bool
    // depends on the whole chain. The prepared line is a separate result: the choice takes the raw
    // kLine.
    std::string clean = strip_unsourced_contacts(kLine, chosen);
    bool agree = numbers_agree(kLine, clean);
    benchmark::DoNotOptimize(prepared);
    benchmark::DoNotOptimize(agree);
  }
}
BENCHMARK(BM_CaptionTextPath);

// A Russian line with Latin words and its machine translation, one word misspelt.
void BM_RepairEnglish(benchmark::State& state) {
  const Glossary& g = base_glossary();
  const std::string russian = "короче, луп на бочке и сэмпл с вокалом, потом sidechain и reverb на мастер, bounce в wav";
  // The misspelt words are lop, sampel, sidechian and revreb. Only sidechain and reverb stand in
  // Latin letters in the Russian line; луп and сэмпл are Cyrillic there.
  const std::string english =
      "in short, the lop on the kick and the sampel with the vocals, then sidechian and revreb on the master, "
      "bounce to wav and send it over when you are done with the whole arrangement";
  for (auto _ : state) {
    std::string repaired = glossary_repair_english(g, russian, english);
    benchmark::DoNotOptimize(repaired);
  }
}
BENCHMARK(BM_RepairEnglish);

// Every pattern of that path compiled straight with PCRE2 and JIT, each run once over the line.
void BM_PatternScanOfLine(benchmark::State& state) {
  const Glossary& g = base_glossary();
  std::vector<std::string> texts;
  for (const PatternRule& r : g.en_ru_slang) texts.push_back(r.expression.text());
  for (const GlossaryTerm& t : g.terms) texts.push_back(t.pattern.text());
  // The glossary's patterns follow the glossary by themselves, but these nine are written out
  // here, so a change to the rules' own has to be repeated by hand.
  for (const char* p : {
           R"((?i)\b(?:https?://|www\.)\S+|\b[a-z0-9-]+\.(?:com|net|org|io|ru|me|app|link|xyz|top|ly|gg)\b\S*)",
           R"((?i)\b[\w.+-]+@[\w-]+\.[\w.-]+\b)", R"(\+?\d[\d ()\-]{7,}\d)",
           R"((?:\d|\b(?:one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve))\s*(?:a\.?m\b\.?|p\.?m\b\.?))",
           R"((?:\bв\s+(?:\d{1,2}(?::\d\d)?|[а-я]+(?:\s+[а-я]+)?)|час[а-я]*|\d{1,2}(?::\d\d)?)\s+(?:ночи|утра|вечера|дня)\b)",
           R"(\b(\d{1,3})\s*(?:/|на|to)\s*(\d{1,3})\b)",
           R"((\d+(?:[.,]\d+)?)(?:(k|к)\b|\s*(тыс[а-я]*|thousands?|grand|млн|millions?|миллион[а-я]*)\b))",
           R"(\d+(?:[ \x{a0}]\d{3})+|\d+(?:[.,:]\d+)*)", "[А-Яа-яЁё]+(?:-[А-Яа-яЁё]+)*"}) {
    texts.emplace_back(p);
  }
  std::vector<pcre2_code*> codes;
  for (const std::string& t : texts) {
    int err;
    PCRE2_SIZE off;
    // PCRE2_UCP makes \b, \w and \d go by Unicode properties; without it Cyrillic letters would
    // not count as word characters and \b would miss their edges.
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), PCRE2_UTF | PCRE2_UCP, &err, &off,
                                  nullptr);
    // After this, pcre2_match uses the JIT code by itself where there is any.
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    codes.push_back(c);
  }
  // One block serves all patterns, so the loop allocates none. It has room for the whole match and
  // 15 groups.
  pcre2_match_data* md = pcre2_match_data_create(16, nullptr);
  for (auto _ : state) {
    int found = 0;
    for (pcre2_code* c : codes) {
      // Looks for the first match only. A negative result is no match or an error, and neither is
      // counted.
      found += pcre2_match(c, reinterpret_cast<PCRE2_SPTR>(kLine.data()), kLine.size(), 0, 0, md, nullptr) >= 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["patterns"] = static_cast<double>(codes.size());
  pcre2_match_data_free(md);
  for (pcre2_code* c : codes) pcre2_code_free(c);
}
BENCHMARK(BM_PatternScanOfLine);

// Gives the same bytes on every run, 1, 8, 15 and so on, wrapping from 253 to 4, so the identity's
// keys do not vary between runs.
class SeedRandom final : public Random {
 public:
  void fill(MutableByteSpan out) override {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  }
};

struct Peer {
  TranslatorIdentity id;
  PeerKeyStore store;
  Bytes envelope;
};

Peer known_peer() {
  SeedRandom random;
  Peer p{translator_identity_new(7, 1, random), {}, {}};
  // The entry must sit under 7, the identity's own number, as BM_EnvelopeOpen opens the message as
  // coming from 7.
  p.store[7] = PeerKey{p.id.public_key(), 1};
  p.envelope = *msg_sign_encode(p.id, 0, Caption{12, "en", kLine, true, 1765800000000});
  return p;
}

void BM_EnvelopeOpen(benchmark::State& state) {
  Peer p = known_peer();
  for (auto _ : state) {
    auto r = appdata_envelope_open(p.store, 7, 9, p.envelope);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EnvelopeOpen);

// The same signature check alone, over the same signed bytes.
void BM_VerifyDetachedAlone(benchmark::State& state) {
  Peer p = known_peer();
  Bytes message(kAppDataLabel.begin(), kAppDataLabel.end());
  // The 7 is the identity's number, low byte first. If the numbers in known_peer change, these
  // bytes must follow, or the check runs over something that was never signed.
  message.insert(message.end(), {0, 0, 0, 0, 7, 0, 0, 0});
  message.insert(message.end(), p.envelope.begin() + kEnvelopeHeaderLen, p.envelope.end());
  // The signature's 64 bytes start at byte 8 of the envelope. This points into p.envelope, which
  // must not be changed while the loop runs.
  const uint8_t* sig = p.envelope.data() + 8;
  for (auto _ : state) {
    int rc = crypto_sign_verify_detached(sig, message.data(), message.size(), p.id.public_key().data());
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_VerifyDetachedAlone);

}  // namespace
}  // namespace hv::translate
BENCHMARK_MAIN();
