// The single-instance guard: one running program per user and data folder.
// The first start takes a lock in a private runtime folder (mode 0700, owned
// by the user, named after the data folder) and listens on a Unix socket
// there; a later start finds the lock taken, hands its arguments to the
// first over the socket and ends. Arguments are taken only from a process of
// the same user (the socket's peer credentials) and are bounded in count and
// size; anything else is dropped unread.
//
// Threads: acquire() [main]; the handler runs on the guard's own thread
// "hv-instance". Destroying the guard stops the thread and releases the lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace hv::platform {

inline constexpr size_t kMaxHandedArgs = 64;
inline constexpr size_t kMaxHandedBytes = 16 * 1024;

// "$XDG_RUNTIME_DIR" (or "/tmp" when unset or unusable) joined with
// "halvern-session-", the user id and a hash of the data folder's path.
std::filesystem::path single_instance_folder(const std::filesystem::path& data_dir);

class SingleInstance {
 public:
  enum class Outcome { kFirst, kHandedOver };
  using Handler = std::function<void(std::vector<std::string> args)>;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // As the first instance: the guard, listening; `outcome` kFirst. As a later
  // one: nullptr, `args` handed to the first, `outcome` kHandedOver. Fails
  // when the folder is not private to the user, or the lock or the socket
  // cannot be used.
  static Result<std::unique_ptr<SingleInstance>, std::string> acquire(const std::filesystem::path& folder,
                                                                     const std::vector<std::string>& args,
                                                                     Outcome& outcome);

  // Sets what runs with each later start's arguments; arguments that arrived
  // before are handed over at once, in order. [any]
  void set_handler(Handler handler);

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Encodes arguments for the socket (each followed by a NUL byte) and reads
// them back; the reader refuses more than kMaxHandedArgs arguments, more than
// kMaxHandedBytes bytes, an argument without its NUL and a NUL-free tail.
std::string handed_args_encode(const std::vector<std::string>& args);
Result<std::vector<std::string>, std::string> handed_args_parse(std::string_view bytes);

}  // namespace hv::platform
