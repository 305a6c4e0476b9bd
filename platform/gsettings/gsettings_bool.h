// One boolean key of the desktop's settings (GSettings): its default, with
// what the administrator set in place of the schema's, and the user's own
// value. A schema or key that is not installed reads as nothing (GSettings
// itself would abort on it). [any]
#pragma once

#include <optional>

namespace hv::platform {

struct BoolSetting {
  bool default_value = false;
  std::optional<bool> user_value;  // none while the user keeps the default
  bool value() const { return user_value.value_or(default_value); }
  bool operator==(const BoolSetting&) const = default;
};

std::optional<BoolSetting> gsettings_bool(const char* schema_id, const char* key);

}  // namespace hv::platform
