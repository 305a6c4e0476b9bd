/*
 * Checks that parse_iso_timestamp returns a cleaned timestamp, or an empty string when the input
 * lacks the shape of a date and time.
 */
#include "desktop/records/time_text.h"

#include <gtest/gtest.h>

namespace hv::records {
namespace {

// Long input is cut, not refused: the long fraction ends after 20 digits, which makes 40
// characters in all.
TEST(TimeTextTest, KeepsOnlyTheShapeOfADateAndTime) {
  const struct { std::string in; const char* want; } kCases[] = {
      {"2025-01-31T20:15:00Z", "2025-01-31T20:15:00Z"},
      {"2025-01-31T20:15:00+02:00", "2025-01-31T20:15:00+02:00"},
      {"2025-01-31 20:15:00", ""},  // the blank goes, which leaves 18 characters and no "T"
      {"<2025-01-31T20:15:00>", "2025-01-31T20:15:00"},
      {"2025-01-31T20:15:0", ""},   // 18 characters
      {"202X-01-31T20:15:00Z", ""},
      {"2025/01/31T20:15:00Z", ""},
      {"2025-01-31T20:15:00.123456789012345678901234567890", "2025-01-31T20:15:00.12345678901234567890"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_iso_timestamp(c.in), c.want);
  }
}

}  // namespace
}  // namespace hv::records
