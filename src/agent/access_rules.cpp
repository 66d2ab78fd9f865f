#include "agent/access_rules.h"

#include <cstdint>
#include <optional>

#include "base/ascii.h"

namespace agent {

namespace {

// Rights that change a folder or its files: write and append data, write
// extended attributes and attributes, delete a child, delete, change the
// access rules or the owner, and the generic write and all.
constexpr std::uint32_t kFolderChange = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 |
                                        0x10000000;
// Service rights beyond query: change config, start, stop, pause, user-defined
// control, delete, change access rules or owner, generic write and all.
constexpr std::uint32_t kServiceChange =
    0x2 | 0x10 | 0x20 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;

std::optional<std::uint32_t> RightCode(std::string_view two) {
  struct Code {
    const char* name;
    std::uint32_t mask;
  } static const codes[] = {
      {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000}, {"RC", 0x20000},
      {"SD", 0x10000},    {"WD", 0x40000},    {"WO", 0x80000},    {"RP", 0x10},       {"WP", 0x20},
      {"CC", 0x1},        {"DC", 0x2},        {"LC", 0x4},        {"SW", 0x8},        {"LO", 0x80},
      {"DT", 0x40},       {"CR", 0x100},      {"FA", 0x1F01FF},   {"FR", 0x120089},   {"FW", 0x120116},
      {"FX", 0x1200A0},   {"KA", 0xF003F},    {"KR", 0x20019},    {"KW", 0x20006},    {"KX", 0x20019},
  };
  for (const Code& c : codes)
    if (two == c.name) return c.mask;
  return std::nullopt;
}

std::optional<std::uint32_t> ParseRights(std::string_view r) {
  if (r.starts_with("0x") || r.starts_with("0X")) {
    if (r.size() == 2 || r.size() > 10) return std::nullopt;
    std::uint32_t v = 0;
    for (char ch : r.substr(2)) {
      const int d = base::HexValue(ch);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }
  if (r.size() % 2 != 0) return std::nullopt;
  std::uint32_t v = 0;
  for (size_t i = 0; i < r.size(); i += 2) {
    auto code = RightCode(r.substr(i, 2));
    if (!code) return std::nullopt;
    v |= *code;
  }
  return v;
}

bool IsTrusted(std::string_view sid) {
  return sid == "SY" || sid == "S-1-5-18" || sid == "BA" || sid == "S-1-5-32-544";
}

}  // namespace

std::vector<std::string> ChangeRightsOfOthers(std::string_view sddl, Object object) {
  const std::uint32_t change = object == Object::Folder ? kFolderChange : kServiceChange;
  const std::vector<std::string> unreadable{"unreadable descriptor"};
  const size_t d = sddl.find("D:");
  if (d == std::string_view::npos) return unreadable;
  std::string_view rest = sddl.substr(d + 2);
  // The DACL ends where the SACL ("S:") begins.
  if (const size_t s = rest.find("S:"); s != std::string_view::npos) rest = rest.substr(0, s);
  std::vector<std::string> found;
  for (;;) {
    const size_t open = rest.find('(');
    if (open == std::string_view::npos) break;
    const size_t close = rest.find(')', open);
    if (close == std::string_view::npos) return unreadable;
    std::string_view ace = rest.substr(open + 1, close - open - 1);
    rest = rest.substr(close + 1);
    // type;flags;rights;object;inherit object;trustee
    std::string_view fields[6];
    size_t n = 0;
    for (size_t start = 0; n < 6;) {
      const size_t semi = ace.find(';', start);
      fields[n++] = ace.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    if (n != 6) return unreadable;
    if (fields[0] != "A" && fields[0] != "OA") continue;  // only allow entries grant
    if (fields[1].find("IO") != std::string_view::npos && object == Object::Service) continue;
    const auto rights = ParseRights(fields[2]);
    if (!rights) return unreadable;
    if (!IsTrusted(fields[5]) && (*rights & change) != 0) found.push_back(std::string(fields[5]) + ":" + std::string(fields[2]));
  }
  return found;
}

}  // namespace agent
