/*
 * Scans one fixed buffer for line feeds and refills it when used up, so a line may span several
 * refills and one refill may hold several lines.
 */
#include "voice-translate/src/line_reader.h"

#include <cstring>

namespace hv::vt {

bool LineReader::fill() {
  if (ended_) return false;
  pos_ = 0;
  len_ = read_(buf_.data(), buf_.size());
  if (len_ == 0) ended_ = true;
  return len_ > 0;
}

LineReader::Kind LineReader::next(std::string& line) {
  line.clear();
  bool too_long = false;
  bool any = false;
  while (true) {
    if (pos_ == len_ && !fill()) {
      // Input that ends right after a line feed gives kEnd here, not one more empty line.
      if (!any) return Kind::kEnd;
      return too_long ? Kind::kTooLong : Kind::kLine;
    }
    any = true;
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    const size_t chunk = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
    if (!too_long) {
      if (line.size() + chunk > cap_) {
        too_long = true;
        line.clear();
      } else {
        line.append(start, chunk);
      }
    }
    pos_ += chunk;
    if (nl) {
      ++pos_;
      return too_long ? Kind::kTooLong : Kind::kLine;
    }
  }
}

}  // namespace hv::vt
