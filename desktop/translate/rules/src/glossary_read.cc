// The glossary document reader: the JSON tree into `Raw`.
#include <array>
#include <limits>

#include <fmt/format.h>

#include "desktop/translate/rules/glossary.h"
#include "base/json_reader.h"

namespace hv::translate {
namespace {

using Kind = JsonValue::Kind;

// The kind of a value as the glossary's error texts name it.
std::string_view kind_text(const JsonValue& v) {
  // There is no default branch, so a compiler can warn when a new kind is left out. The return
  // after the switch covers a value outside the enumeration.
  switch (v.kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a boolean";
    case Kind::kUnsigned: return "an unsigned integer";
    case Kind::kNegative: return "a negative integer";
    case Kind::kFloat: return "a floating-point number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kObject: return "an object";
  }
  return "a value";
}
using Fail = Unexpected<std::string>;

// Errors read as place, expectation and finding, for example "en_ru.slang[2]: expected a string,
// found null".
Fail wrong_kind(const JsonValue& v, std::string_view want, std::string_view where) {
  return Fail(fmt::format("{}: expected {}, found {}", where, want, kind_text(v)));
}

// The members of one record, each looked up by name; a known member given twice is refused.
template <size_t N>
Result<std::array<const JsonValue*, N>, std::string> record_members(const JsonValue& v,
                                                                  const std::array<std::string_view, N>& names,
                                                                  std::string_view where) {
  // The result follows the order of `names`, not that of the document, so callers pick members by
  // position. An absent member is a null pointer, while a JSON null is a real pointer to a null
  // value. Unknown members are ignored. The pointers lead into `v` and hold as long as its tree
  // does.
  if (v.kind != Kind::kObject) return wrong_kind(v, "an object", where);
  std::array<const JsonValue*, N> found{};
  for (const JsonMember& member : v.members) {
    for (size_t i = 0; i < N; ++i) {
      if (names[i] != member.key) continue;
      // A slot already filled means the name came up before. Without this test the later value
      // would silently win.
      if (found[i]) return Fail(fmt::format("{}: duplicate field `{}`", where, member.key));
      found[i] = &member.value;
    }
  }
  return found;
}

Result<std::string, std::string> read_string(const JsonValue& v, std::string_view where) {
  if (v.kind != Kind::kString) return wrong_kind(v, "a string", where);
  return v.text;
}

// An optional text member: absent and null both read as none.
Result<std::optional<std::string>, std::string> read_optional_string(const JsonValue* v, std::string_view where) {
  // A value of another kind is still an error, so a number in place of text is reported and not
  // taken for a missing member.
  if (!v || v->kind == Kind::kNull) return std::optional<std::string>();
  auto s = read_string(*v, where);
  if (!s) return Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<std::vector<RawPair>, std::string> read_pairs(const JsonValue* v, std::string_view where) {
  std::vector<RawPair> out;
  // An absent list reads as empty. A JSON null is not treated that way and fails the array test
  // below, unlike in read_optional_string.
  if (!v) return out;
  if (v->kind != Kind::kArray) return wrong_kind(*v, "a list of pairs", where);
  out.reserve(v->items.size());
  for (size_t i = 0; i < v->items.size(); ++i) {
    const JsonValue& p = v->items[i];
    // The index counts from 0 and names the pair; an error in either of its strings is reported at
    // that same place.
    const std::string at = fmt::format("{}[{}]", where, i);
    if (p.kind != Kind::kArray) return wrong_kind(p, "a pair of strings", at);
    // The exact size is checked before items 0 and 1 are read, so both exist.
    if (p.items.size() != 2) return Fail(fmt::format("{}: expected 2 strings, found {}", at, p.items.size()));
    auto a = read_string(p.items[0], at);
    if (!a) return Fail(a.error());
    auto b = read_string(p.items[1], at);
    if (!b) return Fail(b.error());
    out.push_back({std::move(*a), std::move(*b)});
  }
  return out;
}

// The keys are not checked against a list of names: whatever the object holds is kept, provided
// the values are strings.
Result<FormMap, std::string> read_forms(const JsonValue& v, std::string_view where) {
  if (v.kind != Kind::kObject) return wrong_kind(v, "an object", where);
  FormMap out;
  for (const JsonMember& member : v.members) {
    const std::string& key = member.key;
    const JsonValue& value = member.value;
    auto s = read_string(value, fmt::format("{}.{}", where, key));
    if (!s) return Fail(s.error());
    out[key] = std::move(*s);  // a repeated key keeps its later value
  }
  return out;
}

// Fills `out`; an out-parameter rather than a returned map keeps GCC 12's
// -O3 free-nonheap-object false positive away.
Result<bool, std::string> read_wrong(const JsonValue& v, std::string_view where, WrongMap& out) {
  // On failure `out` may already hold the entries read so far, so a caller must drop it, as
  // read_term does by returning the error.
  if (v.kind != Kind::kObject) return wrong_kind(v, "an object", where);
  for (const JsonMember& member : v.members) {
    const std::string& key = member.key;
    const JsonValue& value = member.value;
    const std::string at = fmt::format("{}.{}", where, key);
    if (value.kind != Kind::kArray) return wrong_kind(value, "a list of analyses", at);
    // Collected apart and moved into the map when the whole list is good. An empty list is
    // accepted and leaves the word with no tags.
    std::vector<WordTag> tags;
    tags.reserve(value.items.size());
    for (const JsonValue& t : value.items) {
      if (t.kind != Kind::kArray) return wrong_kind(t, "an analysis of 3 strings", at);
      // The size must be exactly 3, as the loop below reads items 0 to 2 without another check.
      if (t.items.size() != 3) return Fail(fmt::format("{}: expected 3 strings, found {}", at, t.items.size()));
      std::array<std::string, 3> parts;
      for (size_t i = 0; i < 3; ++i) {
        auto s = read_string(t.items[i], at);
        if (!s) return Fail(s.error());
        parts[i] = std::move(*s);
      }
      tags.push_back({std::move(parts[0]), std::move(parts[1]), std::move(parts[2])});
    }
    // As in read_forms, a word given twice keeps its later list; the earlier one is replaced, not
    // extended.
    out[key] = std::move(tags);
  }
  return true;
}

Result<RawTerm, std::string> read_term(const JsonValue& v, std::string_view where) {
  // The order is relied on below: 0 is the required `rx`, 1 to 5 are the optional texts, 6 is
  // `forms` and 7 is `wrong`. A name inserted in the middle shifts all the indexes after it.
  static constexpr std::array<std::string_view, 8> kNames = {"rx",     "after",  "not_after", "to",
                                                             "lemma",  "gender", "forms",     "wrong"};
  auto m = record_members(v, kNames, where);
  if (!m) return Fail(m.error());
  const auto& f = *m;
  if (!f[0]) return Fail(fmt::format("{}: missing field `rx`", where));
  RawTerm t;
  auto rx = read_string(*f[0], fmt::format("{}.rx", where));
  if (!rx) return Fail(rx.error());
  t.rx = std::move(*rx);
  // Must stay in the order of kNames[1] to kNames[5]: entry i receives the member named kNames[i +
  // 1], so `after` is texts[0] and `gender` is texts[4]. A swap here would compile and store
  // values in the wrong fields.
  std::optional<std::string>* texts[] = {&t.after, &t.not_after, &t.to, &t.lemma, &t.gender};
  for (size_t i = 0; i < 5; ++i) {
    auto s = read_optional_string(f[i + 1], fmt::format("{}.{}", where, kNames[i + 1]));
    if (!s) return Fail(s.error());
    *texts[i] = std::move(*s);
  }
  // Absent and null both leave the optional unset, whereas an empty object sets it to an empty
  // map.
  if (f[6] && f[6]->kind != Kind::kNull) {
    auto forms = read_forms(*f[6], fmt::format("{}.forms", where));
    if (!forms) return Fail(forms.error());
    t.forms = std::move(*forms);
  }
  if (f[7] && f[7]->kind != Kind::kNull) {
    // `emplace` creates the empty map first and read_wrong fills it in place. If reading fails,
    // the whole term is given up with it.
    auto ok = read_wrong(*f[7], fmt::format("{}.wrong", where), t.wrong.emplace());
    if (!ok) return Fail(ok.error());
  }
  return t;
}

// The three positions used below follow the names passed here: 0 slang, 1 terms, 2 omitted. Each
// may be absent and then stays empty.
Result<RawSide, std::string> read_en_ru(const JsonValue& v) {
  auto m = record_members(v, std::array<std::string_view, 3>{"slang", "terms", "omitted"}, "en_ru");
  if (!m) return Fail(m.error());
  RawSide side;
  auto slang = read_pairs((*m)[0], "en_ru.slang");
  if (!slang) return Fail(slang.error());
  side.slang = std::move(*slang);
  // An absent member skips the block, but null reaches the kind test and is refused.
  if (const JsonValue* terms = (*m)[1]) {
    if (terms->kind != Kind::kArray) return wrong_kind(*terms, "a list of terms", "en_ru.terms");
    side.terms.reserve(terms->items.size());
    for (size_t i = 0; i < terms->items.size(); ++i) {
      // The index goes into the place text, so an error deep in a term reads like
      // "en_ru.terms[4].rx: expected a string, found null".
      auto t = read_term(terms->items[i], fmt::format("en_ru.terms[{}]", i));
      if (!t) return Fail(t.error());
      side.terms.push_back(std::move(*t));
    }
  }
  auto omitted = read_pairs((*m)[2], "en_ru.omitted");
  if (!omitted) return Fail(omitted.error());
  side.omitted = std::move(*omitted);
  return side;
}

Result<RawRuSide, std::string> read_ru_en(const JsonValue& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"asr_fix", "slang", "terms"};
  auto m = record_members(v, kNames, "ru_en");
  if (!m) return Fail(m.error());
  RawRuSide side;
  // Paired by position with kNames: the same index picks the member to read and the field to fill,
  // so both lists must change together.
  std::vector<RawPair>* lists[] = {&side.asr_fix, &side.slang, &side.terms};
  for (size_t i = 0; i < 3; ++i) {
    auto pairs = read_pairs((*m)[i], fmt::format("ru_en.{}", kNames[i]));
    if (!pairs) return Fail(pairs.error());
    *lists[i] = std::move(*pairs);
  }
  return side;
}

}  // namespace

Result<Raw, std::string> glossary_raw_deserialize(std::string_view json) {
  // Repeats of unknown keys are allowed; each record refuses repeats of its own members.
  auto doc = json_read(json, {.duplicates = JsonDuplicates::kKeep});
  if (!doc) return Fail("parse error: " + doc.error().text());
  // The members found are pointers into `doc`, which therefore has to stay alive until the end of
  // the function. What goes into `raw` is copied text, so the result does not depend on the tree.
  auto m = record_members(*doc, std::array<std::string_view, 3>{"version", "en_ru", "ru_en"}, "glossary");
  if (!m) return Fail(m.error());
  const auto& [version, en_ru, ru_en] = *m;
  // These tests catch absent members. One that is present but null passes here and is reported
  // later as the wrong kind.
  if (!version) return Fail("glossary: missing field `version`");
  if (!en_ru) return Fail("glossary: missing field `en_ru`");
  if (!ru_en) return Fail("glossary: missing field `ru_en`");
  Raw raw;
  // The kind is tested first because `unsigned_value` is read just for unsigned numbers, and the
  // range before the cast, which would otherwise wrap 4294967296 to 0. That number is reported as
  // "a larger integer", and -1 as "a negative integer".
  if (version->kind != Kind::kUnsigned || version->unsigned_value > std::numeric_limits<uint32_t>::max()) {
    return Fail(fmt::format("glossary.version: expected an unsigned 32-bit integer, found {}",
                            version->kind == Kind::kUnsigned ? "a larger integer" : kind_text(*version)));
  }
  raw.version = static_cast<uint32_t>(version->unsigned_value);
  auto en = read_en_ru(*en_ru);
  if (!en) return Fail(en.error());
  raw.en_ru = std::move(*en);
  auto ru = read_ru_en(*ru_en);
  if (!ru) return Fail(ru.error());
  raw.ru_en = std::move(*ru);
  return raw;
}

}  // namespace hv::translate
