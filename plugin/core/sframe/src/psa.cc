/*
 * Creates the process-wide PSA lock and the one-time initialisation result on first use, as
 * function-local statics.
 */
#include "base/mutex.h"
#include "plugin/core/sframe/src/psa.h"

#include <psa/crypto.h>

namespace hv::plugin {

Mutex& psaMutex() {
  static Mutex mutex;
  return mutex;
}

bool psaReady() {
  static const bool ready = withPsa([] { return psa_crypto_init(); }) == PSA_SUCCESS;
  return ready;
}

}  // namespace hv::plugin
