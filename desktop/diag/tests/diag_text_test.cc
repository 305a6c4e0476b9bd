/*
 * Runs tables of texts through the address test, the scrubber and the tunnel classifier. The
 * tables hold near misses beside real hits, so a change to a threshold or a neighbour rule shows
 * up as a failing row.
 */
#include "desktop/diag/diag_text.h"

#include <gtest/gtest.h>

namespace hv::shell {
namespace {

TEST(DiagTextTest, TellsAddressLikeTexts) {
  // "12:34:56" is a hit by shape alone: 8 characters, two colons, six digits. "1234.1.1.1" fails
  // from every start: three digits are read and a 4 follows, and later starts have a digit or a
  // dot before them.
  const struct { const char* text; bool want; } kCases[] = {
      {"1.2.3.4", true},
      {"01.02.03.04", true},
      {"fe80::1", true},
      {"at 255.255.255.255:80", true},
      {"12:34:56", true},
      {"aa:bb:cc:dd:ee:ff", true},
      {"x 10.0.0.1", true},
      {"v1.2.3.4", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"1.2.3.4a", false},
      {"1.2.3", false},
      {"1234.1.1.1", false},
      {"::1", false},
      {"aa:bb", false},
      {"a:b:c", false},  // five characters
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(diag_address_like(c.text), c.want);
  }
}

TEST(DiagTextTest, ScrubsAddressesControlsAndLength) {
  const struct { const char* text; size_t limit; const char* want; } kCases[] = {
      {"connect to 10.0.0.1:443 failed", 120, "connect to [addr] failed"},
      {"open tcp://relay/x now", 120, "open [addr] now"},
      {"12:34:56 ok", 120, "[addr] ok"},
      {"a  b 1.2.3.4", 120, "a  b [addr]"},  // runs of spaces survive
      {"line\nfeed\tand tab", 120, "linefeedand tab"},
      {"\x01\x02" "abcdef", 3, "abc"},       // controls do not count toward the limit
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // characters, not bytes
      {"\xc2\x85next", 120, "next"},         // U+0085 is a control
      {"bad \xff byte", 120, "bad \xef\xbf\xbd byte"},
      {"plain text", 120, "plain text"},
      {"", 10, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(diag_scrub_text(c.text, c.limit), c.want);
  }
}

TEST(DiagTextTest, CutsBeforeScrubbing) {
  // The cut leaves "1.2.3.4" whole; the rest of the text never counts.
  EXPECT_EQ(diag_scrub_text("ip 1.2.3.4 and more", 10), "ip [addr]");
  EXPECT_EQ(diag_scrub_text(std::string(30, 'k'), 24), std::string(24, 'k'));
}

TEST(DiagTextTest, ClassifiesTunnelAdapters) {
  // A null `want` means no tunnel. Type 23 alone affects the result, and then just when the
  // description matches nothing; the other types play no part.
  const struct { const char* description; uint32_t type; const char* want; } kCases[] = {
      {"WireGuard Tunnel", 53, "wireguard"},
      {"Wintun Userspace Tunnel", 53, "wireguard"},
      {"TAP-Windows Adapter V9", 6, "tap"},
      {"tap virtual", 6, "tap"},
      {"My TAP device", 6, "tap"},
      {"Some tap adapter", 6, "tap"},
      {"Cisco AnyConnect VPN Virtual Miniport", 6, "vpn"},
      {"WAN Miniport (PPPOE)", 23, "ppp"},
      {"Contoso VPN", 23, "vpn"},  // the description wins over the type
      {"Intel(R) Ethernet Connection", 6, nullptr},
      {"laptop wifi", 71, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const auto got = diag_tunnel_kind(c.description, c.type);
    // Handled apart because comparing a string with a null char pointer is undefined.
    if (c.want == nullptr) {
      EXPECT_FALSE(got);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace hv::shell
