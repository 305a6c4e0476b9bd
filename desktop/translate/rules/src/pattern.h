// Pattern: one compiled regular expression of the translation text rules.
// The dialect is PCRE2 with UTF and Unicode properties: "\w", "\d", "\s" and
// "\b" cover every script (Cyrillic letters are word characters) and "(?i)"
// folds case by Unicode rules. Searches find leftmost, non-overlapping matches
// from left to right. Replacement texts expand "$1", "${1}", "$name",
// "${name}" and "$$"; a group that took no part (or does not exist) expands to
// nothing.
//
// A Pattern is immutable once compiled and may be used from any thread at
// once; each thread keeps its own match scratch. A subject that is not valid
// UTF-8 has no matches. Nothing here throws.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hv::translate {

// Byte offsets of one match in its subject; both lie on character boundaries.
struct MatchSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const MatchSpan&) const = default;
};

// One match with its capture groups; `groups[0]` is group 1, none where the
// group took no part.
struct Captures {
  MatchSpan whole;
  std::vector<std::optional<MatchSpan>> groups;
};

// Whether a subject still needs the UTF-8 check. A caller that runs many
// patterns over one text checks it once (hv::utf8_valid) and passes kValid;
// kValid with text that is not valid UTF-8 is undefined behaviour.
enum class Utf8 { kCheck, kValid };

class Pattern {
 public:
  // Compiles `text` as written. Fails with the engine's message and offset.
  static Result<Pattern, std::string> compile(std::string_view text);

  // The leftmost match that starts at or after `start`, or none.
  std::optional<MatchSpan> find(std::string_view subject, size_t start = 0, Utf8 utf8 = Utf8::kCheck) const;
  // Every leftmost, non-overlapping match, left to right.
  std::vector<MatchSpan> find_all(std::string_view subject, Utf8 utf8 = Utf8::kCheck) const;
  // The same matches with their capture groups.
  std::vector<Captures> find_all_captures(std::string_view subject, Utf8 utf8 = Utf8::kCheck) const;
  bool matches(std::string_view subject, Utf8 utf8 = Utf8::kCheck) const { return find(subject, 0, utf8).has_value(); }
  // Whether a match begins at the subject's first byte.
  bool matches_at_start(std::string_view subject, Utf8 utf8 = Utf8::kCheck) const;

  // `subject` with every match replaced by the expanded `replacement`.
  std::string replace_all(std::string_view subject, std::string_view replacement, Utf8 utf8 = Utf8::kCheck) const;
  // `subject` with its first match replaced; unchanged when nothing matches.
  std::string replace_first(std::string_view subject, std::string_view replacement, Utf8 utf8 = Utf8::kCheck) const;

  const std::string& text() const;

 private:
  struct Code;
  explicit Pattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::string replace(std::string_view subject, std::string_view replacement, bool global, Utf8 utf8) const;
  template <class F>
  void scan(std::string_view subject, Utf8 utf8, F&& on_match) const;
  std::shared_ptr<const Code> code_;
};

// Checks that every "$" of a replacement text starts one of the references
// above. Fails with "replacement `...`: ..." otherwise.
Result<bool, std::string> check_replacement(std::string_view replacement);

// A built-in pattern, compiled on its first use under a one-time guard and
// shared read-only afterwards. A built-in pattern that does not compile is our
// own bug: the program stops with a message naming it.
class LazyPattern {
 public:
  explicit constexpr LazyPattern(std::string_view text) : text_(text) {}
  LazyPattern(const LazyPattern&) = delete;
  LazyPattern& operator=(const LazyPattern&) = delete;

  const Pattern& get() const;  // [any]
  const Pattern* operator->() const { return &get(); }

 private:
  std::string_view text_;
  mutable std::once_flag once_;
  mutable std::optional<Pattern> pattern_;
};

// Compiles a pattern that ships with the program; stops the program when it
// does not compile.
Pattern builtin_pattern(std::string_view text);

}  // namespace hv::translate
