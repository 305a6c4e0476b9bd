// The number reader behind the number agreement of translations.
#include "desktop/translate/rules/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/unicode_space.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/src/pattern.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

// One digit before the am or pm is enough, so "10:30 pm" matches from its last 0. The letters are
// lower case because the text is lowered before the search.
const LazyPattern kEnglishClock(
    R"((?:\d|\b(?:one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve))\s*(?:a\.?m\b\.?|p\.?m\b\.?))");
// A day part alone does not count: it needs a number, a form of "час", or "в" with one or two
// words before it, as in "5 утра" or "в пять утра".
const LazyPattern kRussianClock(
    R"((?:\bв\s+(?:\d{1,2}(?::\d\d)?|[а-я]+(?:\s+[а-я]+)?)|час[а-я]*|\d{1,2}(?::\d\d)?)\s+(?:ночи|утра|вечера|дня)\b)");
// Shares such as "50/50", "50 на 50" and "50 to 50"; the two groups are the two sides.
const LazyPattern kFraction(R"(\b(\d{1,3})\s*(?:/|на|to)\s*(\d{1,3})\b)");
// Group 1 is the number, group 2 a "k" written right against it and group 3 a unit word, which may
// follow a space. So "5k" matches and "5 k" does not.
const LazyPattern kMultiplied(
    R"((\d+(?:[.,]\d+)?)(?:(k|к)\b|\s*(тыс[а-я]*|thousands?|grand|млн|millions?|миллион[а-я]*)\b))");
// The alternative with spaced groups of three digits comes first, so "12 500" is one number; tried
// second, it would lose to the plain digits and give 12 and 500.
const LazyPattern kDigitNumber(R"(\d+(?:[ \x{a0}]\d{3})+|\d+(?:[.,:]\d+)*)");

struct NumberWord {
  std::string_view text;
  double value;
};

constexpr std::array<NumberWord, 29> kEnglishCardinals = {{
    {"zero", 0},      {"nil", 0},       {"one", 1},        {"two", 2},       {"three", 3},    {"four", 4},
    {"five", 5},      {"six", 6},       {"seven", 7},      {"eight", 8},     {"nine", 9},     {"ten", 10},
    {"eleven", 11},   {"twelve", 12},   {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},
    {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},
    {"fifty", 50},    {"sixty", 60},    {"seventy", 70},   {"eighty", 80},   {"ninety", 90},
}};

// These forms are compared as whole tokens, because as stems they would claim longer words: "сто"
// begins "стол" and "три" begins "тридцать".
constexpr std::array<NumberWord, 46> kRussianForms = {{
    {"один", 1},      {"одна", 1},      {"одно", 1},     {"одну", 1},      {"одной", 1},     {"одним", 1},
    {"одном", 1},     {"одного", 1},    {"одному", 1},   {"два", 2},       {"две", 2},       {"двух", 2},
    {"двум", 2},      {"двумя", 2},     {"три", 3},      {"трех", 3},      {"трем", 3},      {"тремя", 3},
    {"четыре", 4},    {"четырех", 4},   {"четырем", 4},  {"четырьмя", 4},  {"пять", 5},      {"пяти", 5},
    {"пятью", 5},     {"шесть", 6},     {"шести", 6},    {"шестью", 6},    {"семь", 7},      {"семи", 7},
    {"восемь", 8},    {"восьми", 8},    {"восемью", 8},  {"восьмью", 8},   {"девять", 9},    {"девяти", 9},
    {"девятью", 9},   {"десять", 10},   {"десяти", 10},  {"десятью", 10},  {"сорок", 40},    {"сорока", 40},
    {"девяносто", 90}, {"девяноста", 90}, {"сто", 100},  {"ста", 100},
}};

