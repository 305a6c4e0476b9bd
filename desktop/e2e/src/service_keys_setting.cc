/*
 * Hands out the HV_E2E_SERVICE_KEYS value as text, without parsing it.
 */
#include "desktop/e2e/signed_object.h"

namespace hv::e2e {

std::string_view e2e_service_keys_setting() { return HV_E2E_SERVICE_KEYS; }

}  // namespace hv::e2e
