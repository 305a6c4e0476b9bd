// The session's diagnostics event log: the last 200 events for the upload and
// the last 20 for the report, each cut and scrubbed of addresses. The owner
// locks it (the session's diagnostics lock).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace hv::session {

struct DiagEventRecord {
  uint64_t unix_ms = 0;
  std::string kind;
  std::string text;
  bool operator==(const DiagEventRecord&) const = default;
};

// Cuts `text` to `max_chars`; text that holds an address keeps only its
// harmless words, and becomes "[redacted]" when none is left.
std::string diag_scrub_text(std::string_view text, size_t max_chars);

class EventLog {
 public:
  static constexpr size_t kLongCap = 200;
  static constexpr size_t kShortCap = 20;
  // Scrubs the kind (24 characters) and text (120), stamps and logs the event.
  void record(std::string_view kind, std::string_view text, uint64_t unix_ms);
  const std::deque<DiagEventRecord>& events() const { return long_; }
  const std::deque<DiagEventRecord>& recent() const { return short_; }

 private:
  std::deque<DiagEventRecord> long_;
  std::deque<DiagEventRecord> short_;
};

}  // namespace hv::session
