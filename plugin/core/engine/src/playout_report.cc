/*
 * Computes the playout delay, formats it as JSON and replaces the report file in one step, so that
 * a reader finds either the old text or the new one in full.
 */
#include "plugin/core/engine/src/playout_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/json.h"

namespace hv::plugin {

// The ring holds two floats per frame at 48 kHz: 9600 floats are 4800 frames or 100 ms. With 200
// ms buffered and a block of 480 frames the result is 310 ms.
double playoutDelayMs(size_t ringFloats, double bufferMs, int blockFrames48k) {
  return double(ringFloats) * 0.5 / 48.0 + bufferMs + double(blockFrames48k) * 1000.0 / 48000.0;
}

std::string playoutReportText(double delayMs, const std::string& sessionId, uint64_t unixMs) {
  nlohmann::ordered_json text;
  text["delayMs"] = int64_t(std::round(delayMs));
  text["sid"] = sessionId;
  text["ts"] = unixMs;
  return json_compact(text);
}

bool writePlayoutReport(const std::filesystem::path& folder, const std::string& text) {
  // An existing folder is fine; a missing parent is not created and makes the call fail.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::filesystem::path file = folder / kPlayoutReportName;
  const std::filesystem::path tmp = folder / (std::string(kPlayoutReportName) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Leaving early keeps written short, which the size check after close turns into a failure.
    if (n <= 0) break;
    written += size_t(n);
  }
  // The close comes first in the condition so that the descriptor is released even after a short
  // write.
  const bool ok = ::close(fd) == 0 && written == text.size();
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

}  // namespace hv::plugin
