/*
 * Each getter reads and parses its environment variable on the first call and keeps the answer in
 * function-local statics, so a later change to the environment goes unseen while the process runs.
 */
#include "desktop/video/refine/refine_settings.h"

#include <charconv>
#include <string>

#include "base/env.h"

namespace hv::video {

bool refine_switch_parse(std::optional<std::string_view> value) { return !(value && *value == "0"); }

std::optional<int32_t> refine_qp_parse(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // from_chars takes a leading "-" but not "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Empty text and values past 32 bits fail through ec; "12x" fails because parsing stops before
  // the x.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

bool refine_enabled() {
  static const std::optional<std::string> value = env_get("HV_REFINE");
  static const bool on = refine_switch_parse(view(value));
  return on;
}

std::optional<int32_t> refine_qp_ceiling() {
  static const std::optional<std::string> value = env_get("HV_REFINE_QP");
  static const std::optional<int32_t> qp = refine_qp_parse(view(value));
  return qp;
}

}  // namespace hv::video
