/*
 * Supplies the end-to-end code with this computer's device key and the session's ticket and
 * statement. The key comes from the credential store, or is generated and stored when no readable
 * one is there. The hook methods pass the session handle's client, token and id to the service
 * calls and turn a failure into an empty result without its reason.
 */
#include "desktop/shell/e2e_hooks.h"

#include "base/log.h"
#include "base/secure_wipe.h"
#include "base/utf8.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/service/calls/e2e_calls.h"
#include "desktop/service/calls/session_calls.h"
#include "desktop/service/session_handle.h"
#include "desktop/shell/device_token.h"

namespace hv::shell {

std::optional<E2eDeviceKey> e2e_device_key(platform::CredentialStore& store, Random& random) {
  // An entry that is not valid UTF-8 is replaced by a new key. Valid text goes to the parser,
  // whose result is final, so an entry it rejects is not overwritten.
  if (std::optional<SecretBytes> stored = cred_read(store, kE2eDeviceKeyEntry)) {
    const std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
    if (utf8_valid(text)) return e2e_device_key_parse(text);
  }
  E2eDeviceKey key;
  {
    // The inner block ends the signing key's life as soon as its seed is copied.
    const e2e::DeviceSigningKey signing = e2e::e2e_signing_key_generate(random);
    key.seed = signing.seed();
  }
  random.fill(key.device_id);
  std::string text = e2e_device_key_stored_form(key);
  const bool ok = cred_write(store, kE2eDeviceKeyEntry, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  secure_wipe(text.data(), text.size());
  // An unstored key is not handed out, because the next call would generate a different one.
  if (!ok) {
    log_warn("HalvernSession::e2e_key", "e2e: device key could not be stored; E2E sessions stay unavailable");
    return std::nullopt;
  }
  return key;
}

std::optional<e2e::E2eCredentials> ShellE2eHooks::e2e_credentials() {
  auto c = handle_->api_auth_snapshot();
  if (!c) return std::nullopt;
  return e2e::E2eCredentials{std::move(c->ticket), std::move(c->statement), c->required};
}

std::optional<std::string> ShellE2eHooks::fetch_e2e_ticket() {
  auto r = service::api_e2e_ticket(*handle_->client(), handle_->device_token(), handle_->sid());
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<std::string> ShellE2eHooks::fetch_e2e_statement() {
  auto r = service::api_e2e_state(*handle_->client(), handle_->device_token(), handle_->sid());
  if (!r) return std::nullopt;
  return std::move(*r);
}

void ShellE2eHooks::report_removed(uint64_t uid, uint64_t epoch) {
  (void)service::api_e2e_removed(*handle_->client(), handle_->device_token(), handle_->sid(), uid, epoch);
}

}  // namespace hv::shell
