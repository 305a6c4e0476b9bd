/*
 * Keeps credentials in a map behind one mutex that every method takes, so calls from several
 * threads are serialised. The store calls consult their failure switch before they touch the map,
 * while put, entry and entries bypass the switches and counters, letting a test prepare and
 * inspect contents at any time.
 */
#include "platform/credentials/memory/memory_credential_store.h"

namespace hv::platform {

std::optional<SecretBytes> MemoryCredentialStore::read(std::string_view target) {
  MutexLock lock(mu_);
  // A forced failure looks just like an absent entry, as the port's contract has it.
  if (fail_reads_) return std::nullopt;
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::nullopt;
  return SecretBytes(ByteSpan(it->second.blob));
}

bool MemoryCredentialStore::write(std::string_view target, std::string_view user, ByteSpan blob) {
  MutexLock lock(mu_);
  if (fail_writes_) return false;
  entries_.insert_or_assign(std::string(target), Entry{std::string(user), Bytes(blob.begin(), blob.end())});
  // Reached only after the entry is stored: a refused write changes neither the old entry nor the
  // count.
  ++writes_;
  return true;
}

bool MemoryCredentialStore::remove(std::string_view target) {
  MutexLock lock(mu_);
  // Counted ahead of the switch and the lookup, so removing an absent target counts too.
  ++removes_;
  if (fail_removes_) return false;
  auto it = entries_.find(target);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void MemoryCredentialStore::fail_reads(bool fail) {
  MutexLock lock(mu_);
  fail_reads_ = fail;
}
void MemoryCredentialStore::fail_writes(bool fail) {
  MutexLock lock(mu_);
  fail_writes_ = fail;
}
void MemoryCredentialStore::fail_removes(bool fail) {
  MutexLock lock(mu_);
  fail_removes_ = fail;
}
// Seeds an entry even while writes are set to fail, and leaves writes() unchanged.
void MemoryCredentialStore::put(std::string target, std::string user, Bytes blob) {
  MutexLock lock(mu_);
  entries_.insert_or_assign(std::move(target), Entry{std::move(user), std::move(blob)});
}
std::optional<MemoryCredentialStore::Entry> MemoryCredentialStore::entry(std::string_view target) const {
  MutexLock lock(mu_);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}
std::map<std::string, MemoryCredentialStore::Entry, std::less<>> MemoryCredentialStore::entries() const {
  MutexLock lock(mu_);
  // Returns a copy, which the caller can walk without the lock while the store changes.
  return entries_;
}
size_t MemoryCredentialStore::writes() const {
  MutexLock lock(mu_);
  return writes_;
}
size_t MemoryCredentialStore::removes() const {
  MutexLock lock(mu_);
  return removes_;
}

}  // namespace hv::platform
