/*
 * Works out what kind of network link the machine uses and whether a VPN is up, from Linux system
 * files. Interface names and flags come from getifaddrs, then sysfs supplies each device's type
 * and the routing tables in proc show which ones have a default gateway. The resulting adapters
 * are sorted by interface index and reduced to one link and one tunnel name. Unreadable files
 * don't stop the process; they just leave the related facts at their defaults.
 */
#include "desktop/video/network_kind.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "desktop/diag/diag_text.h"

namespace hv::video {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kArphrdEther = 1;
constexpr uint32_t kArphrdPpp = 512;
constexpr uint32_t kArphrdLoopback = 772;
constexpr unsigned kRouteUp = 0x1, kRouteGateway = 0x2, kRouteReject = 0x200;
constexpr unsigned kTunFlagTun = 0x1, kTunFlagTap = 0x2;

// The first line of a small system file, without its line break.
std::optional<std::string> first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base) {
  // std::from_chars does not accept a 0x prefix, so it is removed for hex values.
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The whole text must be used up, so "12a" in base 10 is refused rather than read as 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// A file holding one number, such as sys/class/net/NAME/type.
template <class T>
std::optional<T> number_file(const fs::path& p, int base) {
  const auto line = first_line(p);
  if (!line) return std::nullopt;
  return parse_number<T>(*line, base);
}

// DEVTYPE from the device's uevent file ("wlan", "wwan", "wireguard", ...).
std::string dev_type(const fs::path& dir) {
  std::ifstream in(dir / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("DEVTYPE=")) return line.substr(8);
  }
  return {};
}

// The description stays empty for ordinary devices; it is filled only for WireGuard, tun and tap,
// which the tunnel check later reads.
struct Classified {
  uint32_t if_type = kIfTypeOther;
  std::string description;
  bool loopback = false;
};

Classified classify(const fs::path& dir) {
  Classified c;
  const auto arp = number_file<uint32_t>(dir / "type", 10);
  const std::string devtype = dev_type(dir);
  std::error_code ec;
  if (arp == kArphrdLoopback) c.loopback = true;
  // Wi-Fi devices usually report the Ethernet hardware type too, so these tests must come before
  // the one on that type.
  if (devtype == "wlan" || fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) {
    c.if_type = kIfTypeWifi;
  } else if (devtype == "wwan") {
    c.if_type = kIfTypeMobile;
  } else if (arp == kArphrdPpp) {
    c.if_type = kIfTypePpp;
  } else if (arp == kArphrdEther) {
    c.if_type = kIfTypeEthernet;
  }
  // This is separate from the type chain above because a tunnel device can have any hardware type.
  // A tap device, for instance, may already be classed as Ethernet.
  if (devtype == "wireguard") {
    c.description = "wireguard";
  } else if (auto flags = number_file<unsigned>(dir / "tun_flags", 16)) {
    if (*flags & kTunFlagTap) c.description = "tap adapter";
    else if (*flags & kTunFlagTun) c.description = "tun vpn";
  }
  return c;
}

struct RouteFacts {
  std::map<std::string, uint32_t> ipv4_metric;  // best IPv4 default route per interface
  std::map<std::string, bool> ipv6_default;
};

void read_ipv4_routes(const fs::path& file, RouteFacts& out) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string iface, dest, gateway, flags_text, refcnt, use, metric_text, mask;
    if (!(row >> iface >> dest >> gateway >> flags_text >> refcnt >> use >> metric_text >> mask)) continue;
    const auto flags = parse_number<unsigned>(flags_text, 16);
    const auto metric = parse_number<uint32_t>(metric_text, 10);
    // A zero destination with a zero mask is the default route; other rows say nothing about
    // internet access.
    if (!flags || !metric || dest != "00000000" || mask != "00000000") continue;
    // The route must be up, go through a gateway and not be a reject route: flags 0003 pass, while
    // 0001 and 0203 don't.
    if ((*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway) || (*flags & kRouteReject)) continue;
    auto [it, fresh] = out.ipv4_metric.emplace(iface, *metric);
    // The lowest metric wins, so default routes of 600 and 100 on one interface leave 100.
    if (!fresh) it->second = std::min(it->second, *metric);
  }
}

