/*
 * Counts held places in one locked map; give_back erases an entry whose count falls to zero, so
 * users who have left do not stay in the map.
 */
#include "desktop/audio/applink/src/user_places.h"

#include "base/check.h"

namespace hv::applink {

bool UserPlaces::take(std::optional<uid_t> user) {
  MutexLock lock(mu_);
  int& n = held_[user];
  if (n >= per_user_) return false;
  ++n;
  return true;
}

void UserPlaces::take_back(std::optional<uid_t> user) {
  MutexLock lock(mu_);
  ++held_[user];
}

void UserPlaces::give_back(std::optional<uid_t> user) {
  MutexLock lock(mu_);
  const auto it = held_.find(user);
  HV_CHECK(it != held_.end() && it->second > 0);
  if (--it->second == 0) held_.erase(it);
}

}  // namespace hv::applink
