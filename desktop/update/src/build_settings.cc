/*
 * Gives the trust keys and signature namespaces set at build time as string views, and checks the
 * namespace lengths while compiling.
 */
#include "desktop/update/build_settings.h"

namespace hv::update {

std::string_view update_trust_key_setting() { return HV_UPDATE_TRUST_KEY; }
std::string_view update_namespace() { return HV_UPDATE_NAMESPACE; }
std::string_view pack_trust_key_setting() { return HV_PACK_TRUST_KEY; }
std::string_view pack_namespace() { return HV_PACK_NAMESPACE; }

// The size counts the literal's closing zero, hence minus one.
static_assert(sizeof(HV_UPDATE_NAMESPACE) - 1 == 14, "the update namespace is 14 characters");
static_assert(sizeof(HV_PACK_NAMESPACE) - 1 == 12, "the pack namespace is 12 characters");

}  // namespace hv::update
