/*
 * Turns each store call into one blocking libsecret call, with the target as the only lookup
 * attribute. Targets are first copied into std::string because the C functions need a terminating
 * NUL. Error details are freed and dropped, so callers learn only that a call gave nothing or
 * false.
 */
#include "platform/credentials/libsecret_store.h"

#include <libsecret/secret.h>

#include <string>

namespace hv::platform {
namespace {

// Static, so the pointer stays valid for every call. The entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.halvern.session.Credential",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

}  // namespace

std::optional<SecretBytes> LibsecretCredentialStore::read(std::string_view target) {
  const std::string t(target);
  GError* error = nullptr;
  // The attribute names and values are variadic, and the last nullptr ends them.
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
  if (error) g_error_free(error);
  // Also null without an error when no entry matches, so absence and failure give the same answer.
  if (!value) return std::nullopt;
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  // The bytes belong to value, so out has to be built before the unref.
  SecretBytes out(ByteSpan(reinterpret_cast<const uint8_t*>(data), len));
  secret_value_unref(value);
  return out;
}

bool LibsecretCredentialStore::write(std::string_view target, std::string_view user, ByteSpan blob) {
  const std::string t(target);
  const std::string label = t + " (" + std::string(user) + ")";
  // libsecret copies the bytes into its own value, which it wipes when freed.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(blob.data()), static_cast<gssize>(blob.size()),
                                        "application/octet-stream");
  GError* error = nullptr;
  // An item with the same target is replaced. The user name is only in the label, so writing under
  // another user still replaces that entry.
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "target", t.c_str(), nullptr);
  secret_value_unref(value);
  if (error) g_error_free(error);
  return ok;
}

bool LibsecretCredentialStore::remove(std::string_view target) {
  const std::string t(target);
  GError* error = nullptr;
  // Also false, without an error, when nothing matched.
  const gboolean ok = secret_password_clear_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace hv::platform
