/*
 * Finds an icon's SVG text by name with a binary search over a table built in at compile time, and
 * offers the same names, in the same order, as a span.
 */
#include <algorithm>

#include "plugin/ui/root_view.h"

namespace hv::plugin::hui {
namespace {

struct Icon {
  std::string_view name;
  std::string_view svg;
};

// Generated from the icon package at configure time, in name order.
constexpr Icon kIcons[] = {
#include "icon_table.inc"
};

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kIcons)> names{};
  for (size_t i = 0; i < std::size(kIcons); ++i) names[i] = kIcons[i].name;
  return names;
}();

}  // namespace

std::string_view iconSvg(std::string_view name) {
  // The search depends on the table's name order. It yields the first name not less than the
  // wanted one, so equality is checked before use.
  const auto it = std::lower_bound(std::begin(kIcons), std::end(kIcons), name,
                                   [](const Icon& icon, std::string_view n) { return icon.name < n; });
  return it != std::end(kIcons) && it->name == name ? it->svg : std::string_view{};
}

std::span<const std::string_view> iconNames() { return kNames; }

}  // namespace hv::plugin::hui
