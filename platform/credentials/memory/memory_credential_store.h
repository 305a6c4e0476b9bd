// An in-memory credential store for tests: entries in a map, every call
// counted, and each kind of call able to fail on demand. [any]
#pragma once

#include <map>
#include <string>

#include "base/mutex.h"
#include "platform/credentials/credential_store.h"

namespace hv::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  struct Entry {
    std::string user;
    Bytes blob;
    bool operator==(const Entry&) const = default;
  };

  std::optional<SecretBytes> read(std::string_view target) override;
  bool write(std::string_view target, std::string_view user, ByteSpan blob) override;
  bool remove(std::string_view target) override;

  // Test controls and records.
  void fail_reads(bool fail);
  void fail_writes(bool fail);
  void fail_removes(bool fail);
  void put(std::string target, std::string user, Bytes blob);
  std::optional<Entry> entry(std::string_view target) const;
  std::map<std::string, Entry, std::less<>> entries() const;
  size_t writes() const;   // successful writes
  size_t removes() const;  // calls, failed ones included

 private:
  mutable Mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mu_);
  bool fail_reads_ GUARDED_BY(mu_) = false;
  bool fail_writes_ GUARDED_BY(mu_) = false;
  bool fail_removes_ GUARDED_BY(mu_) = false;
  size_t writes_ GUARDED_BY(mu_) = 0;
  size_t removes_ GUARDED_BY(mu_) = 0;
};

}  // namespace hv::platform
