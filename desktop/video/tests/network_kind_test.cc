/*
 * Checks how the network link is classified, in two stages. network_kind_of picks a link and a
 * tunnel from a list of adapters, and read_adapters builds such a list from interface states plus
 * the Linux files under sys and proc. The second stage is tested on a tree written into a
 * temporary directory, and its result is fed to the first, so the order and metrics it produces
 * are shown to matter.
 */
#include "desktop/video/network_kind.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace hv::video {
namespace {

namespace fs = std::filesystem;

// Builds an adapter that is up and has an address. A missing metric means no gateway, which
// differs from a metric of 0, the best one there is.
NetAdapter adapter(std::string name, uint32_t type, std::optional<uint32_t> metric, std::string description = "") {
  return {name, description, type, true, true, metric.has_value(), metric.value_or(0)};
}

TEST(NetworkKindTest, ChoosesTheLinkAndFindsTunnels) {
  // This adapter and the next have metric 1 and a gateway, so either would be chosen as the link
  // if its missing state were ignored.
  NetAdapter down = adapter("eth9", kIfTypeEthernet, 1);
  down.up = false;
  NetAdapter no_address = adapter("eth8", kIfTypeEthernet, 1);
  no_address.has_unicast = false;
  // The expected values are the tunnel's kind, the link's kind and whether there is a tunnel.
  // Tunnels do not compete for the link: wlan0 with metric 600 is still the link beside wg0 and
  // tap0 with metric 0. The description marks tap0 as a tunnel although its type is Ethernet,
  // while for ppp0 the type is enough.
  const struct {
    const char* name;
    std::vector<NetAdapter> adapters;
    NetworkInfo want;
  } kCases[] = {
      {"equal metrics: the first listed",
       {adapter("a", kIfTypeEthernet, 25), adapter("b", kIfTypeWifi, 25)}, {"", "ethernet", false}},
      {"lower metric later wins", {adapter("a", kIfTypeEthernet, 25), adapter("b", kIfTypeWifi, 5)}, {"", "wifi", false}},
      {"wifi behind ethernet", {adapter("a", kIfTypeEthernet, 25), adapter("b", kIfTypeWifi, 35)}, {"", "ethernet", false}},
      {"two tunnels: the first one's kind",
       {adapter("wg0", kIfTypeOther, 0, "wireguard"), adapter("tap0", kIfTypeEthernet, 0, "tap adapter"),
        adapter("wlan0", kIfTypeWifi, 600)},
       {"wireguard", "wifi", true}},
      {"tun device", {adapter("tun0", kIfTypeOther, 50, "tun vpn")}, {"vpn", "", true}},
      {"ppp counts as a tunnel", {adapter("ppp0", kIfTypePpp, 0)}, {"ppp", "", true}},
      {"no gateway", {adapter("a", kIfTypeEthernet, std::nullopt)}, {"", "", false}},
      {"cellular and other", {adapter("wwan0", kIfTypeMobileCdma, 1)}, {"", "cellular", false}},
      {"other type", {adapter("x", kIfTypeOther, 1)}, {"", "other", false}},
      {"down, addressless and loopback skipped",
       {down, no_address, adapter("lo", kIfTypeLoopback, 0)}, {"", "", false}},
      {"empty", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(network_kind_of(c.adapters), c.want);
  }
}

// A system tree of the interfaces under a temporary root.
class FakeTree {
 public:
  void device(const std::string& name, int index, int arp_type, std::string uevent = "",
              std::optional<std::string> tun_flags = std::nullopt, bool wireless = false) {
    const fs::path dir = root() / "sys/class/net" / name;
    fs::create_directories(dir);
    write(dir / "ifindex", std::to_string(index) + "\n");
    // The kernel's ARP hardware type: 1 is Ethernet, 512 PPP, 772 loopback, and 65534 means no
    // link-layer header, as on tun and WireGuard devices.
    write(dir / "type", std::to_string(arp_type) + "\n");
    write(dir / "uevent", "INTERFACE=" + name + "\n" + uevent);
    if (tun_flags) write(dir / "tun_flags", *tun_flags + "\n");
    if (wireless) fs::create_directories(dir / "wireless");
  }
  void routes(const std::string& ipv4, const std::string& ipv6 = "") {
    fs::create_directories(root() / "proc/net");
    // The real table starts with a heading line, so the reader must get past it before the routes.
    write(root() / "proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + ipv4);
    write(root() / "proc/net/ipv6_route", ipv6);
  }
  fs::path root() const { return dir_.path(); }

 private:
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before anything reads it.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  hv::testing::TempDir dir_;
};

// A default route has destination and mask 0. Flags are hexadecimal: 0003 is up plus gateway, 0001
// is up alone. The metric is decimal.
std::string v4_default(const std::string& iface, int metric, const char* flags = "0003") {
  return iface + "\t00000000\t0100A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0\n";
}

TEST(NetworkKindTest, ReadsTheSystemTree) {
  FakeTree tree;
  tree.device("lo", 1, 772);
  tree.device("wlp2s0", 3, 1, "DEVTYPE=wlan\n");
  tree.device("enp1s0", 2, 1);
  tree.device("wg0", 5, 65534, "DEVTYPE=wireguard\n");
  // The tap0 device has the same ARP type as a network card, so tun_flags has to tell them apart:
  // bit 2 is tap, and bit 1, set for tun0 below, is tun.
  tree.device("tap0", 6, 1, "", "0x1002");
  tree.device("tun0", 7, 65534, "", "0x1001");
  tree.device("ppp0", 8, 512);
  tree.device("wwan0", 9, 1, "DEVTYPE=wwan\n");
  tree.device("eth6only", 10, 1);
  tree.device("usb0", 11, 1);
  // The enp1s0 interface has two default routes, with metrics 100 and 20, and the lower one is
  // expected. The IPv6 route gives eth6only a gateway but the worst metric, UINT32_MAX, so an IPv4
  // gateway with any lower metric goes first.
  tree.routes(v4_default("enp1s0", 100) + v4_default("enp1s0", 20) + v4_default("wlp2s0", 600) +
                  "enp1s0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +  // not a default route
                  v4_default("usb0", 5, "0001") +                                   // no gateway flag
                  "garbage line\n",
              std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 fe800000000000000000000000000001 00000400 "
                  "00000001 00000000 00000003 eth6only\n" +
                  std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " + std::string(32, '0') +
                  " ffffffff 00000001 00000000 00200200       lo\n");
  // The fields after the name are up, loopback and has an address. Loopback is dropped, and so is
  // "../etc", a name that would lead out of the interface directory.
  const std::vector<InterfaceState> states = {
      {"lo", true, true, true},       {"wlp2s0", true, false, true},  {"enp1s0", true, false, true},
      {"wg0", true, false, true},     {"tap0", true, false, true},    {"tun0", false, false, true},
      {"ppp0", true, false, false},   {"wwan0", true, false, true},   {"eth6only", true, false, true},
      {"usb0", true, false, true},    {"../etc", true, false, true},  {"gone", true, false, true},
  };
  const auto adapters = read_adapters(tree.root(), states);
  // Sorted by ifindex and not by the order of the states: enp1s0 with index 2 comes before wlp2s0
  // with 3. The order matters because the first tunnel names the tunnel kind.
  const std::vector<NetAdapter> want = {
      {"enp1s0", "", kIfTypeEthernet, true, true, true, 20},
      {"wlp2s0", "", kIfTypeWifi, true, true, true, 600},
      {"wg0", "wireguard", kIfTypeOther, true, true, false, 0},
      {"tap0", "tap adapter", kIfTypeEthernet, true, true, false, 0},
      {"tun0", "tun vpn", kIfTypeOther, false, true, false, 0},
      {"ppp0", "", kIfTypePpp, true, false, false, 0},
      {"wwan0", "", kIfTypeMobile, true, true, false, 0},
      {"eth6only", "", kIfTypeEthernet, true, true, true, UINT32_MAX},
      {"usb0", "", kIfTypeEthernet, true, true, false, 0},
      {"gone", "", kIfTypeOther, true, true, false, 0},  // vanished from the tree: no index, last
  };
  EXPECT_EQ(adapters, want);
  // A tunnel counts without a default route, as wg0 shows; the link is enp1s0, whose metric of 20
  // beats 600.
  EXPECT_EQ(network_kind_of(adapters), (NetworkInfo{"wireguard", "ethernet", true}));
}

TEST(NetworkKindTest, MissingTreeReadsAsNoGateway) {
  FakeTree tree;
  const std::vector<InterfaceState> states = {{"eth0", true, false, true}};
  const auto adapters = read_adapters(tree.root(), states);
  // With no files to read, the interface is still listed, just without a gateway, and so leads to
  // the default result.
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_FALSE(adapters[0].has_gateway);
  EXPECT_EQ(network_kind_of(adapters), NetworkInfo{});
  // This computer's own list answers without failing.
  (void)network_kind();
}

}  // namespace
}  // namespace hv::video
