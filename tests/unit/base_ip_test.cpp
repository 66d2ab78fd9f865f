// IP literals of either family.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/ip.h"

// Pins down which texts are IP literals and which bytes they give. IPv4 takes four decimal parts
// of 0 to 255 without leading zeros. IPv6 takes eight groups, where a single :: may replace one or
// more zero groups and a dotted IPv4 address may fill the last two. EndsInNumber is wider than the
// parsers: it also reports hosts such as 1.2.3, which ParseIpv4 refuses.
TEST(IpLiterals, Ipv4BytesAndRefusedForms) {
  EXPECT_EQ(base::ParseIpv4("10.1.255.0"), (std::array<std::uint8_t, 4>{10, 1, 255, 0}));
  EXPECT_EQ(base::ParseIpv4("0.0.0.0"), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  for (const char* s : {"256.0.0.1", "01.2.3.4", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "1..2.3", " 1.2.3.4", "1.2.3.4 ",
                        "0x7f.0.0.1", "2130706433", "1.2.3.1234", ""})
    EXPECT_FALSE(base::ParseIpv4(s).has_value()) << s;
}

TEST(IpLiterals, AddressesOfEitherFamily) {
  struct Case {
    const char* in;
    bool ip;
  } cases[] = {
      {"127.0.0.1", true},        {"::1", true},           {"::", true},           {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},  {"::ffff:127.0.0.1", true}, {"FE80::A:1", true},
      {"[::1]", false},           {"1:2:3:4:5:6:7:8:9", false}, {"1::2::3", false}, {"1:2:3:4:5:6:7", false},
      {"::1%eth0", false},        {":1::", false},         {"1:", false},          {"12345::", false},
      {"::ffff:127.0.0.01", false}, {"localhost", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::IsIpAddress(c.in), c.ip) << c.in;
}

TEST(IpLiterals, HostsEndingInANumber) {
  // The last label decides, and one trailing dot is ignored.
  for (const char* s : {"1.2.3", "127.0.0.1", "127.0.0.1.", "a.0x7f", "2130706433", "x.0X1f"})
    EXPECT_TRUE(base::EndsInNumber(s)) << s;
  for (const char* s : {"localhost", "a.example", "1.2.3.example", "a.0xg", "", "."})
    EXPECT_FALSE(base::EndsInNumber(s)) << s;
}

TEST(IpLiterals, Ipv6Bytes) {
  using Bytes = std::array<std::uint8_t, 16>;
  EXPECT_EQ(base::ParseIpv6("::1"), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(base::ParseIpv6("0:0:0:0:0:0:0:0001"), base::ParseIpv6("::1"));
  // Three groups are written, so :: fills the other five; the short group "a" becomes the bytes 0
  // and 0x0A.
  EXPECT_EQ(base::ParseIpv6("FE80::a:1"), (Bytes{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 1}));
  EXPECT_EQ(base::ParseIpv6("::ffff:127.0.0.1"), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}));
  EXPECT_EQ(base::ParseIpv6("1:2:3:4:5:6:7::"), (Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}));
  EXPECT_EQ(base::ParseIpv6("1::3:4:5:6:1.2.3.4"), (Bytes{0, 1, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}));
  // With eight groups written, :: has nothing left to replace. A dotted tail counts as two groups,
  // so seven groups before it make nine, and it must come last.
  for (const char* s : {"1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1::2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:6:1.2.3.4:1"})
    EXPECT_FALSE(base::ParseIpv6(s).has_value()) << s;
}
