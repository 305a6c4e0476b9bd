// The plug-in's keyring port: one secret per target and user name, kept by
// the system. Two back ends: the Secret Service through libsecret (an item
// in the default collection with the attributes "target" and "user" of the
// schema "app.halvern.session.PluginSecret"), and one in memory for tests.
// Without a session bus, or with the keyring missing or locked, every call
// fails; nothing is ever kept in a file of the plug-in's own.
//
// Threads: [any]; a call may block on the Secret Service for a moment.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/mutex.h"
#include "base/secure_wipe.h"

namespace hv::platform {

class PluginKeyring {
 public:
  virtual ~PluginKeyring() = default;
  // The secret, or none when it is absent or cannot be read.
  virtual std::optional<SecretBytes> read(std::string_view target, std::string_view user) = 0;
  // Creates or replaces the secret; false when the keyring refused or cannot be reached.
  virtual bool write(std::string_view target, std::string_view user, ByteSpan secret) = 0;
  // Removes the secret; an absent one is no error.
  virtual void erase(std::string_view target, std::string_view user) = 0;
};

// The user's keyring on the Secret Service; one per process.
PluginKeyring& secretServiceKeyring();

class MemoryKeyring final : public PluginKeyring {
 public:
  std::optional<SecretBytes> read(std::string_view target, std::string_view user) override;
  bool write(std::string_view target, std::string_view user, ByteSpan secret) override;
  void erase(std::string_view target, std::string_view user) override;

  // Test controls and records.
  void failWrites(bool fail);
  void put(std::string target, std::string user, Bytes secret);
  std::optional<Bytes> secret(std::string_view target, std::string_view user) const;
  size_t count() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable Mutex mu_;
  std::map<Key, Bytes> secrets_ GUARDED_BY(mu_);
  bool failWrites_ GUARDED_BY(mu_) = false;
};

}  // namespace hv::platform
