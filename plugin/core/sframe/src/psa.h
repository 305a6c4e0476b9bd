// The PSA Crypto API of this mbedTLS is not thread-safe: its key slots and
// random generator are shared by the whole process, and every plug-in
// instance in a host runs its engine and watch threads at once. Every PSA
// call goes through `withPsa`, which holds one process-wide lock for the
// call alone.
#pragma once

#include "base/mutex.h"

namespace hv::plugin {

Mutex& psaMutex();

// Initialises the PSA Crypto API once per process; false when that failed,
// after which every operation of the plug-in's primitives fails.
bool psaReady();

template <class Call>
auto withPsa(Call&& call) {
  MutexLock hold(psaMutex());
  return call();
}

}  // namespace hv::plugin
