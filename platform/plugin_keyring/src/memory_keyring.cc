/*
 * Keeps secrets in a map in memory, keyed by target and user together, for tests that must not
 * touch the system's keyring. Each method holds mu_ for its whole body, and secrets are handed out
 * by value, so no caller keeps a reference into the map.
 */
#include "platform/plugin_keyring/plugin_keyring.h"

namespace hv::platform {

std::optional<SecretBytes> MemoryKeyring::read(std::string_view target, std::string_view user) {
  MutexLock lock(mu_);
  const auto it = secrets_.find({std::string(target), std::string(user)});
  if (it == secrets_.end()) return std::nullopt;
  return SecretBytes(it->second);
}

bool MemoryKeyring::write(std::string_view target, std::string_view user, ByteSpan secret) {
  MutexLock lock(mu_);
  // Checked before the map is touched, so a refused write leaves an earlier secret in place.
  if (failWrites_) return false;
  secrets_[{std::string(target), std::string(user)}] = Bytes(secret.begin(), secret.end());
  return true;
}

void MemoryKeyring::erase(std::string_view target, std::string_view user) {
  MutexLock lock(mu_);
  secrets_.erase({std::string(target), std::string(user)});
}

void MemoryKeyring::failWrites(bool fail) {
  MutexLock lock(mu_);
  failWrites_ = fail;
}

// Ignores failWrites_, so a test can plant a secret even while write() refuses.
void MemoryKeyring::put(std::string target, std::string user, Bytes secret) {
  MutexLock lock(mu_);
  secrets_[{std::move(target), std::move(user)}] = std::move(secret);
}

std::optional<Bytes> MemoryKeyring::secret(std::string_view target, std::string_view user) const {
  MutexLock lock(mu_);
  const auto it = secrets_.find({std::string(target), std::string(user)});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

size_t MemoryKeyring::count() const {
  MutexLock lock(mu_);
  return secrets_.size();
}

}  // namespace hv::platform