// Tried in order; the first stem that begins the token wins.
constexpr std::array<NumberWord, 49> kRussianStems = {{
    {"ноль", 0},         {"одиннадцат", 11},  {"двенадцат", 12},   {"тринадцат", 13},   {"четырнадцат", 14},
    {"пятнадцат", 15},   {"шестнадцат", 16},  {"семнадцат", 17},   {"восемнадцат", 18}, {"девятнадцат", 19},
    {"двадцат", 20},     {"тридцат", 30},     {"сорок", 40},       {"пятьдесят", 50},   {"пятидесят", 50},
    {"шестьдесят", 60},  {"шестидесят", 60},  {"семьдесят", 70},   {"семидесят", 70},   {"восемьдесят", 80},
    {"восьмидесят", 80}, {"девяност", 90},    {"двест", 200},      {"двухсот", 200},    {"двумстам", 200},
    {"двумяст", 200},    {"двухст", 200},     {"трист", 300},      {"трехсот", 300},    {"тремст", 300},
    {"трехст", 300},     {"четырест", 400},   {"четырехсот", 400}, {"четырехст", 400},  {"пятьсот", 500},
    {"пятисот", 500},    {"пятист", 500},     {"шестьсот", 600},   {"шестисот", 600},   {"шестист", 600},
    {"семьсот", 700},    {"семисот", 700},    {"семист", 700},     {"восемьсот", 800},  {"восьмисот", 800},
    {"восьмист", 800},   {"девятьсот", 900},  {"девятисот", 900},  {"девятист", 900},
}};

// Ordinals count only as the end of an open number, "twenty first" being 21; alone they yield
// nothing.
constexpr std::array<NumberWord, 9> kEnglishOrdinals = {{
    {"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4}, {"fifth", 5},
    {"sixth", 6}, {"seventh", 7}, {"eighth", 8}, {"ninth", 9},
}};
// Several of these stems also begin larger cardinals ("пят" begins "пятьдесят"), so the cardinal
// stems have to be searched before them.
constexpr std::array<NumberWord, 9> kRussianOrdinalStems = {{
    {"перв", 1}, {"втор", 2}, {"трет", 3}, {"четверт", 4}, {"пят", 5},
    {"шест", 6}, {"седьм", 7}, {"восьм", 8}, {"девят", 9},
}};

// Russian number words all begin with a Cyrillic letter, so the stem tables
// are searched only for such tokens.
bool starts_cyrillic(std::string_view token) {
  // 0xD0 and 0xD1 are the UTF-8 lead bytes of U+0400 to U+047F, which holds the whole Russian
  // alphabet.
  return !token.empty() && (token[0] == '\xD0' || token[0] == '\xD1');
}

// Whether `token` begins with `stem`; the first two bytes are compared
// inline, since most stems differ from most tokens in their first letter.
bool begins_with(std::string_view token, std::string_view stem) {
  // The inline comparison below reads two bytes of the stem, so shorter stems take the plain path.
  if (stem.size() < 2) return token.starts_with(stem);
  return token.size() >= stem.size() && token[0] == stem[0] && token[1] == stem[1] && token.starts_with(stem);
}

template <size_t N>
std::optional<double> prefix(const std::array<NumberWord, N>& table, std::string_view token) {
  // Table order decides between stems that both fit, so a longer stem must stand before any
  // shorter one that begins it.
  for (const NumberWord& w : table)
    if (begins_with(token, w.text)) return w.value;
  return std::nullopt;
}

template <size_t N>
bool is_one_of(std::string_view token, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), token) != list.end();
}

template <size_t N>
bool starts_with_one_of(std::string_view token, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view p) { return begins_with(token, p); });
}

// What one token is to the word reader.
struct Token {
  enum class Kind { kOther, kHalf, kPopolam, kAndAHalf, kOneAndAHalf, kCardinal, kOrdinal, kHundred, kMultiplier, kAnd };
  Kind kind = Kind::kOther;
  // The reader uses this for cardinals, ordinals and multipliers. For the halves and "hundred" it
  // has its own constants, so a new value in the lexicon alone would not change those results.
  double value = 0;
};
using TokenKind = Token::Kind;
using Lexicon = std::unordered_map<std::string_view, Token>;

template <size_t N>
void add(Lexicon& lexicon, const std::array<NumberWord, N>& table, TokenKind kind) {
  // The keys are views of string literals, so they outlive the map. A word already present keeps
  // its first meaning, since emplace does not overwrite.
  for (const NumberWord& w : table) lexicon.emplace(w.text, Token{kind, w.value});
}

