// The banned process scan: names, the map's two forms, the console and log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fake.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using fake::FakeSystem;
using support::OutputCapture;

TEST(CheckerScanRules, BannedNameSet) {
  using Set = std::set<std::string>;
  EXPECT_EQ(BannedNames(""), Set{});
  EXPECT_EQ(BannedNames("chat;game;"), Set{});
  EXPECT_EQ(BannedNames("CHAT =Chat client"), Set{"chat"});
  EXPECT_EQ(BannedNames("a=b=c"), Set{"a"});
  // An empty name is kept, and it matches a process whose image name is empty.
  EXPECT_EQ(BannedNames("=x"), Set{""});
  EXPECT_EQ(BannedNames(" Chat =1;chat=2;;x;\tGame\u00a0=3"), (Set{"chat", "game"}));
  // The extension is not removed here, though it is removed from process names. An entry
  // "chat.exe" therefore does not match Chat.exe, only something like chat.exe.exe.
  EXPECT_EQ(BannedNames("chat.exe=Chat"), Set{"chat.exe"});
  EXPECT_EQ(BannedNames("\xD0\xA7\xD0\x90\xD0\xA2=x"), Set{"\xD1\x87\xD0\xB0\xD1\x82"});  // Cyrillic lower-cased
}

// The normalised name is used for matching and loses one ".exe" in either case; the key is used
// for reporting, keeps its case and loses only a lower-case ".exe". Chat.exe and Chat.EXE thus
// match the same entry but are reported under two keys.
TEST(CheckerScanRules, NormalisedNameAndResultKey) {
  struct Case {
    const char* image;
    const char* normalised;
    const char* key;
  };
  const Case cases[] = {
      {"Chat.exe", "chat", "Chat"},
      {"Chat.EXE", "chat", "Chat.EXE"},
      {" Chat.exe ", "chat", "Chat"},
      {"chat.exe.exe", "chat.exe", "chat.exe"},
      {".exe", "", ""},
      {"exe", "exe", "exe"},
      {"Chat.exe\xC2\xA0", "chat", "Chat"},
      {"\xC3\x84pp.Exe", "\xC3\xA4pp", "\xC3\x84pp.Exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalisedName(c.image), c.normalised) << c.image;
    EXPECT_EQ(ResultKey(c.image), c.key) << c.image;
  }
}

// Without the first flag the text is empty. With it the backslash is always written, so an account
// without names prints as a lone backslash.
TEST(CheckerScanRules, UserText) {
  EXPECT_EQ(UserText({}), "");
  EXPECT_EQ(UserText({true, false, "", ""}), "\\");
  EXPECT_EQ(UserText({true, true, "HOST", "root"}), "HOST\\root");
}

// Both forms list the keys in sorted order whatever the order of insertion, and the pids of a key
// in the order they are held.
TEST(CheckerScanRules, MapForms) {
  EXPECT_EQ(PrintedMap({}), "map[]");
  EXPECT_EQ(JsonMap({}), "{}");
  FinalMap two{{"Game", {4321}}, {"Chat", {1234, 5678}}};
  EXPECT_EQ(PrintedMap(two), "map[Chat:[1234 5678] Game:[4321]]");
  EXPECT_EQ(JsonMap(two), R"({"Chat":[1234,5678],"Game":[4321]})");
  // Byte order of keys, negative ids, and the reply escapes in names.
  FinalMap odd{{"b", {-5}}, {"B", {1}}, {"a<\"&>", {2}}};
  // Upper case sorts before lower case, so "B" comes before "a". The printed form leaves special
  // characters alone; only the JSON form escapes them.
  EXPECT_EQ(PrintedMap(odd), "map[B:[1] a<\"&>:[2] b:[-5]]");
  EXPECT_EQ(JsonMap(odd), R"({"B":[1],"a\u003c\"\u0026\u003e":[2],"b":[-5]})");
}

class CheckerScan : public ::testing::Test {
 protected:
  void SetUp() override { SetupProcess(sys); }
  FakeSystem sys;
  OutputCapture out;
};

// The process would be a match, so an empty result shows that the marker ended the scan before the
// processes were listed.
TEST_F(CheckerScan, MarkerPathIsPrintedThenNothingIsListed) {
  sys.readableFiles.insert("C:\\users\\me\\Temp/banapp.zel");
  sys.AddProcess(10, "Chat.exe");
  ScanResult r = haveBannedAPP(sys, "chat=Chat");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(JsonMap(r.banned), "{}");
  EXPECT_THAT(out.Console(), ElementsAre("C:\\users\\me\\Temp/banapp.zel"));
  EXPECT_EQ(sys.Count("EnumProcessIds"), 0);
}

