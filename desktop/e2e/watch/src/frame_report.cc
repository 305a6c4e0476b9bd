/*
 * Turns an already parsed JSON message into a typed report without ever failing: whatever does not
 * fit is left out. The outer reader settles the type first and then passes the elements of "f" to
 * a strict per-entry check, so a message of unknown type can still carry entries.
 */
#include "desktop/e2e/watch/frame_report.h"

#include "base/encoding.h"

namespace hv::e2e {
namespace {

std::optional<FrameReportEntry> entry_read(const JsonValue& v) {
  if (!v.is_array() || v.items.size() < 3) return std::nullopt;
  const JsonValue& kid = v.items[0];
  const JsonValue& ctr = v.items[1];
  const JsonValue& tag = v.items[2];
  // The range check comes before the narrowing cast below, which would otherwise turn 4294967296
  // into kid 0.
  if (kid.kind != JsonValue::Kind::kUnsigned || kid.unsigned_value > 0xFFFFFFFFu) return std::nullopt;
  if (ctr.kind != JsonValue::Kind::kUnsigned) return std::nullopt;
  if (tag.kind != JsonValue::Kind::kString || tag.text.size() != 32) return std::nullopt;
  const auto bytes = hex_decode(tag.text);
  // Exactly 16 bytes must be there, because the copy below fills the fixed array without a bound
  // of its own.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  FrameReportEntry e{.kid = static_cast<uint32_t>(kid.unsigned_value), .ctr = ctr.unsigned_value};
  std::copy(bytes->begin(), bytes->end(), e.tag.begin());
  return e;
}

}  // namespace

FrameReport frame_report_read(const JsonValue& message) {
  FrameReport report;
  if (!message.is_object()) return report;
  if (const JsonValue* t = message.find("t"); t && t->kind == JsonValue::Kind::kString) {
    if (t->text == "tx") report.type = FrameReport::Type::kSent;
    if (t->text == "rx") report.type = FrameReport::Type::kReceived;
  }
  const JsonValue* f = message.find("f");
  if (!f || !f->is_array()) return report;
  // The cap counts elements looked at, not entries kept, so malformed ones use it up too.
  const size_t n = std::min(f->items.size(), kFrameReportMaxEntries);
  for (size_t i = 0; i < n; ++i) {
    if (auto e = entry_read(f->items[i])) report.entries.push_back(*e);
  }
  return report;
}

}  // namespace hv::e2e
