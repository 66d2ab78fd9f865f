// The service's own folder and files: what is judged its own, from the facts
// of the object itself.
#include <gtest/gtest.h>

#include <string>

#include "start/own_files.h"

namespace {

using start::ObjectFacts;
using start::Refusal;

// Checks how a folder or file is judged from facts already gathered about it, so no real file or
// account is needed. JudgeFolder weighs the kind of object and its owner, JudgeFile the kind and
// the number of names, and each answers with a Refusal that RefusalText turns into words. These
// three owner identifiers stand for the accounts that the folder tests compare.
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdmins = "S-1-5-32-544";
constexpr const char* kUser = "S-1-5-21-1111-2222-3333-1001";

// Builds the facts for a folder; the number of names keeps its default, as only the file tests
// depend on it.
ObjectFacts Folder(std::string owner, bool reparse = false) {
  ObjectFacts f;
  f.directory = true;
  f.reparsePoint = reparse;
  f.ownerSid = std::move(owner);
  return f;
}

TEST(OwnFolder, JudgedByItsOwnerAndWhatItIs) {
  struct Case {
    const char* name;
    ObjectFacts facts;
    const char* self;
    Refusal want;
  } const cases[] = {
      {"made by the service (SYSTEM)", Folder(kSystem), kSystem, Refusal::None},
      {"owned by the Administrators", Folder(kAdmins), kSystem, Refusal::None},
      {"made by a standard user before the first start", Folder(kUser), kSystem, Refusal::ForeignOwner},
      {"owner unreadable", Folder(""), kSystem, Refusal::ForeignOwner},
      {"owner unreadable, own account unknown", Folder(""), "", Refusal::ForeignOwner},
      {"the program's own account (not the service)", Folder(kUser), kUser, Refusal::None},
      // A junction made by the user: refused as a link, whoever it names as owner.
      {"junction owned by SYSTEM", Folder(kSystem, true), kSystem, Refusal::ReparsePoint},
      {"junction owned by the user", Folder(kUser, true), kSystem, Refusal::ReparsePoint},
      {"a file at the folder's name", ObjectFacts{false, false, 1, kSystem}, kSystem, Refusal::NotFolder},
  };
  // The link check comes before the owner check: a junction owned by the user is refused as
  // ReparsePoint, not as ForeignOwner. An unreadable owner is refused even when the program's own
  // account is unknown too, although both are then empty strings.
  for (const Case& c : cases) EXPECT_EQ(start::JudgeFolder(c.facts, c.self), c.want) << c.name;
}

TEST(OwnFolder, OwnerSidsAreComparedWhole) {
  EXPECT_TRUE(start::TrustedOwner("S-1-5-18", ""));
  EXPECT_TRUE(start::TrustedOwner("S-1-5-32-544", "S-1-5-18"));
  EXPECT_FALSE(start::TrustedOwner("S-1-5-32-545", "S-1-5-18")) << "Users";
  // A match by prefix would accept this one, and the next if the comparison ran the other way
  // round.
  EXPECT_FALSE(start::TrustedOwner("S-1-5-18-1", "S-1-5-18"));
  EXPECT_FALSE(start::TrustedOwner("S-1-5-1", "S-1-5-18"));
  EXPECT_FALSE(start::TrustedOwner("", "")) << "an unknown owner is not the unknown self";
}

TEST(OwnFile, OnlyAPlainFileWithOneNameIsWritten) {
  struct Case {
    const char* name;
    ObjectFacts facts;
    Refusal want;
  } const cases[] = {
      {"plain file", {false, false, 1, ""}, Refusal::None},
      {"symbolic link or mount point", {false, true, 1, ""}, Refusal::ReparsePoint},
      {"linked folder", {true, true, 1, ""}, Refusal::ReparsePoint},
      {"hard link to a file elsewhere", {false, false, 2, ""}, Refusal::HardLinks},
      {"a folder at the file's name", {true, false, 1, ""}, Refusal::Directory},
      {"no names reported", {false, false, 0, ""}, Refusal::HardLinks},
  };
  // The number of names must be exactly 1, so a count of 0 is refused like a count of 2. The owner
  // is empty in all rows and does not affect the verdict. For a linked folder, being a link is
  // reported ahead of being a folder.
  for (const Case& c : cases) EXPECT_EQ(start::JudgeFile(c.facts), c.want) << c.name;
}

TEST(OwnFiles, RefusalsSaySoAndWhere) {
  EXPECT_EQ(start::RefusalText(Refusal::ForeignOwner, Folder(kUser)), std::string("is owned by ") + kUser);
  EXPECT_EQ(start::RefusalText(Refusal::ForeignOwner, Folder("")), "has an owner that cannot be read");
  EXPECT_EQ(start::RefusalText(Refusal::HardLinks, ObjectFacts{false, false, 3, ""}), "has 3 names (hard links)");
  // The date and time are padded to fixed widths: 2025, 3, 7 and 9, 5, 1 become 20250307-090501.
  EXPECT_EQ(start::RefusedName(L"C:\\ProgramData\\Pellomar", 2025, 3, 7, 9, 5, 1),
            L"C:\\ProgramData\\Pellomar.refused-20250307-090501");
}

}  // namespace

namespace {

TEST(OwnFiles, ALinkIsMovedOnlyWhenHeldAsItself) {
  EXPECT_TRUE(start::HeldAsItself(false, false)) << "no link";
  EXPECT_TRUE(start::HeldAsItself(true, true)) << "the link opened as itself (Windows)";
  // The only refused combination: the path is a link but the opened object is not, so moving it
  // would move what the link points to.
  EXPECT_FALSE(start::HeldAsItself(true, false)) << "the link followed despite the flag (Wine)";
  EXPECT_TRUE(start::HeldAsItself(false, true)) << "a reparse point the path lookup did not report";
}

}  // namespace
