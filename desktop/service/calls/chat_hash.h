// The SHA-256 of a file the interface hashes in slices before it uploads it.
// One state per file; not shared between threads. [any]
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"

namespace hv::service {

class ChatHashState {
 public:
  ChatHashState();
  ~ChatHashState();
  ChatHashState(ChatHashState&&) noexcept;
  ChatHashState& operator=(ChatHashState&&) noexcept;

 private:
  friend void chat_hash_update(ChatHashState& state, ByteSpan bytes);
  friend std::string chat_hash_finish(ChatHashState& state);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

void chat_hash_update(ChatHashState& state, ByteSpan bytes);
// The digest as 64 lower-case hex digits; the state starts over afterwards.
std::string chat_hash_finish(ChatHashState& state);

}  // namespace hv::service
