// The app link's request places, counted per user that owns the connecting
// socket: each user holds at most `per_user` at a time, so that another user
// of the machine cannot take every place and starve the plug-ins of the
// program's own user. Connections whose owner the kernel cannot tell share
// one count. Thread-safe.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>

#include "base/mutex.h"

namespace hv::applink {

class UserPlaces {
 public:
  explicit UserPlaces(int per_user) : per_user_(per_user) {}
  // Takes a place of `user`; false when that user holds all of its own.
  bool take(std::optional<uid_t> user);
  void give_back(std::optional<uid_t> user);
  // Takes a place back for a connection that held one before (a watch link
  // that ended), past the limit if need be: it ends soon.
  void take_back(std::optional<uid_t> user);

 private:
  const int per_user_;
  Mutex mu_;
  std::map<std::optional<uid_t>, int> held_ GUARDED_BY(mu_);
};

}  // namespace hv::applink
