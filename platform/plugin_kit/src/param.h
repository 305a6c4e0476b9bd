// One automatable parameter of a plug-in: its kind, range, step, default,
// unit and value texts, and its current plain value. The value is one
// atomic, so any thread reads it; the host's threads and the user interface
// write it through the owner's plug-in (Plugin). Normalised values run 0..1
// over the range in a linear shape.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::kit {

enum class ParamKind { kEnum, kInt, kBool, kDouble };

struct ParamSpec {
  std::string name;
  ParamKind kind = ParamKind::kDouble;
  double min = 0;
  double max = 1;
  double def = 0;
  double step = 0.001;
  std::string unit;                 // "kbps", "ms", "dB" or empty
  std::vector<std::string> texts;   // one per step of an enumeration or switch
};

class Param {
 public:
  explicit Param(ParamSpec spec);
  Param(const Param& other) : spec_(other.spec_), value_(other.value()) {}

  const ParamSpec& spec() const { return spec_; }
  // Enumerations, integers and switches move in whole steps.
  bool stepped() const { return spec_.kind != ParamKind::kDouble; }
  // Steps between min and max for a stepped parameter, 0 for a continuous one.
  int step_count() const;

  double value() const { return value_.load(std::memory_order_relaxed); }  // [any] plain
  double normalized() const { return to_normalized(value()); }             // [any]
  int int_value() const { return static_cast<int>(value()); }              // integer part
  // Clamps to the range and, when stepped, snaps to the nearest step.
  void set(double plain);
  void set_normalized(double normalized) { set(from_normalized(normalized)); }
  void reset() { set(spec_.def); }

  double constrain(double plain) const;
  double to_normalized(double plain) const;
  double from_normalized(double normalized) const;
  // "Send", "320", "-6.0": the value's text without its unit.
  std::string text(double plain) const;
  // The plain value of a text as text() writes it (or a number); nothing when it reads as neither.
  std::optional<double> parse(std::string_view text) const;

 private:
  ParamSpec spec_;
  std::atomic<double> value_;
};

}  // namespace hv::kit
