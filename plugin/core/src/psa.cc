/*
 * Keeps the first psa_crypto_init result in a function-local static, so concurrent first callers
 * wait for it and a failure is not retried.
 */
#include "plugin/core/src/psa.h"

#include <psa/crypto.h>

namespace hv::plugin {

bool psaReady() {
  static const bool ready = psa_crypto_init() == PSA_SUCCESS;
  return ready;
}

}  // namespace hv::plugin
