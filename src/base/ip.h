#pragma once
// IP literals as the program reads them, the same on every system. The
// system's own readers differ: Windows takes "1.2.3", "2130706433" and
// "0x7f.1" for IPv4 addresses, Linux does not, and what the request guard
// lets through (or a NO_PROXY block matches) must not depend on where the
// program runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// Four decimal parts of 0 to 255 separated by dots, none with a leading zero
// (a reader that takes a leading zero for octal would see another address).
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view s);
bool IsIpv4Literal(std::string_view s);

// An IPv6 address in its text form, without brackets: groups of one to four
// hexadecimal digits separated by colons, at most one "::" standing for one
// or more zero groups, the last 32 bits optionally as an IPv4 literal. No
// zone ("%eth0").
std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view s);
bool IsIpv6Literal(std::string_view s);

// An IPv4 or IPv6 literal (no brackets).
bool IsIpAddress(std::string_view s);

// Whether a host ends in a number: its last dot-separated label (after one
// trailing dot) is all decimal digits, or "0x" followed by hexadecimal digits.
// Some reader takes every such host for an IPv4 address in a loose form, so
// it is either an IPv4 literal or no valid host.
bool EndsInNumber(std::string_view host);

}  // namespace base