// Whole tokens; the stems are tried after, for Cyrillic tokens only.
const Lexicon& exact_words() {
  // Built once, on the first call, under the language's guard for static locals, and only read
  // afterwards.
  static const Lexicon kWords = [] {
    Lexicon l;
    add(l, kEnglishCardinals, TokenKind::kCardinal);
    add(l, kRussianForms, TokenKind::kCardinal);
    add(l, kEnglishOrdinals, TokenKind::kOrdinal);
    for (std::string_view w : {"half", "половина", "половину", "половины"}) l.emplace(w, Token{TokenKind::kHalf, 0.5});
    l.emplace("пополам", Token{TokenKind::kPopolam, 50});
    // These joined words are made by numbers_normalise, which rewrites "and a half" and "с
    // половиной" into single tokens before the reader runs. The spellings in both places must stay
    // the same.
    for (std::string_view w : {"andahalf", "споловиной"}) l.emplace(w, Token{TokenKind::kAndAHalf, 0.5});
    l.emplace("hundred", Token{TokenKind::kHundred, 100});
    for (std::string_view w : {"thousand", "thousands", "grand", "тыс"}) l.emplace(w, Token{TokenKind::kMultiplier, 1e3});
    for (std::string_view w : {"million", "millions", "млн"}) l.emplace(w, Token{TokenKind::kMultiplier, 1e6});
    l.emplace("and", Token{TokenKind::kAnd, 0});
    return l;
  }();
  return kWords;
}

// The token's kind, by the word reader's rules in their order (no two of
// them claim one token, so a whole-token lookup may come first).
Token classify(std::string_view t) {
  const Lexicon& words = exact_words();
  if (const auto it = words.find(t); it != words.end()) return it->second;
  if (!starts_cyrillic(t)) return {};
  constexpr std::array<std::string_view, 5> kHalfStems = {"полтакт", "полчас", "полгод", "полминут", "полцен"};
  if (starts_with_one_of(t, kHalfStems)) return {TokenKind::kHalf, 0.5};
  if (begins_with(t, "полтор")) return {TokenKind::kOneAndAHalf, 1.5};
  // Cardinals go before ordinals: "пятьдесят" is found here as 50, while the ordinal stem "пят"
  // would make it 5.
  if (auto v = prefix(kRussianStems, t)) return {TokenKind::kCardinal, *v};
  if (auto v = prefix(kRussianOrdinalStems, t)) return {TokenKind::kOrdinal, *v};
  if (begins_with(t, "тысяч")) return {TokenKind::kMultiplier, 1e3};
  if (begins_with(t, "миллион")) return {TokenKind::kMultiplier, 1e6};
  return {};
}

// Zero is divisible by everything, so callers also test a lower bound on n.
bool divisible(double n, double by) { return std::fmod(n, by) == 0.0; }

// The word reader: number words, multipliers and halves over the tokens of a text.
class WordReader {
 public:
  explicit WordReader(std::vector<double>& out) : out_(out) {}

  // Feeds one token to the open number. "two hundred and five thousand" runs n_ = 2, 200, 200,
  // 205, then s_ = 205000 with n_ = 0; a following "three" sets n_ to 3, and close() emits 205003.
  void token(std::string_view t) {
    // Pairs go first because the lexicon has no hyphenated entries, and "twenty-one" would
    // otherwise end the open number as an unknown word.
    if (hyphen_pair(t)) return;
    const Token k = classify(t);
    switch (k.kind) {
      case TokenKind::kHalf:
        close();
        out_.push_back(0.5);
        break;
      case TokenKind::kPopolam:
        close();
        // Two entries of 50, the same as "50/50" gives, so the word and the digits agree across a
        // translation.
        out_.insert(out_.end(), {50.0, 50.0});
        break;
      case TokenKind::kAndAHalf:
        if (open_) {
          // The number stays open, so "two and a half thousand" becomes 2.5 and then 2500. With no
          // open number the half adds nothing.
          n_ += 0.5;
        } else {
          close();
        }
        break;
      case TokenKind::kOneAndAHalf:
        close();
        n_ = 1.5;
        // Left open for a multiplier: "полторы тысячи" is 1.5 * 1000 = 1500.
        open_ = true;
        break;
      case TokenKind::kCardinal:
        combine(k.value);
        break;
      case TokenKind::kOrdinal:
        // Only round tens can take an ordinal: "twenty first" emits 21. In other cases the open
        // number is emitted as it is and the ordinal is dropped.
        if (open_ && n_ >= 20 && divisible(n_, 10)) {
          out_.push_back(s_ + n_ + k.value);
          s_ = 0;
          open_ = false;
        } else {
          close();
        }
        break;
      case TokenKind::kHundred:
        // "three hundred" turns 3 into 300, and a bare "hundred" is 100.
        n_ = open_ ? n_ * 100 : 100;
        open_ = true;
        break;
      case TokenKind::kMultiplier:
        // Moves the current group into the sum and leaves the number open for a lower group: "two
        // million three thousand" gives 2000000, then 2003000. A bare "thousand" counts as one
        // thousand.
        s_ += (open_ && n_ != 0 ? n_ : 1) * k.value;
        n_ = 0;
        open_ = true;
        break;
      case TokenKind::kAnd:
        break;  // an open number stays open: "one hundred and five"
      case TokenKind::kOther:
        close();
        break;
    }
  }

