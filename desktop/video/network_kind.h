// The network facts of this computer for the diagnostics: the kind of the
// link that carries the default route and whether a tunnel is up.
// [any]; reads the system afresh on every call and keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "desktop/diag/net_info.h"

namespace hv::video {

using NetworkInfo = shell::NetInfo;

// Interface type numbers of the adapter list.
inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypePpp = 23;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypeWifi = 71;
inline constexpr uint32_t kIfTypeMobile = 243;
inline constexpr uint32_t kIfTypeMobileCdma = 244;

// One network adapter as the choice needs it, in the system's order.
struct NetAdapter {
  std::string name;
  std::string description;  // what tells a tunnel apart ("wireguard", "tap adapter", "tun vpn")
  uint32_t if_type = kIfTypeOther;
  bool up = false;
  bool has_unicast = false;
  bool has_gateway = false;
  uint32_t metric = 0;  // of its best default route
  bool operator==(const NetAdapter&) const = default;
};

// The first tunnel's kind, the link kind of the gateway adapter with the
// lowest metric (the first listed among equals), and whether a tunnel is up.
NetworkInfo network_kind_of(std::span<const NetAdapter> adapters);

// What the interface list (getifaddrs) says of one interface.
struct InterfaceState {
  std::string name;
  bool up = false;  // IFF_UP and IFF_RUNNING
  bool loopback = false;
  bool has_unicast = false;
  bool operator==(const InterfaceState&) const = default;
};

// The interfaces this computer lists now.
std::vector<InterfaceState> interface_states();

// `interfaces` completed from the system tree under `root` ("/" for this
// computer): type and tunnel kind from sys/class/net/NAME, gateways and
// metrics from the default routes in proc/net/route (IPv4) and
// proc/net/ipv6_route (an IPv6-only default counts with the largest
// metric); ordered by interface index. Loopback interfaces are left out.
std::vector<NetAdapter> read_adapters(const std::filesystem::path& root, std::span<const InterfaceState> interfaces);

// The current record; an empty one when the interfaces can't be listed.
NetworkInfo network_kind();

}  // namespace hv::video