// Processes are visited by ascending signed pid: -7, 4, 12, 300, 900. That order gives both the
// console lines and the sorted pids under a key. 300 has no account and prints an empty user, 12
// has one without names and prints the lone backslash.
TEST_F(CheckerScan, FindsBannedProcessesGroupedByResultKey) {
  sys.AddProcess(900, "Chat.exe");
  sys.AddProcess(12, "Chat.EXE");
  sys.AddProcess(4, "explorer.exe");
  sys.AddProcess(300, "Chat.exe");
  sys.AddProcess(-7, " game.exe");
  sys.accounts[900] = {true, true, "HOST", "root"};
  sys.accounts[12] = {true, false, "", ""};
  // The last entry checks that a name listed with its extension adds nothing; Chat.exe is found
  // through the first one.
  ScanResult r = haveBannedAPP(sys, "CHAT =Chat client;game=x;chat.exe=never");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(JsonMap(r.banned), R"({"Chat":[300,900],"Chat.EXE":[12],"game":[-7]})");
  EXPECT_THAT(out.Console(), ElementsAre("C:\\users\\me\\Temp/banapp.zel", "ZZZZZZZZZZZZZZZZZZ:  game.exe ZZZZ ",
                                         "ZZZZZZZZZZZZZZZZZZ: Chat.EXE ZZZZ \\",
                                         "ZZZZZZZZZZZZZZZZZZ: Chat.exe ZZZZ ",
                                         "ZZZZZZZZZZZZZZZZZZ: Chat.exe ZZZZ HOST\\root",
                                         "finalMapfinalMapfinalMap: map[Chat:[300 900] Chat.EXE:[12] game:[-7]]"));
  EXPECT_THAT(out.Logs(), ::testing::IsEmpty());
}

TEST_F(CheckerScan, NothingBannedStillListsEverything) {
  sys.AddProcess(1, "Chat.exe");
  sys.AddProcess(2, "");
  // The first two lists yield no names at all, the third yields the empty name.
  for (const char* apps : {"", "no equals here", "=x"}) {
    OutputCapture capture;
    ScanResult r = haveBannedAPP(sys, apps);
    if (std::string(apps) == "=x") {  // the empty name matches the process with an empty name
      EXPECT_TRUE(r.found);
      EXPECT_EQ(JsonMap(r.banned), R"({"":[2]})");
      continue;
    }
    EXPECT_FALSE(r.found) << apps;
    EXPECT_EQ(JsonMap(r.banned), "{}");
    EXPECT_EQ(capture.Console().back(), "finalMapfinalMapfinalMap: map[]");
  }
  EXPECT_EQ(sys.snapshots, 3);  // one snapshot per scan, not one per process
}

TEST_F(CheckerScan, ProcessMissingFromTheSnapshotIsSkippedWithALogLine) {
  sys.AddProcess(5, "Chat.exe");
  // Puts the id into the listing only, so the snapshot knows nothing about it.
  sys.pids.push_back(7);  // ended between the listing and the snapshot
  ScanResult r = haveBannedAPP(sys, "chat=1");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(JsonMap(r.banned), R"({"Chat":[5]})");
  EXPECT_THAT(out.Logs(), ElementsAre("kill error:  no process with id 7 in the process snapshot"));
}

// A failed snapshot does not end the scan: each of the three ids is skipped with its own log line,
// and the result is an empty map without a finding.
TEST_F(CheckerScan, FailedSnapshotSkipsEveryProcess) {
  sys.pids = {3, 1, 2};
  sys.snapshot = Fail("Access denied.", 5);
  ScanResult r = haveBannedAPP(sys, "chat=1");
  EXPECT_FALSE(r.found);
  EXPECT_THAT(out.Logs(), ElementsAre("kill error:  Access denied.", "kill error:  Access denied.",
                                      "kill error:  Access denied."));
  EXPECT_EQ(out.Console().back(), "finalMapfinalMapfinalMap: map[]");
}

// Found is true while the map is empty, so a caller must read listError to tell a failed listing
// from a real match.
TEST_F(CheckerScan, FailedListingIsAFinding) {
  sys.enumError = Error{"Access denied.", 5};
  ScanResult r = haveBannedAPP(sys, "chat=1");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.listError, "list process error:Access denied.");
  EXPECT_TRUE(r.banned.empty());
  EXPECT_EQ(sys.Count("ProcessSnapshot"), 0);
}

