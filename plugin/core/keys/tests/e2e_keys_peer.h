// Sets the send flag that E2eKeys::start would set, without a watch thread,
// for the key store's tests, fuzzing and benchmarks.
#pragma once

#include "base/mutex.h"
#include "plugin/core/keys/e2e_keys.h"

namespace hv::plugin {

struct E2eKeysTestPeer {
  static void setSendMode(E2eKeys& keys, bool send) {
    MutexLock hold(keys.mutex_);
    keys.sendMode_ = send;
  }
};

}  // namespace hv::plugin
