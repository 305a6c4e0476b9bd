/*
 * Keeps the sign-in as one small JSON record in a credential store: loading turns the stored bytes
 * back into a StoredSignIn, saving does the reverse, and deleting removes the entry. The
 * serialised text and the JSON tree are overwritten before they are freed, so that fewer copies of
 * the token linger in memory.
 */
#include "plugin/service/token_store.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/secure_wipe.h"
#include "platform/credentials/libsecret_store.h"

namespace hv::plugin {

namespace {

void wipe(std::string& text) { secure_wipe(text.data(), text.size()); }

// Wipes the texts of a parsed or built blob before the tree frees them.
void wipeTree(nlohmann::json& doc) {
  if (!doc.is_object()) return;
  // Strings directly in the object are reached, nested ones are not; the record saveDeviceToken
  // writes is flat.
  for (auto& [key, value] : doc.items()) {
    if (value.is_string()) wipe(value.get_ref<std::string&>());
  }
}

std::string member(const nlohmann::json& doc, const char* key) {
  // A missing or non-string member becomes an empty string instead of an exception.
  const auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string tokenStoreName() { return "Secret Service keyring"; }

platform::CredentialStore& systemKeyring() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static platform::LibsecretCredentialStore* keyring = new platform::LibsecretCredentialStore();
  return *keyring;
}

StoredSignIn loadDeviceToken(platform::CredentialStore& keyring) {
  const auto secret = keyring.read(kTokenTarget);
  if (!secret) return {};
  std::string text(reinterpret_cast<const char*>(secret->data()), secret->size());
  auto doc = json_parse(text);
  wipe(text);
  if (!doc) return {};
  StoredSignIn out;
  if (doc->is_object()) out = {member(*doc, "t"), member(*doc, "n"), member(*doc, "h")};
  wipeTree(*doc);
  return out;
}

bool saveDeviceToken(const StoredSignIn& signIn, platform::CredentialStore& keyring) {
  nlohmann::json doc{{"h", signIn.handle}, {"n", signIn.name}, {"t", signIn.token}, {"v", 1}};
  std::string blob = json_compact(doc);
  wipeTree(doc);
  // A record over the limit gives false without touching the keyring.
  const bool ok = blob.size() <= kMaxTokenBlob &&
                  keyring.write(kTokenTarget, kTokenUser,
                                ByteSpan(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
  wipe(blob);
  return ok;
}

void deleteDeviceToken(platform::CredentialStore& keyring) { (void)keyring.remove(kTokenTarget); }

}  // namespace hv::plugin
