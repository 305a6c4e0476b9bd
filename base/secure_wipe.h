// Wiping secrets from memory when they are dropped.
#pragma once

#include <cstddef>

#include "base/bytes.h"

namespace hv {

// Overwrites `len` bytes with zeros in a way the compiler cannot remove.
void secure_wipe(void* data, size_t len) noexcept;

// A byte buffer that wipes itself when destroyed or reassigned.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(ByteSpan data) : bytes_(data.begin(), data.end()) {}
  explicit SecretBytes(size_t len) : bytes_(len, 0) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  ByteSpan span() const { return bytes_; }
  MutableByteSpan mutable_span() { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

 private:
  void wipe() noexcept {
    if (!bytes_.empty()) secure_wipe(bytes_.data(), bytes_.size());
  }
  Bytes bytes_;
};

}  // namespace hv
