/*
 * Turns a user-interface input message, told apart by its text tag `k`, into a typed input event,
 * and gives none for an unknown tag or a refused value. It also builds the JSON item for one
 * plugin copy.
 */
#include "desktop/shell/records/conversions.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace hv::shell {

std::optional<records::InputEvent> input_event_from_ui(const UiInput& in) {
  if (in.k == "move") return records::InputMove{in.x, in.y};
  if (in.k == "btn") {
    // Buttons 0 to 4 pass; 5 and above are refused, not mapped to another button.
    if (in.b > 4) return std::nullopt;
    return records::InputButton{in.b, in.d, in.x, in.y};
  }
  if (in.k == "key") {
    auto usage = records::hid_usage_from_key_code(in.code);
    if (!usage) return std::nullopt;
    return records::InputKey{*usage, in.d};
  }
  if (in.k == "wheel") {
    // Clamping before the narrowing cast holds a huge delta at the limit with its sign, where a
    // bare cast to 16 bits could flip it.
    return records::InputWheel{static_cast<int16_t>(std::clamp(in.dx, -kMaxWheel, kMaxWheel)),
                               static_cast<int16_t>(std::clamp(in.dy, -kMaxWheel, kMaxWheel))};
  }
  if (in.k == "text") {
    if (in.s.empty()) return std::nullopt;
    return records::InputText{std::string(utf8_truncate_chars(in.s, kMaxInputTextChars))};
  }
  if (in.k == "release") return records::InputRelease{};
  return std::nullopt;
}

nlohmann::ordered_json plugin_copy_item(const PluginCopy& copy) {
  return nlohmann::ordered_json{{"path", copy.path}, {"version", copy.version}};
}

}  // namespace hv::shell
