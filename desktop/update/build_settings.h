// Build settings of the updater: the verification key lines and signature
// namespaces. Set with the CMake cache variables HV_UPDATE_TRUST_KEY,
// HV_UPDATE_NAMESPACE, HV_PACK_TRUST_KEY and HV_PACK_NAMESPACE. Both key lines
// are empty by default, so this build accepts no update and no pack.
#pragma once

#include <string_view>

namespace hv::update {

// One OpenSSH public-key line of type "sk-ssh-ed25519@openssh.com", or empty.
std::string_view update_trust_key_setting();
// 14 ASCII characters.
std::string_view update_namespace();
// One OpenSSH public-key line of type "sk-ssh-ed25519@openssh.com", or empty.
std::string_view pack_trust_key_setting();
// 12 ASCII characters, different from the update namespace.
std::string_view pack_namespace();

}  // namespace hv::update
