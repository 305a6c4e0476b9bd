/*
 * Keeps binary secrets in the desktop's Secret Service through libsecret, one item per target and
 * user pair. Reading, writing and erasing pass the same two attributes under one schema, so what
 * one stores the others find. The calls are synchronous and hold the calling thread until the
 * service answers. Errors are freed, not reported: a reader gets an empty optional, a writer gets
 * false.
 */
#include <libsecret/secret.h>

#include <string>

#include "platform/plugin_keyring/plugin_keyring.h"

namespace hv::platform {
namespace {

// The schema name takes part in matching, so renaming it or an attribute would leave stored items
// unfound. The null name ends the list.
const SecretSchema kSchema = {"app.halvern.session.PluginSecret",
                              SECRET_SCHEMA_NONE,
                              {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Drops a GError without reading it: the caller's answer is all that counts.
void drop(GError* error) {
  if (error != nullptr) g_error_free(error);
}

class SecretServiceKeyring final : public PluginKeyring {
 public:
  std::optional<SecretBytes> read(std::string_view target, std::string_view user) override {
    const std::string t(target), u(user);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(&kSchema, nullptr, &error, "target", t.c_str(), "user", u.c_str(), nullptr);
    drop(error);
    // A missing item and a failed lookup both end here.
    if (value == nullptr) return std::nullopt;
    gsize len = 0;
    // The pointer is into `value`, so the bytes must be taken before the unref.
    const gchar* data = secret_value_get(value, &len);
    SecretBytes out(ByteSpan(reinterpret_cast<const uint8_t*>(data), len));
    secret_value_unref(value);  // libsecret wipes its copy
    return out;
  }

  bool write(std::string_view target, std::string_view user, ByteSpan secret) override {
    const std::string t(target), u(user);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    // An item with the same attributes is updated, not added twice; the target also serves as its
    // label.
    const gboolean ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, t.c_str(), value,
                                                          nullptr, &error, "target", t.c_str(), "user", u.c_str(),
                                                          nullptr);
    secret_value_unref(value);
    drop(error);
    return ok == TRUE;
  }

  void erase(std::string_view target, std::string_view user) override {
    const std::string t(target), u(user);
    GError* error = nullptr;
    secret_password_clear_sync(&kSchema, nullptr, &error, "target", t.c_str(), "user", u.c_str(), nullptr);
    drop(error);
  }
};

}  // namespace

PluginKeyring& secretServiceKeyring() {
  // Never deleted, so the reference stays valid during static destruction.
  static SecretServiceKeyring* keyring = new SecretServiceKeyring();
  return *keyring;
}

}  // namespace hv::platform
