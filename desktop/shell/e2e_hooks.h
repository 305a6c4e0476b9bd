// The end-to-end side of the shell: this computer's device key in the
// credential store, and the E2eServiceHooks a joined session's end-to-end
// link calls, over the session's handle on the service client.
#pragma once

#include <memory>
#include <optional>

#include "base/random.h"
#include "desktop/e2e/service_hooks.h"
#include "desktop/shell/records/e2e_device_key_record.h"
#include "platform/credentials/credential_store.h"

namespace hv::service {
class SessionHandle;
}

namespace hv::shell {

// The stored device key; a new one (seed from a new Ed25519 key, device id
// of 16 bytes from `random`) stored and returned when the entry is absent or
// not UTF-8. None when the entry is damaged (then it stays and no key is
// made) or the new key cannot be stored (logged). The texts that carry the
// seed are wiped. [any]; two first calls at once may each make a key.
std::optional<E2eDeviceKey> e2e_device_key(platform::CredentialStore& store, Random& random);

// The hooks over one joined session's handle: the handle's end-to-end
// credentials; ticket, statement and removal calls with its token and
// session id. Every service failure, 401 included, gives nothing and keeps
// the device token. [any]
class ShellE2eHooks final : public e2e::E2eServiceHooks {
 public:
  explicit ShellE2eHooks(std::shared_ptr<service::SessionHandle> handle) : handle_(std::move(handle)) {}

  std::optional<e2e::E2eCredentials> e2e_credentials() override;
  std::optional<std::string> fetch_e2e_ticket() override;
  std::optional<std::string> fetch_e2e_statement() override;
  void report_removed(uint64_t uid, uint64_t epoch) override;

 private:
  const std::shared_ptr<service::SessionHandle> handle_;
};

}  // namespace hv::shell
