/*
 * Turns a diagnostic event into a record, logs it and appends it to two capped queues, a long and
 * a short one. The text is split at spaces and words that look like addresses are dropped before
 * the length cut, so the log line and both queues get the same scrubbed copy.
 */
#include "desktop/session/src/event_log.h"

#include <cctype>

#include "base/log.h"
#include "desktop/session/src/json_read.h"

namespace hv::session {
namespace {

bool is_ipv4_like(std::string_view w) {
  int dots = 0, digits = 0;
  for (char c : w) {
    if (c == '.') {
      ++dots;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      ++digits;
    } else if (c != ':') {
      return false;
    }
  }
  return dots == 3 && digits >= 4;
}

// A word naming a place or carrying a credential: URLs, paths, queries,
// host names, addresses.
bool address_like(std::string_view w) {
  if (w.find("://") != w.npos || w.find('/') != w.npos || w.find('?') != w.npos ||
      w.find('=') != w.npos || w.find('@') != w.npos || w.find('&') != w.npos) {
    return true;
  }
  if (is_ipv4_like(w)) return true;
  // host.name or host.name:port (a dot between letters, not at the end).
  const size_t dot = w.find('.');
  // A letter must follow the dot, so "2.5" and a closing "done." do not match here.
  if (dot != w.npos && dot > 0 && dot + 1 < w.size() &&
      std::isalpha(static_cast<unsigned char>(w[dot + 1]))) {
    return true;
  }
  return false;
}

void push_capped(std::deque<DiagEventRecord>& ring, const DiagEventRecord& e, size_t cap) {
  if (ring.size() >= cap) ring.pop_front();
  ring.push_back(e);
}

}  // namespace

std::string diag_scrub_text(std::string_view text, size_t max_chars) {
  bool any_address = false;
  std::string kept;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    const std::string_view word = text.substr(pos, end - pos);
    if (address_like(word)) {
      any_address = true;
    } else if (!word.empty()) {
      if (!kept.empty()) kept += ' ';
      kept += word;
    }
    pos = end + 1;
  }
  // Text without an address keeps its own spacing; otherwise the kept words are joined by single
  // spaces.
  if (!any_address) return text_cut(text, max_chars);
  if (kept.empty()) return "[redacted]";
  return text_cut(kept, max_chars);
}

void EventLog::record(std::string_view kind, std::string_view text, uint64_t unix_ms) {
  DiagEventRecord e{unix_ms, text_cut(kind, 24), diag_scrub_text(text, 120)};
  log_info("hv_engine::diag", "{}: {}", e.kind, e.text);
  push_capped(long_, e, kLongCap);
  push_capped(short_, e, kShortCap);
}

}  // namespace hv::session
