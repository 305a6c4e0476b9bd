/*
 * Reads the plug-in's small JSON report from disk and yields its delay only if every check passes.
 * The reader caps the file size and passes the text to the parser, which tests session, then age,
 * then value. Each failure gives the same empty result, so callers cannot tell a missing file from
 * a stale one.
 */
#include "desktop/audio/daw/src/plugin_playout_report.h"

#include <cmath>
#include <string>

#include "base/file_io.h"
#include "base/json_reader.h"

namespace hv::audio {
namespace {

constexpr size_t kMaxReportLen = 4096;
constexpr uint64_t kMaxClockSkewMs = 3000;
constexpr double kMaxDelayMs = 5000;

// Accepts each numeric kind the reader distinguishes, so 85 and 85.5 both work. A missing key
// arrives as a null pointer and gives nothing.
std::optional<double> number(const JsonValue* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind) {
    case JsonValue::Kind::kUnsigned: return static_cast<double>(v->unsigned_value);
    case JsonValue::Kind::kNegative: return static_cast<double>(v->negative_value);
    case JsonValue::Kind::kFloat: return v->float_value;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<double> plugin_playout_parse(std::string_view text, std::string_view session_id,
                                           uint64_t now_unix_ms) {
  auto doc = json_read(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue* sid = doc->find("sid");
  // A file left by another session may still be recent, so the id has to match as well.
  if (sid == nullptr || sid->kind != JsonValue::Kind::kString || sid->text != session_id) return std::nullopt;
  const JsonValue* ts = doc->find("ts");
  if (ts == nullptr || ts->kind != JsonValue::Kind::kUnsigned) return std::nullopt;
  // Subtracts the smaller from the larger, because an unsigned difference would wrap when the
  // report's clock runs ahead.
  const uint64_t skew = ts->unsigned_value > now_unix_ms ? ts->unsigned_value - now_unix_ms
                                                         : now_unix_ms - ts->unsigned_value;
  if (skew > kMaxClockSkewMs) return std::nullopt;
  const std::optional<double> delay = number(doc->find("delayMs"));
  // NaN would pass both range comparisons, hence the separate finite test.
  if (!delay || !std::isfinite(*delay) || *delay < 0 || *delay > kMaxDelayMs) return std::nullopt;
  return delay;
}

std::optional<double> plugin_playout_read(const std::filesystem::path& dir, std::string_view session_id,
                                          uint64_t now_unix_ms) {
  auto text = read_file(dir / kPluginPlayoutFile, kMaxReportLen);
  if (!text) return std::nullopt;
  return plugin_playout_parse(*text, session_id, now_unix_ms);
}

}  // namespace hv::audio