// 2501 ids fill buffers of 1024 and 2048, and 4096 is the first with room to spare. The ids are
// added in descending order to prove the sorting, and -8 comes first only if they are compared as
// signed numbers.
TEST_F(CheckerScan, ListingGrowsUntilEveryIdFitsAndSortsSigned) {
  for (int i = 0; i < 2500; ++i) sys.pids.push_back(4 * (2500 - i));
  sys.pids.push_back(-8);
  auto list = listProcess(sys);
  ASSERT_TRUE(list);
  EXPECT_THAT(sys.enumCapacities, ElementsAre(1024u, 2048u, 4096u));
  ASSERT_EQ(list->ids.size(), 2501u);
  EXPECT_EQ(list->ids.front(), -8);
  EXPECT_TRUE(std::is_sorted(list->ids.begin(), list->ids.end()));
  EXPECT_THAT(sys.calls, ::testing::Contains("ProcessSnapshot"));
}

// A full buffer does not tell whether more ids were left out, so 1024 ids in 1024 places must lead
// to another try with 2048.
TEST_F(CheckerScan, ExactlyFullBufferIsTriedAgainLarger) {
  for (int i = 1; i <= 1024; ++i) sys.pids.push_back(i);
  auto list = listProcess(sys);
  ASSERT_TRUE(list);
  EXPECT_THAT(sys.enumCapacities, ElementsAre(1024u, 2048u));
  EXPECT_EQ(list->ids.size(), 1024u);
}

// A renamed executable: its image name is not on the list, its version
// resource's OriginalFilename is. Found only when the scan has the cache
// (the build setting), under the original name's key, both names printed.
TEST_F(CheckerScan, RenamedProcessIsFoundByItsOriginalFilename) {
  sys.AddProcess(20, "notes.exe");   // Chat.exe renamed
  sys.AddProcess(21, "paint.exe");   // an original name not on the list
  sys.AddProcess(22, "tool.exe");    // no version resource
  sys.AddProcess(23, "svc.exe");     // cannot be opened
  sys.AddProcess(24, "Chat.exe");    // found by its image name, no file read
  sys.AddProcess(25, "other.exe");   // "GAME.EXE": same lower-casing and ".exe" rules
  sys.AddProcess(26, "broken.exe");  // its version resource cannot be read
  // 23 has no entry, which makes it the process that cannot be opened.
  sys.images = {{20, ImageFile{"C:\\apps\\notes.exe", 7}}, {21, ImageFile{"C:\\apps\\paint.exe", 7}},
                {22, ImageFile{"C:\\apps\\tool.exe", 7}},   {24, ImageFile{"C:\\apps\\Chat.exe", 7}},
                {25, ImageFile{"C:\\apps\\other.exe", 7}}, {26, ImageFile{"C:\\apps\\broken.exe", 7}}};
  // tool.exe has no entry, which stands for a file without a version resource. That is different
  // from broken.exe, whose read fails.
  sys.originalNames = {{"C:\\apps\\notes.exe", "Chat.exe"},
                       {"C:\\apps\\paint.exe", "mspaint.exe"},
                       {"C:\\apps\\other.exe", " GAME.EXE"},
                       {"C:\\apps\\broken.exe", Fail("Access denied.", 5)}};
  sys.accounts[20] = {true, true, "HOST", "root"};
  const std::string apps = "chat=Chat;game=Game";

  // Called without a cache, which turns the lookup by original name off: no image path is asked
  // for and no file is read.
  ScanResult off = haveBannedAPP(sys, apps);
  EXPECT_EQ(JsonMap(off.banned), R"({"Chat":[24]})") << "without the cache, image names only";
  EXPECT_EQ(sys.Count("ProcessImageFile"), 0);
  EXPECT_TRUE(sys.versionReads.empty());

  OriginalNameCache cache;
  OutputCapture on;
  ScanResult r = haveBannedAPP(sys, apps, base::Markers::Honoured, &cache);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(JsonMap(r.banned), R"({"Chat":[20,24],"GAME.EXE":[25]})");
  EXPECT_THAT(on.Console(), ElementsAre("C:\\users\\me\\Temp/banapp.zel",
                                        "ZZZZZZZZZZZZZZZZZZ: notes.exe ZZZZ HOST\\root OriginalFilename: Chat.exe",
                                        "ZZZZZZZZZZZZZZZZZZ: Chat.exe ZZZZ ",
                                        "ZZZZZZZZZZZZZZZZZZ: other.exe ZZZZ  OriginalFilename:  GAME.EXE",
                                        "finalMapfinalMapfinalMap: map[Chat:[20 24] GAME.EXE:[25]]"));
  EXPECT_THAT(on.Logs(), ::testing::IsEmpty());
  // The six are 20, 21, 22, 23, 25 and 26; 24 already matched by its image name.
  EXPECT_EQ(sys.Count("ProcessImageFile"), 6) << "every process whose image name is not on the list";
  // One less than above, because 23 gave no path to read from.
  EXPECT_EQ(sys.versionReads.size(), 5u) << "not for the one found by its image name";
}

