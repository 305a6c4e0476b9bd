/*
 * Parses strict JSON text into a JsonValue tree and, on failure, says where it stopped. json_read
 * runs a Scanner over the text: value looks at one byte and hands over to object, array, string,
 * literal or number, which advance the shared cursor p_; the two containers call value again for
 * their content. A reader that fails records message and byte offset through fail and returns
 * false, which its callers pass straight up. Only then does json_error_at work out line and column
 * from the offset.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <functional>
#include <iterator>
#include <span>

#include "base/utf8.h"

namespace hv {
namespace {

using Kind = JsonValue::Kind;

// The four whitespace characters JSON allows; std::isspace would take more and depend on the
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int json_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a string copies as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  // Bytes from 0x80 up stay false, so string checks them as UTF-8.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Tells whether a key repeats one of the earlier members of its object: a
// scan while the object is small, a table of member indices once it grows, so
// that an object of many keys stays linear.
class KeyIndex {
 public:
  // When `key` is new, it is taken as that of the member after `earlier`.
  bool repeats(std::span<const JsonMember> earlier, const std::string& key) {
    const size_t n = earlier.size();
    if (n < kScanUpTo) {
      for (const JsonMember& m : earlier)
        if (m.key == key) return true;
      return false;
    }
    // Keeps the table at most half full, so a probe always meets an empty slot. At 16 members the
    // first build takes bit_ceil(68) = 128 slots, which serve until n reaches 64. The build also
    // enters the members that were only scanned until then.
    if (slots_.size() < 2 * (n + 1)) {
      slots_.assign(std::bit_ceil(4 * (n + 1)), 0);
      for (size_t i = 0; i < n; ++i) (void)insert(earlier, earlier[i].key, i);
    }
    return !insert(earlier, key, n);
  }

 private:
  static constexpr size_t kScanUpTo = 16;

  // False when an equal key is already in the table.
  bool insert(std::span<const JsonMember> earlier, const std::string& key, size_t index) {
    const size_t mask = slots_.size() - 1;
    for (size_t s = std::hash<std::string_view>{}(key) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == 0) {
        slots_[s] = static_cast<uint32_t>(index + 1);
        return true;
      }
      // The slot holds an index, not a pointer, so it stays good when the member stack
      // reallocates.
      if (earlier[slots_[s] - 1].key == key) return false;
    }
  }

  std::vector<uint32_t> slots_;  // member index + 1; 0 is empty
};

// Reads by recursive descent. The members and items of the open containers
// wait on two stacks and move into a vector of their exact size when their
// container closes: one allocation per container, none for regrowth.
class Scanner {
 public:
  // The stacks stay with the thread between documents, so that small ones do
  // not allocate them anew; a large document's stacks are let go after it.
  struct Stacks {
    std::vector<JsonMember> members;
    std::vector<JsonValue> items;
  };

  // Text, options and stacks are held by pointer or reference and must outlive the scanner.
  Scanner(std::string_view text, const JsonReadOptions& options, Stacks& stacks)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        options_(options),
        members_(stacks.members),
        items_(stacks.items) {}

  ~Scanner() {
    constexpr size_t kKeepUpTo = 64;
    // After a failed read, finished members and items of containers still open are left here;
    // clearing drops them before the next document.
    members_.clear();
    items_.clear();
    if (members_.capacity() > kKeepUpTo) members_ = {};
    if (items_.capacity() > kKeepUpTo) items_ = {};
  }

  bool document(JsonValue& root) {
    skip_space();
    // The root starts at depth 0 and each container adds one: with max_depth 1, [1] passes and
    // [[1]] is refused.
    if (!value(root, 0)) return false;
    skip_space();
    if (p_ != end_) return fail("trailing characters");
    return true;
  }

  JsonReadError& error() { return error_; }

 private:
  // Returns false so that a reader can end with "return fail(...)". The offset is wherever p_
  // stands, so callers move p_ first when the fault lies elsewhere.
  bool fail(std::string message, JsonReadError::Kind kind = JsonReadError::Kind::kMalformed) {
    error_.kind = kind;
    error_.message = std::move(message);
    error_.offset = static_cast<size_t>(p_ - begin_);
    return false;
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  bool value(JsonValue& out, int depth) {
    if (p_ == end_) return fail("EOF while parsing a value");
    bool ok = false;
    switch (*p_) {
      case '{': ok = object(out, depth + 1); break;
      case '[': ok = array(out, depth + 1); break;
      case '"':
        out.kind = Kind::kString;
        ok = string(out.text);
        break;
      case 't':
        out.kind = Kind::kBool;
        out.boolean = true;
        ok = literal("true");
        break;
      case 'f':
        out.kind = Kind::kBool;
        ok = literal("false");
        break;
      case 'n': ok = literal("null"); break;
      default: ok = *p_ == '-' || is_digit(*p_) ? number(out) : fail("expected value");
    }
    out.end_offset = static_cast<size_t>(p_ - begin_);
    return ok;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return fail("expected value");
    p_ += word.size();
    return true;
  }

  bool object(JsonValue& out, int depth) {
    // Refused before descending, which bounds the recursion and so the use of the call stack.
    if (depth > options_.max_depth) return fail("recursion limit exceeded", JsonReadError::Kind::kTooDeep);
    out.kind = Kind::kObject;
    ++p_;
    skip_space();
    if (at('}')) {
      ++p_;
      return true;
    }
    // Members from first on belong to this object. A nested object pushes above them and takes its
    // own away before it returns, so at each key that part holds just this object's finished
    // members.
    const size_t first = members_.size();
    KeyIndex keys;
    for (;;) {
      skip_space();
      // After a comma this also refuses a closing brace, so {"a":1,} is an error.
      if (!at('"')) return fail("key must be a string");
      std::string key;
      if (!string(key)) return false;
      // The span is taken anew for each key, since a push may have moved the stack.
      if (options_.duplicates == JsonDuplicates::kRefuse &&
          keys.repeats(std::span(members_).subspan(first), key)) {
        --p_;  // at the key's closing quote
        return fail("duplicate field `" + key + "`", JsonReadError::Kind::kDuplicateKey);
      }
      skip_space();
      if (!at(':')) return fail("expected `:`");
      ++p_;
      skip_space();
      JsonValue child;
      if (!value(child, depth)) return false;
      // Pushed only when the child is complete, since nested objects use the same stack in the
      // meantime and must find their members on top.
      members_.push_back(JsonMember{std::move(key), std::move(child)});
      skip_space();
      if (at(',')) {
        ++p_;
        continue;
      }
      if (at('}')) {
        ++p_;
        take(members_, first, out.members);
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  bool array(JsonValue& out, int depth) {
    if (depth > options_.max_depth) return fail("recursion limit exceeded", JsonReadError::Kind::kTooDeep);
    out.kind = Kind::kArray;
    ++p_;
    skip_space();
    if (at(']')) {
      ++p_;
      return true;
    }
    const size_t first = items_.size();
    for (;;) {
      skip_space();
      JsonValue child;
      // A closing bracket after a comma starts no value, so [1,] is refused here.
      if (!value(child, depth)) return false;
      items_.push_back(std::move(child));
      skip_space();
      if (at(',')) {
        ++p_;
        continue;
      }
      if (at(']')) {
        ++p_;
        take(items_, first, out.items);
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  // Moves the top of `stack`, from `first` on, into `out`.
  template <class T>
  static void take(std::vector<T>& stack, size_t first, std::vector<T>& out) {
    out.reserve(stack.size() - first);
    out.insert(out.end(), std::make_move_iterator(stack.begin() + static_cast<ptrdiff_t>(first)),
               std::make_move_iterator(stack.end()));
    // Shrinking keeps the capacity for later containers; only the moved-from elements go.
    stack.resize(first);
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, p_);
      if (p_ == end_) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail("control character while parsing a string");
      } else {
        char32_t cp = 0;
        const size_t len = utf8_decode(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, cp);
        if (len == 0) return fail("invalid unicode code point");
        out.append(p_, len);
        p_ += len;
      }
    }
  }

  bool escape(std::string& out) {
    ++p_;  // the backslash
    if (p_ == end_) return fail("EOF while parsing a string");
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return unicode_escape(out);
      default: return fail("invalid escape");
    }
  }

  // p_ moves only after all four digits are good, so a bad digit is reported at the first of the
  // four.
  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return fail("EOF while parsing a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = json_hex_digit(p_[i]);
      if (h < 0) return fail("invalid escape");
      v = v << 4 | static_cast<uint32_t>(h);
    }
    p_ += 4;
    out = v;
    return true;
  }

  // After "\u": one code point, or a surrogate pair written as two escapes.
  bool unicode_escape(std::string& out) {
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone leading surrogate in hex escape");
      p_ += 2;
      uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      // Each half gives ten bits: D83D and DE00 become 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8_append(out, cp);
    return true;
  }

  bool at_digit() const { return p_ != end_ && is_digit(*p_); }
  void skip_digits() {
    while (at_digit()) ++p_;
  }

  bool number(JsonValue& out) {
    const char* start = p_;
    const bool negative = at('-');
    if (negative) ++p_;
    const char* int_start = p_;
    if (!at_digit()) return fail("invalid number");
    // A zero may not lead further digits: 0 and 0.5 pass, 01 does not.
    if (*p_ == '0') {
      ++p_;
      if (at_digit()) return fail("invalid number");
    } else {
      skip_digits();
    }
    const std::string_view int_digits(int_start, static_cast<size_t>(p_ - int_start));
    std::string_view frac_digits, exponent;
    if (at('.')) {
      const char* frac_start = ++p_;
      if (!at_digit()) return fail("invalid number");
      skip_digits();
      frac_digits = std::string_view(frac_start, static_cast<size_t>(p_ - frac_start));
    }
    if (at('e') || at('E')) {
      const char* exp_start = ++p_;
      if (at('+') || at('-')) ++p_;
      if (!at_digit()) return fail("invalid number");
      skip_digits();
      exponent = std::string_view(exp_start, static_cast<size_t>(p_ - exp_start));
    }
    // Only plain digits can be an integer; 1.0 and 1e2 are floats. Digits too large for 64 bits,
    // such as 18446744073709551616, fall through to the double.
    if (frac_digits.empty() && exponent.empty() && integer(int_digits, negative, out)) return true;

    double v = 0;
    const auto [end, ec] = std::from_chars(start, p_, v);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports both overflow and underflow this way. 1e400 has power 400 and is
      // refused; 1e-400 has power -400 and becomes a zero that keeps its sign.
      if (leading_digit_power(int_digits, frac_digits, exponent) >= 0) {
        p_ = start;
        return fail("number out of range");
      }
      v = negative ? -0.0 : 0.0;  // below the smallest subnormal
    } else if (ec != std::errc() || end != p_) {
      p_ = start;
      return fail("invalid number");
    }
    out.kind = Kind::kFloat;
    out.float_value = v;
    return true;
  }

  // False when the magnitude does not fit 64 bits (the caller reads a float).
  static bool integer(std::string_view digits, bool negative, JsonValue& out) {
    uint64_t v = 0;
    for (char d : digits) {
      const auto digit = static_cast<uint64_t>(d - '0');
      // Tests v * 10 + digit before computing it. For 18446744073709551615 the last step compares
      // 1844674407370955161 with the same number and passes; a final 6 lowers the limit by one and
      // fails.
      if (v > (UINT64_MAX - digit) / 10) return false;
      v = v * 10 + digit;
    }
    // The integer -0 is stored as unsigned 0, so kNegative values are below zero.
    if (!negative || v == 0) {
      out.kind = Kind::kUnsigned;
      out.unsigned_value = v;
    } else if (v <= uint64_t{1} << 63) {
      out.kind = Kind::kNegative;
      // Negating in unsigned arithmetic lets 2^63 become INT64_MIN without signed overflow.
      out.negative_value = static_cast<int64_t>(0 - v);
    } else {
      return false;
    }
    return true;
  }

  // The power of ten of a number's first non-zero digit, which tells an
  // overflow (positive) from an underflow (negative) when the number is out
  // of range for a double. Exponents are clamped far past either limit.
  static int64_t leading_digit_power(std::string_view int_digits, std::string_view frac_digits,
                                     std::string_view exponent) {
    int64_t exp = 0;
    const bool exp_negative = !exponent.empty() && exponent[0] == '-';
    for (char d : exponent) {
      // The clamp stops exp from overflowing however many digits are written; a sign character is
      // skipped.
      if (is_digit(d)) exp = std::min<int64_t>(exp * 10 + (d - '0'), 1'000'000);
    }
    if (exp_negative) exp = -exp;
    // The first digit is not zero here, as number refuses leading zeros: 123e400 gives 2 + 400 =
    // 402.
    if (int_digits != "0") return static_cast<int64_t>(int_digits.size()) - 1 + exp;
    // 0.001 has two zeros after the point and gives -3. With no non-zero digit, npos is cut to the
    // length.
    const size_t zeros = std::min(frac_digits.find_first_not_of('0'), frac_digits.size());
    return -static_cast<int64_t>(zeros) - 1 + exp;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const JsonReadOptions& options_;
  JsonReadError error_;
  std::vector<JsonMember>& members_;
  std::vector<JsonValue>& items_;
};

}  // namespace

// Scans in order, so of several members with one key the first is found. The pointer leads into
// this value's own members and is good only while they stay in place.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

const char* JsonValue::kind_name() const {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kUnsigned:
    case Kind::kNegative: return "integer";
    case Kind::kFloat: return "floating point";
    case Kind::kString: return "string";
    case Kind::kArray: return "sequence";
    case Kind::kObject: return "map";
  }
  return "value";
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Integers and floats never compare equal, so 1 differs from 1.0.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::kNull: return true;
    case Kind::kBool: return a.boolean == b.boolean;
    case Kind::kUnsigned: return a.unsigned_value == b.unsigned_value;
    case Kind::kNegative: return a.negative_value == b.negative_value;
    case Kind::kFloat: return a.float_value == b.float_value;
    case Kind::kString: return a.text == b.text;
    case Kind::kArray: return a.items == b.items;
    // Compared position by position, so the order of members counts.
    case Kind::kObject: return a.members == b.members;
  }
  return false;
}

std::string JsonReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonReadError json_error_at(std::string_view text, size_t offset, std::string message) {
  JsonReadError e;
  e.message = std::move(message);
  e.offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, e.offset);
  e.line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t newline = before.rfind('\n');
  e.column = 1 + (newline == std::string_view::npos ? e.offset : e.offset - newline - 1);
  return e;
}

Result<JsonValue, JsonReadError> json_read(std::string_view text, const JsonReadOptions& options) {
  thread_local Scanner::Stacks stacks;
  Scanner scanner(text, options, stacks);
  JsonValue root;
  if (scanner.document(root)) return root;
  const JsonReadError& fault = scanner.error();
  // Line and column cost a pass over the text, so they are worked out only on failure. The kind is
  // copied afterwards, since json_error_at does not set it from the fault.
  JsonReadError e = json_error_at(text, fault.offset, fault.message);
  e.kind = fault.kind;
  return e;
}

}  // namespace hv