  void close() {
    // Calling this twice is harmless, since the first call clears open_. It must also run after
    // the last token, or a number that ends the text is lost.
    if (open_) out_.push_back(s_ + n_);
    // n_ keeps its old value here; that works because its readers check open_ first.
    s_ = 0;
    open_ = false;
  }

 private:
  bool hyphen_pair(std::string_view t) {
    const size_t dash = t.find('-');
    // Exactly one hyphen is accepted, so "one-two-three" is left to classify.
    if (dash == std::string_view::npos || t.find('-', dash + 1) != std::string_view::npos) return false;
    const std::string_view a = t.substr(0, dash), b = t.substr(dash + 1);
    const auto va = english_number_word(a), vb = english_number_word(b);
    // Equal halves are tested before the sum below, so "fifty-fifty" gives 50 and 50 and not 100.
    if (a == b && va) {
      close();
      out_.insert(out_.end(), {*va, *va});
      return true;
    }
    if (va && vb) {
      // "twenty-one" adds 21 to the current group, so after "one hundred and" the group becomes
      // 121. Sums from earlier multipliers stay in s_.
      n_ = (open_ ? n_ : 0) + *va + *vb;
      open_ = true;
      return true;
    }
    return false;
  }

  // Adds a cardinal to the open number if it can fill a lower place, else starts a new number.
  // "one hundred twenty five" goes 1, 100, 120, 125, while "two three" emits 2 and leaves 3 open.
  void combine(double v) {
    if (!open_) {
      n_ = v;
      open_ = true;
    } else if (n_ == 0 && s_ > 0) {
      // A multiplier has just emptied the group, so v starts the next one. In "zero five" s_ is 0,
      // so this branch is passed over and the zero is emitted as its own number.
      n_ = v;
    } else if (n_ >= 20 && divisible(n_, 10) && v < 10) {
      n_ += v;
    } else if (n_ >= 100 && divisible(n_, 100) && v < 100) {
      n_ += v;
    } else {
      // The new cardinal does not fit below the old one, so the old number is complete, its
      // multiplier sum included.
      out_.push_back(s_ + n_);
      s_ = 0;
      n_ = v;
    }
  }

  std::vector<double>& out_;
  // The group being read, which the next multiplier will scale.
  double n_ = 0;
  // The sum of the groups already multiplied; it is 0 whenever open_ is false.
  double s_ = 0;
  // Tells an open number that is 0 from no number at all.
  bool open_ = false;
};