// Each executable's version resource is read once per path and write time:
// a second scan reads nothing, a file replaced at the same path (a new
// write time) is read again, and a failed read is tried again next time.
TEST_F(CheckerScan, VersionResourcesAreReadOncePerPathAndWriteTime) {
  // All ten share one path and write time, so they must share one cache entry.
  for (int pid = 30; pid < 40; ++pid) {
    sys.AddProcess(pid, "copy.exe");  // ten copies of one executable
    sys.images.emplace(pid, ImageFile{"C:\\apps\\copy.exe", 1});
  }
  sys.AddProcess(40, "flaky.exe");
  sys.images.emplace(40, ImageFile{"C:\\apps\\flaky.exe", 1});
  sys.originalNames = {{"C:\\apps\\copy.exe", "tool.exe"}, {"C:\\apps\\flaky.exe", Fail("Sharing violation.", 32)}};
  OriginalNameCache cache;
  const std::string apps = "chat=x";
  using Reads = std::vector<std::string>;

  // Eleven processes cause two reads, one per path. The failed one is not stored, which is why the
  // second scan reads it again.
  EXPECT_FALSE(haveBannedAPP(sys, apps, base::Markers::Honoured, &cache).found);
  EXPECT_EQ(sys.versionReads, (Reads{"C:\\apps\\copy.exe", "C:\\apps\\flaky.exe"}));
  sys.versionReads.clear();
  EXPECT_FALSE(haveBannedAPP(sys, apps, base::Markers::Honoured, &cache).found);
  EXPECT_EQ(sys.versionReads, Reads{"C:\\apps\\flaky.exe"}) << "only the failed read again";

  // Chat.exe copied over copy.exe: a new write time, read anew, and now found.
  sys.versionReads.clear();
  sys.originalNames["C:\\apps\\copy.exe"] = "Chat.exe";
  // The write time goes from 1 to 2. With the old one the cache would still answer "tool.exe" and
  // the new program would be missed.
  for (int pid = 30; pid < 40; ++pid) sys.images[pid] = ImageFile{"C:\\apps\\copy.exe", 2};
  ScanResult r = haveBannedAPP(sys, apps, base::Markers::Honoured, &cache);
  EXPECT_EQ(JsonMap(r.banned), R"({"Chat":[30,31,32,33,34,35,36,37,38,39]})");
  EXPECT_EQ(sys.versionReads, (Reads{"C:\\apps\\copy.exe", "C:\\apps\\flaky.exe"}));
}

// When an insert exceeds the limit the cache is emptied instead of dropping its oldest entry,
// which bounds its size at the price of reading files again.
TEST_F(CheckerScan, OriginalNameCacheStartsAgainWhenFull) {
  OriginalNameCache cache;
  // Runs once more than kMaxEntries, so the last lookup is the one that overflows. The files have
  // no original name, and the lookup still succeeds, so that answer is stored as well.
  for (std::size_t i = 0; i <= OriginalNameCache::kMaxEntries; ++i)
    ASSERT_TRUE(cache.Lookup(sys, ImageFile{"C:\\f" + std::to_string(i), 1}));
  sys.versionReads.clear();
  ASSERT_TRUE(cache.Lookup(sys, ImageFile{"C:\\f" + std::to_string(OriginalNameCache::kMaxEntries), 1}));
  EXPECT_TRUE(sys.versionReads.empty()) << "the newest entry is kept";
  // The first file was dropped with the rest, so it has to be read again.
  ASSERT_TRUE(cache.Lookup(sys, ImageFile{"C:\\f0", 1}));
  EXPECT_EQ(sys.versionReads.size(), 1u) << "the older ones are gone";
}

}  // namespace
}  // namespace checker
