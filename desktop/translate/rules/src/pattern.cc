/*
 * Runs regular expressions through PCRE2. Compiling yields shared code that searches and
 * replacements use with a match block kept per thread, so a result must be copied out before the
 * same thread matches again. The list searches go through one scan loop, which also handles empty
 * matches. Engine errors during a search count as no match, and a failed replacement returns the
 * subject unchanged. Built-in patterns take the same compile path on first use, but stop the
 * program on failure.
 */
#include "desktop/translate/rules/src/pattern.h"

// Must come before the include: it makes the unsuffixed PCRE2 names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace hv::translate {

// Owns the engine's code; copies of a Pattern share one of these, and the last to go frees it.
struct Pattern::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  uint32_t pairs = 1;  // capture groups + 1
  std::string text;
  ~Code() { pcre2_code_free(code); }
};

namespace {

constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP;
// MATCHED starts from the match already in the match data, so callers must match first.
// OVERFLOW_LENGTH makes a too-small buffer report the size it needs, which the retry in replace
// relies on.
constexpr uint32_t kSubstituteOptions = PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_UNKNOWN_UNSET |
                                        PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_MATCHED;

PCRE2_SPTR sptr(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

uint32_t check_option(Utf8 utf8) { return utf8 == Utf8::kValid ? PCRE2_NO_UTF_CHECK : 0; }

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  // A negative count means an unknown code or a message that did not fit, so the number is shown
  // instead.
  return n < 0 ? fmt::format("error {}", code) : std::string(reinterpret_cast<const char*>(buf), n);
}

// Bounds the work of one match, so that a pattern from a document cannot hang
// a caller; a match that reaches the bound counts as no match. Built-in
// patterns on caption lines stay far below it.
pcre2_match_context* match_limits() {
  // Shared by all threads, which only read it once the limits are set. The depth limit binds the
  // interpreter; JIT matching ignores it.
  static pcre2_match_context* const kContext = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (!c) std::abort();
    pcre2_set_match_limit(c, 1000000);
    pcre2_set_depth_limit(c, 10000);
    return c;
  }();
  return kContext;
}

// The match scratch of this thread, grown to the largest group count seen.
pcre2_match_data* scratch(uint32_t pairs) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    uint32_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  // The block is reused by the next match on this thread, whatever the pattern, and may be freed
  // when it grows. An ovector pointer is therefore good only until then.
  thread_local Holder h;
  if (h.pairs < pairs) {
    pcre2_match_data_free(h.data);
    h.data = pcre2_match_data_create(pairs, nullptr);
    if (!h.data) std::abort();  // out of memory
    h.pairs = pairs;
  }
  return h.data;
}

size_t char_len_at(std::string_view s, size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  // The lead byte gives the length, 0xD0 being 2 and 0xE2 being 3. `pos` must lie on a character
  // start inside the text.
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return pos + n <= s.size() ? n : s.size() - pos;
}

}  // namespace

Result<Pattern, std::string> Pattern::compile(std::string_view text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(sptr(text), text.size(), kCompileOptions, &error, &offset, nullptr);
  if (!code) return Unexpected(fmt::format("pattern `{}`: {} at offset {}", text, error_text(error), offset));
  auto c = std::make_shared<Code>();
  c->code = code;
  c->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;  // else the interpreter serves
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  c->pairs = groups + 1;
  c->text = std::string(text);
  return Pattern(std::move(c));
}

const std::string& Pattern::text() const { return code_->text; }

std::optional<MatchSpan> Pattern::find(std::string_view subject, size_t start, Utf8 utf8) const {
  // A start equal to the size is allowed, since an empty match can lie at the very end.
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = scratch(code_->pairs);
  const int rc =
      pcre2_match(code_->code, sptr(subject), subject.size(), start, check_option(utf8), md, match_limits());
  if (rc < 0) return std::nullopt;  // no match, invalid UTF-8 or a resource limit
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  return MatchSpan{ov[0], ov[1]};
}

bool Pattern::matches_at_start(std::string_view subject, Utf8 utf8) const {
  pcre2_match_data* md = scratch(code_->pairs);
  // PCRE2_ANCHORED ties the match to offset 0, so the pattern needs no "^" of its own.
  return pcre2_match(code_->code, sptr(subject), subject.size(), 0, PCRE2_ANCHORED | check_option(utf8), md,
                     match_limits()) >= 0;
}

// Calls `on_match(ovector, pairs)` for every leftmost, non-overlapping match.
template <class F>
void Pattern::scan(std::string_view subject, Utf8 utf8, F&& on_match) const {
  // `on_match` must not search with another pattern, as that would overwrite this block. On "a1",
  // "\d*" reports (0,0), (1,2) and (2,2).
  pcre2_match_data* md = scratch(code_->pairs);
  size_t pos = 0;
  uint32_t options = check_option(utf8);
  bool checked = utf8 == Utf8::kValid;
  // The end position is included so that an empty match there is found.
  while (pos <= subject.size()) {
    // After the first call has checked the subject, the JIT entry skips the checks.
    int rc = checked && code_->jit
                 ? pcre2_jit_match(code_->code, sptr(subject), subject.size(), pos, 0, md, match_limits())
                 : pcre2_match(code_->code, sptr(subject), subject.size(), pos, options, md, match_limits());
    // A resource limit also ends the scan here; matches already reported stand.
    if (rc < 0) return;
    checked = true;
    options = PCRE2_NO_UTF_CHECK;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const size_t begin = ov[0], end = ov[1];
    on_match(ov, static_cast<uint32_t>(rc));
    if (end > begin) {
      pos = end;
      continue;
    }
    // An empty match: look for a non-empty one at the same place, else step one character.
    rc = pcre2_match(code_->code, sptr(subject), subject.size(), end, options | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED,
                     md, match_limits());
    if (rc >= 0) {
      ov = pcre2_get_ovector_pointer(md);
      // This match is not empty, so the position moves forward and the loop ends.
      pos = ov[1];
      on_match(ov, static_cast<uint32_t>(rc));
      continue;
    }
    if (end >= subject.size()) return;
    // Steps a whole character: a start offset inside one is not allowed once the UTF-8 check is
    // off.
    pos = end + char_len_at(subject, end);
  }
}