// A decimal floating-point number (optional sign, digits, optional point and
// fraction, optional exponent), or none.
std::optional<double> parse_decimal(std::string_view s) {
  // The shape is checked by hand first because std::from_chars would also accept "inf" and "nan",
  // and would stop quietly at trailing text.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // std::from_chars refuses a leading "+", so it is given the text after the sign and the sign is
  // applied at the end.
  const size_t body = i;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and "-" do
  // not.
  if (mantissa == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  const char* first = s.data() + body;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero, as a plain reader gives.
    const size_t e = s.find_first_of("eE");
    // Only a negative exponent is taken as too small; other overflow is too large.
    v = e != std::string_view::npos && s.substr(e + 1).starts_with('-') ? 0.0
                                                                         : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  // Reading s[0] is valid because a mantissa digit was found, so the text is not empty.
  return s[0] == '-' ? -v : v;
}

// Text that is no single decimal counts as 0: "1.2.3" has a second point, so parse_decimal gives
// none.
double decimal_or_zero(std::string_view s) { return parse_decimal(s).value_or(0.0); }

void replace_all_plain(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not itself rewritten; `from`
  // must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Rebuilt rather than replaced in place: GCC 12 at -O3 reads the inlined
// in-place replace as a copy past the maximum object size.
void replace_first_plain(std::string& text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() - from.size() + to.size());
  out.append(text, 0, at).append(to).append(text, at + from.size());
  text = std::move(out);
}

// Offsets fit only the exact string that was searched, so `text` has to be that string, unchanged.
std::string_view span_of(std::string_view text, const MatchSpan& m) { return text.substr(m.begin, m.end - m.begin); }

// The maximal runs of letters (ASCII letters or alphabetic characters).
std::vector<std::string_view> letter_runs(std::string_view text) {
  // The runs are views into `text`, which must outlive them; npos in `start` means that no run is
  // open.
  std::vector<std::string_view> runs;
  size_t start = std::string_view::npos;
  for_each_char(text, [&](char32_t cp, size_t b, size_t) {
    const bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= 0x80 && is_alphabetic(cp));
    if (letter && start == std::string_view::npos) start = b;
    if (!letter && start != std::string_view::npos) {
      runs.push_back(text.substr(start, b - start));
      start = std::string_view::npos;
    }
  });
  // A run that reaches the end has no later character to close it.
  if (start != std::string_view::npos) runs.push_back(text.substr(start));
  return runs;
}

bool names_currency(std::string_view text, const std::vector<std::string_view>& runs) {
  constexpr std::array<std::string_view, 4> kSigns = {"$", "€", "₽", "£"};
  // English names must equal a whole run, since as stems "rub" would claim "rubber". Runs hold
  // letters only, so "10usd" still yields "usd". The Russian names are stems, to cover case
  // endings.
  constexpr std::array<std::string_view, 17> kWords = {
      "aed",   "usd",   "eur",    "rub",     "buck",   "euro",    "bucks",   "euros",  "pound",
      "ruble", "dollar", "pounds", "rubles", "dirham", "dollars", "roubles", "dirhams"};
  constexpr std::array<std::string_view, 6> kStems = {"бакс", "евро", "рубл", "фунт", "доллар", "дирхам"};
  for (std::string_view s : kSigns)
    if (text.find(s) != std::string_view::npos) return true;
  for (std::string_view run : runs)
    if (is_one_of(run, kWords) || starts_with_one_of(run, kStems)) return true;
  return false;
}

bool names_percent(std::string_view text, std::string_view lowered) {
  return text.find('%') != std::string_view::npos || lowered.find("percent") != std::string_view::npos ||
         lowered.find("per cent") != std::string_view::npos || lowered.find("процент") != std::string_view::npos;
}

bool names_clock(std::string_view lowered, const std::vector<std::string_view>& runs) {
  constexpr std::array<std::string_view, 6> kWords = {"noon", "oclock", "midnight", "полночь", "полночи", "полдень"};
  // These are searched in the text because letter runs break at spaces and apostrophes: "o'clock"
  // becomes "o" and "clock".
  constexpr std::array<std::string_view, 5> kTexts = {"in the morning", "at night", "in the evening",
                                                      "in the afternoon", "o'clock"};
  for (std::string_view run : runs)
    if (is_one_of(run, kWords)) return true;
  return std::any_of(kTexts.begin(), kTexts.end(),
                     [&](std::string_view t) { return lowered.find(t) != std::string_view::npos; });
}

}  // namespace

// Knows only the single words from zero to ninety, in lower case; "hundred" and joined forms such
// as "twenty-one" give none.
std::optional<double> english_number_word(std::string_view token) {
  for (const NumberWord& w : kEnglishCardinals)
    if (w.text == token) return w.value;
  return std::nullopt;
}

double number_text_value(std::string_view text) {
  std::string s = remove_unicode_space(text);
  if (const size_t comma = s.find(','); comma != std::string::npos) {
    const std::string_view after = std::string_view(s).substr(comma + 1);
    // A comma with exactly three characters after it separates thousands, so "1,500" is 1500;
    // otherwise it is a decimal comma, and "2,5" is 2.5.
    if (after.size() == 3 && after.find(',') == std::string_view::npos) {
      s.erase(comma, 1);
    } else {
      std::replace(s.begin(), s.end(), ',', '.');
    }
  }
  return decimal_or_zero(s);
}

