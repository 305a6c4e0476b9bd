/*
 * Looks up the schema and the key's type before it creates a GSettings object, because GLib aborts
 * the process on an unknown schema or key. Only a boolean key is then read.
 */
#include "platform/gsettings/gsettings_bool.h"

#include <gio/gio.h>

namespace hv::platform {

std::optional<BoolSetting> gsettings_bool(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not ours to free
  if (!source) return std::nullopt;
  // The true makes the lookup go on into parent sources, such as the system-wide folders behind a
  // user's own.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, true);
  if (!schema) return std::nullopt;
  bool is_bool = false;
  if (g_settings_schema_has_key(schema, key)) {
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
    is_bool = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE_BOOLEAN);
    g_settings_schema_key_unref(k);
  }
  std::optional<BoolSetting> out;
  if (is_bool) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    BoolSetting read;
    if (GVariant* d = g_settings_get_default_value(settings, key)) {
      read.default_value = g_variant_get_boolean(d);
      g_variant_unref(d);
    }
    // Null while the user has set nothing, which leaves user_value empty, so value() falls back to
    // the default.
    if (GVariant* u = g_settings_get_user_value(settings, key)) {
      read.user_value = g_variant_get_boolean(u);
      g_variant_unref(u);
    }
    g_object_unref(settings);
    out = read;
  }
  // The settings object holds its own reference, so this one is released on both the boolean and
  // the non-boolean path.
  g_settings_schema_unref(schema);
  return out;
}

}  // namespace hv::platform
