/*
 * Erases a buffer with OpenSSL's cleanse, whose writes the optimizer does not drop.
 */
#include "base/secure_wipe.h"

#include <openssl/crypto.h>

namespace hv {

void secure_wipe(void* data, size_t len) noexcept { OPENSSL_cleanse(data, len); }

}  // namespace hv
