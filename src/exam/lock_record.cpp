/*
 * Turns a lock record into the text of the state file and back. Writing puts the session line
 * first and one policy line per journal entry after it. Reading takes the file line by line and
 * passes each policy line through the SID, name, number and hex checks, so what comes back has the
 * form the writer gives it. Nothing here touches the file or keeps state between calls.
 */
#include "exam/lock_record.h"

#include "base/ascii.h"

namespace exam {

namespace {

constexpr std::string_view kLockedPrefix = "locked session=";
constexpr std::string_view kPolicyPrefix = "policy ";
constexpr std::string_view kMachine = "machine";
// A policy value of the lock is a few bytes; a journal line past this is no entry of ours.
constexpr std::size_t kMostValueBytes = 4096;

// The bytes are read as unsigned char, since a negative char would index outside the digit table;
// byte 0xE9 becomes "e9".
std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    out += base::kHexLower[b >> 4];
    out += base::kHexLower[b & 15];
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0 || hex.size() / 2 > kMostValueBytes) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = base::HexValue(hex[i]), lo = base::HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Letters and digits only, so a name cannot hold the space or newline that separates fields and
// lines. An entry journaled under any other name is dropped when read back.
bool IsValueName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!base::IsAsciiAlpha(c) && !base::IsAsciiDigit(c)) return false;
  }
  return true;
}

std::optional<PolicyEntry> ParseEntry(std::string_view line) {
  const std::vector<std::string_view> f = base::Split(line, ' ');
  if (f.size() < 3) return std::nullopt;
  PolicyEntry e;
  if (f[0] != kMachine) {
    if (!IsSidText(f[0])) return std::nullopt;
    e.user = std::string(f[0]);
  }
  if (!IsValueName(f[1])) return std::nullopt;
  e.name = std::string(f[1]);
  if (f.size() == 3 && f[2] == "absent") return e;
  // A present value needs exactly four fields. One with no bytes is written with a trailing space,
  // so it reads back only if Split yields an empty last field.
  if (f.size() != 4) return std::nullopt;
  const auto type = base::ParseUnsigned<std::uint32_t>(f[2]);
  auto data = FromHex(f[3]);
  if (!type || !data) return std::nullopt;
  e.before = ValueState{true, *type, std::move(*data)};
  return e;
}

}  // namespace

bool IsSidText(std::string_view text) {
  if (text.size() < 3 || text.size() > 184 || !text.starts_with("S-")) return false;
  for (char c : text.substr(2)) {
    if (!base::IsAsciiDigit(c) && c != '-') return false;
  }
  // Refuses empty parts: "S-1-5-18" passes, "S-1-" and "S--1" do not.
  return text.back() != '-' && text.find("--") == std::string_view::npos;
}

// An empty record gives empty text, which ParseLockRecord reads as a lock in an unknown session,
// not as no lock.
std::string LockRecordText(const LockRecord& record) {
  std::string text;
  if (record.session) text.append(kLockedPrefix).append(std::to_string(*record.session)).append("\n");
  for (const PolicyEntry& e : record.journal) {
    text.append(kPolicyPrefix).append(e.user.empty() ? std::string(kMachine) : e.user).append(" ").append(e.name);
    if (e.before.present) {
      text.append(" ").append(std::to_string(e.before.type)).append(" ").append(Hex(e.before.data));
    } else {
      text.append(" absent");
    }
    text.append("\n");
  }
  return text;
}

std::string LockRecordText(std::uint32_t session) { return LockRecordText(LockRecord{session, {}}); }

LockRecord ParseLockRecord(const std::optional<std::string>& content) {
  LockRecord record;
  if (!content) return record;
  std::string_view text = *content;
  bool first = true;
  // The test of first lets an empty file through once, so that it is judged like any other
  // unreadable first line.
  while (!text.empty() || first) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      if (line.starts_with(kLockedPrefix)) {
        record.session = base::ParseUnsigned<std::uint32_t>(line.substr(kLockedPrefix.size())).value_or(kNoSession);
        continue;
      }
      // A first line that is a policy line is a journal without a lock: session stays unset and
      // the line is parsed below.
      if (!line.starts_with(kPolicyPrefix)) {
        record.session = kNoSession;  // no record at all
        break;
      }
    }
    if (!line.starts_with(kPolicyPrefix)) continue;
    if (auto entry = ParseEntry(line.substr(kPolicyPrefix.size()))) record.journal.push_back(std::move(*entry));
  }
  return record;
}

std::optional<std::uint32_t> LeftBehind(const std::optional<std::string>& content) {
  return ParseLockRecord(content).session;
}

}  // namespace exam