void read_ipv6_routes(const fs::path& file, RouteFacts& out) {
  std::ifstream in(file);
  std::string line;
  const std::string zero(32, '0');
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string dest, dest_len, src, src_len, next_hop, metric, refcnt, use, flags_text, iface;
    if (!(row >> dest >> dest_len >> src >> src_len >> next_hop >> metric >> refcnt >> use >> flags_text >> iface)) {
      continue;
    }
    const auto flags = parse_number<unsigned>(flags_text, 16);
    // Addresses here are 32 hex digits without colons, so a default route has an all-zero
    // destination and prefix length 00. An all-zero next hop means there is no gateway.
    if (!flags || dest != zero || dest_len != "00" || next_hop == zero) continue;
    if ((*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway) || (*flags & kRouteReject)) continue;
    out.ipv6_default[iface] = true;
  }
}

}  // namespace

NetworkInfo network_kind_of(std::span<const NetAdapter> adapters) {
  NetworkInfo info;
  const NetAdapter* link = nullptr;
  for (const NetAdapter& a : adapters) {
    if (!a.up || !a.has_unicast || a.if_type == kIfTypeLoopback) continue;
    // Tunnels are recognised before the gateway test, so a VPN without a default route still
    // counts. They never become the link, and the first one found gives the tunnel name.
    if (auto tunnel = shell::diag_tunnel_kind(a.description, a.if_type)) {
      info.vpn = true;
      if (info.tunnel.empty()) info.tunnel = *tunnel;
      continue;
    }
    if (!a.has_gateway) continue;
    // The strict comparison leaves ties with the earlier adapter, which is the one with the lower
    // index when the list comes from read_adapters.
    if (!link || a.metric < link->metric) link = &a;
  }
  if (link) {
    switch (link->if_type) {
      case kIfTypeMobile:
      case kIfTypeMobileCdma: info.link = "cellular"; break;
      case kIfTypeEthernet: info.link = "ethernet"; break;
      case kIfTypeWifi: info.link = "wifi"; break;
      default: info.link = "other"; break;
    }
  }
  return info;
}

std::vector<InterfaceState> interface_states() {
  std::vector<InterfaceState> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // getifaddrs gives a separate entry per address, so entries with the same name are merged into
    // one state.
    auto it = std::find_if(out.begin(), out.end(), [&](const InterfaceState& s) { return s.name == a->ifa_name; });
    if (it == out.end()) {
      out.push_back({a->ifa_name});
      it = out.end() - 1;
    }
    it->up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    it->loopback = a->ifa_flags & IFF_LOOPBACK;
    // This is only ever set, so a later entry without an IP address can't undo it.
    if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) it->has_unicast = true;
  }
  freeifaddrs(list);
  return out;
}

std::vector<NetAdapter> read_adapters(const fs::path& root, std::span<const InterfaceState> interfaces) {
  RouteFacts routes;
  read_ipv4_routes(root / "proc/net/route", routes);
  read_ipv6_routes(root / "proc/net/ipv6_route", routes);
  struct Indexed {
    uint32_t index;
    NetAdapter adapter;
  };
  std::vector<Indexed> found;
  for (const InterfaceState& s : interfaces) {
    // The name becomes a path component below, so names that would lead out of the sysfs network
    // directory are skipped.
    if (s.loopback || s.name.empty() || s.name.find('/') != std::string::npos || s.name == "." || s.name == "..") {
      continue;
    }
    const fs::path dir = root / "sys/class/net" / s.name;
    const Classified c = classify(dir);
    if (c.loopback) continue;
    NetAdapter a{s.name, c.description, c.if_type, s.up, s.has_unicast};
    if (auto m = routes.ipv4_metric.find(s.name); m != routes.ipv4_metric.end()) {
      a.has_gateway = true;
      a.metric = m->second;
    } else if (routes.ipv6_default.contains(s.name)) {
      a.has_gateway = true;
      // An interface with only an IPv6 default route gets the largest metric, so an IPv4 default
      // route with any smaller metric is preferred.
      a.metric = UINT32_MAX;
    }
    const auto index = number_file<uint32_t>(dir / "ifindex", 10);
    // Without a readable index the adapter sorts last, and the stable sort keeps such adapters in
    // their incoming order.
    found.push_back({index.value_or(UINT32_MAX), std::move(a)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Indexed& x, const Indexed& y) { return x.index < y.index; });
  std::vector<NetAdapter> out;
  for (Indexed& f : found) out.push_back(std::move(f.adapter));
  return out;
}

NetworkInfo network_kind() {
  const std::vector<InterfaceState> interfaces = interface_states();
  // The list is also empty when getifaddrs fails, and the result then keeps its default values.
  if (interfaces.empty()) return {};
  const std::vector<NetAdapter> adapters = read_adapters("/", interfaces);
  return network_kind_of(adapters);
}

}  // namespace hv::video
