// NetInfo: what this computer's network looks like to the diagnostics: the
// kind of link that carries its default route and whether a tunnel is up.
#pragma once

#include <string>

namespace hv::shell {

struct NetInfo {
  std::string tunnel;  // kind of the first tunnel adapter that is up; empty when none
  std::string link;    // "wifi", "ethernet", "cellular", "other"; empty when unknown
  bool vpn = false;
  bool operator==(const NetInfo&) const = default;
};

}  // namespace hv::shell