// Reads numbers in stages: shares, multiplied numbers, digits, then words. The first two cut what
// they matched out of the working copy so that later stages do not count it again. "50 to 50 or
// 5k" gives 50 and 50, then 5000, and leaves no digits.
NumberFacts numbers_normalise(std::string_view text) {
  NumberFacts facts;
  const std::string lowered = normalise_word(text);
  const Utf8 utf8 = utf8_state(lowered);  // and so of every text cut from it below
  facts.has_clock = kEnglishClock->matches(lowered, utf8) || kRussianClock->matches(lowered, utf8);

  // The added spaces let the space-bounded phrases below match at either end of the text too.
  std::string t = " " + lowered + " ";
  constexpr std::pair<std::string_view, std::string_view> kHalves[] = {
      {" half and half ", " пополам "}, {" half-half ", " пополам "},  {" in half ", " пополам "},
      {" in halves ", " пополам "},     {" and a half ", " andahalf "}, {" с половиной ", " споловиной "},
  };
  for (const auto& [from, to] : kHalves) replace_all_plain(t, from, to);
  // The trimmed view points into t, so it is copied to a new string before t is assigned.
  t = std::string(trim_unicode_space(t));

  std::vector<double>& out = facts.numbers;
  // Pieces are cut from w only; t stays whole for the match offsets and for the unit tests at the
  // end.
  std::string w = t;
  for (const Captures& m : kFraction->find_all_captures(t, utf8)) {
    for (const auto& g : m.groups) out.push_back(g ? decimal_or_zero(span_of(t, *g)) : 0.0);
    // Offsets in t no longer fit w after a cut, so the piece is found by its text. The space keeps
    // its neighbours from joining into one number.
    replace_first_plain(w, span_of(t, m.whole), " ");
  }
  // A fixed copy, since the matches below keep offsets into it while w changes.
  const std::string before_multiplied = w;
  for (const Captures& m : kMultiplied->find_all_captures(before_multiplied, utf8)) {
    double factor = 1000;
    // Index 2 is capture group 3, the unit word. It is unset for "5k", which keeps the factor of
    // 1000.
    if (const auto& word = m.groups[2]) {
      const std::string_view unit = span_of(before_multiplied, *word);
      if (unit == "млн" || unit == "million" || unit == "millions" || unit.starts_with("миллион")) factor = 1000000;
    }
    // "1,5 млн" reads as 1.5 and yields 1500000.
    out.push_back(factor * number_text_value(span_of(before_multiplied, *m.groups[0])));
    replace_first_plain(w, span_of(before_multiplied, m.whole), " ");
  }
  for (const MatchSpan& m : kDigitNumber->find_all(w, utf8)) {
    const std::string_view digits = span_of(w, m);
    if (digits.find(':') == std::string_view::npos) {
      out.push_back(number_text_value(digits));
      continue;
    }
    facts.has_clock = true;
    size_t from = 0;
    for (bool first = true;; first = false) {
      const size_t colon = digits.find(':', from);
      const std::string_view part = digits.substr(from, colon == std::string_view::npos ? colon : colon - from);
      // Later parts made only of zeros are dropped, so "10:00" gives 10, just as "10 am" does. The
      // first part is kept even when zero: "00:30" gives 0 and 30.
      if (first || part.find_first_not_of('0') != std::string_view::npos) out.push_back(decimal_or_zero(part));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
  }
  // Digits are still in w, but classify knows no digit tokens, so they only end an open number and
  // are not counted twice.
  WordReader reader(out);
  for (std::string_view token : split_unicode_space(w)) reader.token(token);
  reader.close();

  const std::vector<std::string_view> runs = letter_runs(t);
  facts.has_currency = names_currency(text, runs);
  facts.has_percent = names_percent(text, t);
  facts.has_clock = facts.has_clock || names_clock(t, runs);
  // The stages append out of text order and languages order words differently, so the lists are
  // sorted to compare by content alone.
  std::sort(out.begin(), out.end());
  return facts;
}

bool numbers_agree(std::string_view source, std::string_view translation) {
  NumberFacts a = numbers_normalise(source), b = numbers_normalise(translation);
  // Each 1 is dropped on both sides, so "one" used as a pronoun needs no counterpart. Only exact
  // ones go: 21 and 1.5 stay.
  std::erase(a.numbers, 1.0);
  std::erase(b.numbers, 1.0);
  return a == b;
}

}  // namespace hv::translate
