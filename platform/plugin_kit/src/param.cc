/*
 * Converts a parameter between plain value, normalised value and text. Values to be stored pass
 * through one function that replaces non-finite input, snaps and clamps, so the stored value stays
 * finite and in range if the spec is. The conversions use that same function, so they agree with
 * what would be stored.
 */
#include "platform/plugin_kit/src/param.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace hv::kit {

Param::Param(ParamSpec spec) : spec_(std::move(spec)), value_(0) { value_ = constrain(spec_.def); }

int Param::step_count() const {
  if (!stepped() || spec_.step <= 0) return 0;
  return static_cast<int>(std::lround((spec_.max - spec_.min) / spec_.step));
}

double Param::constrain(double plain) const {
  // Infinities also become the default, not the nearer limit.
  if (!std::isfinite(plain)) plain = spec_.def;
  // Steps count from zero, not from the minimum; the clamp comes last so that rounding cannot
  // leave the range.
  if (stepped() && spec_.step > 0) plain = std::round(plain / spec_.step) * spec_.step;  // half away from zero
  return std::clamp(plain, spec_.min, spec_.max);
}

void Param::set(double plain) { value_.store(constrain(plain), std::memory_order_relaxed); }

double Param::to_normalized(double plain) const {
  const double span = spec_.max - spec_.min;
  // An empty range would otherwise divide by zero.
  if (span <= 0) return 0;
  return std::clamp((constrain(plain) - spec_.min) / span, 0.0, 1.0);
}

double Param::from_normalized(double normalized) const {
  if (!std::isfinite(normalized)) normalized = to_normalized(spec_.def);
  // For -60 to 6, 0.5 gives -60 + 33 = -27.
  return constrain(spec_.min + std::clamp(normalized, 0.0, 1.0) * (spec_.max - spec_.min));
}

std::string Param::text(double plain) const {
  plain = constrain(plain);
  // Texts are indexed from the minimum; an index without a text falls through to the number.
  const auto index = static_cast<long>(std::lround(plain - spec_.min));
  if ((spec_.kind == ParamKind::kEnum || spec_.kind == ParamKind::kBool) && index >= 0 &&
      index < static_cast<long>(spec_.texts.size())) {
    return spec_.texts[static_cast<size_t>(index)];
  }
  char buf[32];
  if (stepped()) {
    std::snprintf(buf, sizeof(buf), "%ld", std::lround(plain));
  } else {
    std::snprintf(buf, sizeof(buf), "%.1f", plain);
  }
  return buf;
}

std::optional<double> Param::parse(std::string_view text) const {
  for (size_t i = 0; i < spec_.texts.size(); ++i) {
    if (spec_.texts[i] == text) return spec_.min + static_cast<double>(i);
  }
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || !std::isfinite(v)) return std::nullopt;
  while (*end == ' ') ++end;
  // After the number and any spaces, only the exact unit or nothing may follow.
  if (*end != 0 && spec_.unit != end) return std::nullopt;
  return constrain(v);
}

}  // namespace hv::kit
