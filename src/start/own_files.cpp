/*
 * Rules worked out from given facts alone, without asking the system. The judging functions return
 * the first Refusal that applies, so the order of their tests decides which reason is reported.
 * RefusalText words that reason from the same facts, and RefusedName builds the name a refused
 * object is moved to.
 */
#include "start/own_files.h"

#include <cstdio>

namespace start {

bool TrustedOwner(std::string_view ownerSid, std::string_view selfSid) {
  // Tested first because selfSid may be empty too: two empty texts would compare equal below and
  // accept an unread owner.
  if (ownerSid.empty()) return false;
  return ownerSid == "S-1-5-18" || ownerSid == "S-1-5-32-544" || ownerSid == selfSid;
}

bool HeldAsItself(bool pathIsReparsePoint, bool handleIsReparsePoint) {
  return !pathIsReparsePoint || handleIsReparsePoint;
}

Refusal JudgeFolder(const ObjectFacts& facts, std::string_view selfSid) {
  // A reparse point first: whatever it reports beside is the link's, not the folder's.
  if (facts.reparsePoint) return Refusal::ReparsePoint;
  if (!facts.directory) return Refusal::NotFolder;
  if (!TrustedOwner(facts.ownerSid, selfSid)) return Refusal::ForeignOwner;
  return Refusal::None;
}

Refusal JudgeFile(const ObjectFacts& facts) {
  if (facts.reparsePoint) return Refusal::ReparsePoint;
  if (facts.directory) return Refusal::Directory;
  if (facts.links != 1) return Refusal::HardLinks;
  return Refusal::None;
}

std::string RefusalText(Refusal refusal, const ObjectFacts& facts) {
  switch (refusal) {
    case Refusal::None: return "is fine";
    case Refusal::ReparsePoint: return "is a reparse point (a junction or a link)";
    case Refusal::NotFolder: return "is no folder";
    case Refusal::ForeignOwner:
      return facts.ownerSid.empty() ? "has an owner that cannot be read" : "is owned by " + facts.ownerSid;
    case Refusal::Directory: return "is a folder";
    case Refusal::HardLinks: return "has " + std::to_string(facts.links) + " names (hard links)";
  }
  return "is refused";
}

std::wstring RefusedName(std::wstring_view path, int year, int month, int day, int hour, int minute, int second) {
  wchar_t stamp[40];
  // Zero-padded and without colons, which a Windows file name cannot hold: 5 March 2031, 07:08:09
  // gives .refused-20310305-070809, 24 characters of the 40.
  std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L".refused-%04d%02d%02d-%02d%02d%02d", year, month, day, hour,
                minute, second);
  return std::wstring(path) + stamp;
}

}  // namespace start
