// Numbers as the editor shows and reads them, free of the process locale:
// hosts set LC_NUMERIC, and "%.2f" would then give "1,50".
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

#include "plugin/ui/root_view.h"

namespace hv::plugin::hui {
namespace {

constexpr std::string_view kMinusSign = "\xe2\x88\x92";  // U+2212

// The C locale for this thread while it lives.
class CLocaleScope {
 public:
  CLocaleScope() {
    static thread_local locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    if (c != locale_t{}) previous_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (previous_ != locale_t{}) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_{};
};

// The leading decimal of `text` (after spaces: an optional sign, digits with
// an optional fraction and exponent); nothing unless it is finite and in the
// range of a double. Hex, "nan" and "inf" are not numbers here.
std::optional<double> leadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digitsStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t numDigits = i - digitsStart;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    numDigits += i - fraction;
  }
  if (numDigits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) return std::nullopt;  // hex
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
    }
  }
  std::string_view number = text.substr(start, i - start);
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string formatText(const char* format, double value) {
  const CLocaleScope c;
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, value);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(std::min(n, 63)));
}

std::string dbText(double db) {
  if (db <= -59.95) return std::string(kMinusSign) + "inf";
  const std::string digits = formatText("%.1f", std::fabs(db));
  return db < -0.04 ? std::string(kMinusSign) + digits : digits;
}

std::optional<double> readReserveMs(std::string_view text) {
  const std::optional<double> v = leadingDecimal(text);
  if (!v) return std::nullopt;
  return std::clamp(std::round(*v), 100.0, 1500.0);
}

std::optional<double> readStreamDb(std::string_view text) {
  // Built piece by piece: GCC 12 at -O3 reads an in-place replace as a copy past the largest object.
  std::string plain;
  size_t from = 0;
  for (size_t at = text.find(kMinusSign); at != std::string_view::npos; at = text.find(kMinusSign, from)) {
    plain.append(text.substr(from, at - from)).append("-");
    from = at + kMinusSign.size();
  }
  plain.append(text.substr(from));
  const std::optional<double> v = leadingDecimal(plain);
  if (!v) return std::nullopt;
  return std::clamp(*v, -60.0, 6.0);
}

}  // namespace hv::plugin::hui
