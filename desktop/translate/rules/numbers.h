// Two checks of translated caption lines: contact details (web and e-mail
// addresses, phone numbers) that a translation added are removed, and the
// numbers of a source and its translation are compared, so that a line whose
// numbers differ is shown but not dubbed. Numbers are read from digits,
// English and Russian number words, fractions, thousand and million
// multipliers, clock times and halves. Pure functions, any thread; the
// patterns are compiled once per process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::translate {

struct NumberFacts {
  std::vector<double> numbers;  // ascending, repeats kept
  bool has_currency = false;
  bool has_percent = false;
  bool has_clock = false;
  bool operator==(const NumberFacts&) const = default;
};

// The number facts of one text.
NumberFacts numbers_normalise(std::string_view text);

// True when both texts name the same money, percent and clock flags and the
// same numbers in the same order, the value 1 left out.
bool numbers_agree(std::string_view source, std::string_view translation);

// The value of an English cardinal word ("zero" to "twenty", the tens), exact token only.
std::optional<double> english_number_word(std::string_view token);

// A number written in digits: white space removed, a comma followed by
// exactly three bytes read as a thousands separator, other commas as decimal
// points; 0 when the text is no number.
double number_text_value(std::string_view text);

// The translation without the web addresses, e-mail addresses and phone
// numbers that the source does not contain, white space collapsed to single
// blanks and trimmed.
std::string strip_unsourced_contacts(std::string_view source, std::string_view translation);

}  // namespace hv::translate