std::vector<MatchSpan> Pattern::find_all(std::string_view subject, Utf8 utf8) const {
  std::vector<MatchSpan> out;
  scan(subject, utf8, [&](const PCRE2_SIZE* ov, uint32_t) { out.push_back({ov[0], ov[1]}); });
  return out;
}

std::vector<Captures> Pattern::find_all_captures(std::string_view subject, Utf8 utf8) const {
  std::vector<Captures> out;
  scan(subject, utf8, [&](const PCRE2_SIZE* ov, uint32_t set_pairs) {
    Captures c{{ov[0], ov[1]}, std::vector<std::optional<MatchSpan>>(code_->pairs - 1)};
    // The engine's count stops at the last group that took part, and earlier ones may be unset.
    // For "(a)|(b)", "a" gives 2 and leaves group 2 out, while "b" gives 3 with group 1 unset.
    for (uint32_t g = 1; g < set_pairs && g < code_->pairs; ++g) {
      if (ov[2 * g] != PCRE2_UNSET) c.groups[g - 1] = MatchSpan{ov[2 * g], ov[2 * g + 1]};
    }
    out.push_back(std::move(c));
  });
  return out;
}

std::string Pattern::replace(std::string_view subject, std::string_view replacement, bool global,
                             Utf8 utf8) const {
  pcre2_match_data* md = scratch(code_->pairs);
  // Besides returning early, this checks the UTF-8 and leaves the first match in `md` for the
  // substitution.
  if (pcre2_match(code_->code, sptr(subject), subject.size(), 0, check_option(utf8), md, match_limits()) < 0) {
    return std::string(subject);
  }
  const uint32_t options = kSubstituteOptions | PCRE2_NO_UTF_CHECK | (global ? PCRE2_SUBSTITUTE_GLOBAL : 0);
  // A first guess at the size; a longer result takes the second attempt, with the size the engine
  // reported.
  std::string out(subject.size() + replacement.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Goes in as the buffer's capacity and comes back as the length written, so it is set afresh
    // for each attempt.
    PCRE2_SIZE len = out.size();
    const int rc = pcre2_substitute(code_->code, sptr(subject), subject.size(), 0, options, md, match_limits(),
                                    sptr(replacement), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    if (rc >= 0) {
      out.resize(len);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(len, '\0');  // `len` now holds the size needed
    // The second call must find its first match again: the failed call used up the match data.
    if (pcre2_match(code_->code, sptr(subject), subject.size(), 0, PCRE2_NO_UTF_CHECK, md, match_limits()) < 0) {
      break;
    }
  }
  return std::string(subject);  // a replacement the engine refuses leaves the text as it was
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement, Utf8 utf8) const {
  return replace(subject, replacement, true, utf8);
}

std::string Pattern::replace_first(std::string_view subject, std::string_view replacement, Utf8 utf8) const {
  return replace(subject, replacement, false, utf8);
}

Result<bool, std::string> check_replacement(std::string_view r) {
  auto bad = [&](std::string_view why) { return Unexpected(fmt::format("replacement `{}`: {}", r, why)); };
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] != '$') continue;
    // Moves to the character after the "$"; for "$$" that is the second sign, and the loop then
    // passes over both.
    if (++i >= r.size()) return bad("a \"$\" ends the text");
    if (r[i] == '$') continue;
    const bool braced = r[i] == '{';
    if (braced) ++i;
    const size_t name = i;
    while (i < r.size() && is_name_char(r[i])) ++i;
    if (i == name) return bad("\"$\" is not followed by a group");
    if (braced) {
      if (i >= r.size() || r[i] != '}') return bad("\"${\" is not closed");
    } else {
      // The loop's own step would skip the character after the name: in "$1$2" the scan stops on
      // the second "$", which must be examined too. The braced form already rests on its "}".
      --i;
    }
  }
  return true;
}

Pattern builtin_pattern(std::string_view text) {
  auto p = Pattern::compile(text);
  if (!p) {
    std::fprintf(stderr, "built-in pattern: %s\n", p.error().c_str());
    std::abort();
  }
  return std::move(*p);
}

const Pattern& LazyPattern::get() const {
  // Threads that arrive during the first compile wait for it. The reference returned lasts as long
  // as this object.
  std::call_once(once_, [this] { pattern_.emplace(builtin_pattern(text_)); });
  return *pattern_;
}

}  // namespace hv::translate
