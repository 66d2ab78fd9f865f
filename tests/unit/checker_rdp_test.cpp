// The remote session probe and its registry reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fake.h"

namespace checker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fake::Dword;
using fake::FakeSystem;
using fake::FakeValue;
using support::OutputCapture;
using fake::Qword;
using fake::Utf16;

// Works on a single value "V" under a single key "K". Both helpers overwrite it before reading, so
// many types and lengths can be tried in one test without one affecting the next.
class CheckerRegistryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    SetupProcess(sys);
    // The key must exist before the helpers run, because they unwrap the result of opening it
    // without a check.
    sys.keys["K"] = {};
  }
  // Takes type and raw bytes as the registry would hold them. The outer star unwraps the Result
  // and the inner one what it holds, so a key that cannot be opened must not be tested through
  // this helper.
  Result<std::uint64_t> Integer(FakeValue v) {
    sys.keys["K"]["V"] = v;
    return ReadRegistryInteger(sys, **sys.OpenLocalMachineKey("K"), "V");
  }
  Result<std::string> Text(FakeValue v) {
    sys.keys["K"]["V"] = v;
    return ReadRegistryText(sys, **sys.OpenLocalMachineKey("K"), "V");
  }
  FakeSystem sys;
};

// A DWORD is widened without a sign: 0xFFFFFFFF stays 4294967295.
TEST_F(CheckerRegistryRead, IntegerTypesAndLengths) {
  EXPECT_EQ(Integer({kRegDword, Dword(0xFFFFFFFF)}).value(), 0xFFFFFFFFull);
  EXPECT_EQ(Integer({kRegQword, Qword(0x100000001ull)}).value(), 0x100000001ull);
  struct Bad {
    FakeValue v;
    const char* text;
  };
  // The length must fit the type exactly, so a DWORD with eight bytes is refused rather than cut.
  // The last three rows fail on their type alone, even where four bytes would make a valid number.
  const Bad bad[] = {
      {{kRegDword, "\1\0\0"}, "DWORD value is not 4 bytes long"},
      {{kRegDword, Qword(1)}, "DWORD value is not 4 bytes long"},
      {{kRegQword, Dword(1)}, "QWORD value is not 8 bytes long"},
      {{kRegQword, Qword(1) + "x"}, "QWORD value is not 8 bytes long"},
      {{kRegDwordBigEndian, Dword(1)}, "unexpected key value type"},
      {{kRegSz, Utf16(u"1")}, "unexpected key value type"},
      {{3 /* REG_BINARY */, Dword(1)}, "unexpected key value type"},
  };
  for (const auto& b : bad) {
    auto r = Integer(b.v);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().text, b.text);
  }
  // Removes the value but keeps the key, so the open still succeeds and the error comes from the
  // query.
  sys.keys["K"].clear();
  auto missing = ReadRegistryInteger(sys, **sys.OpenLocalMachineKey("K"), "V");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "File not found.");
}

// Text becomes UTF-8 and ends at the first NUL. Utf16 adds a terminator, so the joined "a" and "b"
// hold a NUL between them and give "a". Environment variables in an expandable string are left as
// they are, and a value without any bytes is an empty text.
TEST_F(CheckerRegistryRead, TextTypesUpToFirstNul) {
  EXPECT_EQ(Text({kRegSz, Utf16(u"Windows 10 Pro")}).value(), "Windows 10 Pro");
  EXPECT_EQ(Text({kRegExpandSz, Utf16(u"%SystemRoot%")}).value(), "%SystemRoot%");
  EXPECT_EQ(Text({kRegSz, ""}).value(), "");
  EXPECT_EQ(Text({kRegSz, Utf16(u"a") + Utf16(u"b")}).value(), "a");
  EXPECT_EQ(Text({kRegSz, Utf16(u"\u00c4\u4e2d")}).value(), "\xC3\x84\xE4\xB8\xAD");
  auto r = Text({kRegDword, Dword(7)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unexpected key value type");
}

// The first query offers 64 bytes. 100 characters and the terminator need 101 * 2 = 202, so the
// second query offers exactly that.
TEST_F(CheckerRegistryRead, BufferGrowsToTheSizeTheSystemReports) {
  std::u16string longName(100, u'x');
  EXPECT_EQ(Text({kRegSz, Utf16(longName)}).value(), std::string(100, 'x'));
  ASSERT_EQ(sys.queries.size(), 2u);
  EXPECT_EQ(sys.queries[0].second, 64u);
  EXPECT_EQ(sys.queries[1].second, 202u);
  sys.queries.clear();
  // The integer read starts with 8 bytes, enough for a QWORD, so one query is all it takes.
  EXPECT_EQ(Integer({kRegQword, Qword(5)}).value(), 5u);
  ASSERT_EQ(sys.queries.size(), 1u);
  EXPECT_EQ(sys.queries[0].second, 8u);
  sys.queries.clear();
  // 17 characters and the terminator take 36 bytes, more than 8. The value is fetched again at
  // full size before its type is judged, hence two queries for a value that is refused anyway.
  auto r = Integer({kRegSz, Utf16(u"a long text value")});
  EXPECT_EQ(r.error().text, "unexpected key value type");
  EXPECT_EQ(sys.queries.size(), 2u);
}

class CheckerRdpProbe : public ::testing::Test {
 protected:
  // The starting state is a local session: GlassSessionId is 1 and equals the session of the fake.
  // Each test departs from it in one respect.
  void SetUp() override {
    SetupProcess(sys);
    sys.keys[fake::kTerminalServer]["GlassSessionId"] = {kRegDword, Dword(1)};
    sys.keys[fake::kCurrentVersion]["ProductName"] = {kRegSz, Utf16(u"Windows 10 Pro")};
  }
  FakeSystem sys;
  OutputCapture out;
};

TEST_F(CheckerRdpProbe, MarkerWinsEvenInARemoteSession) {
  sys.readableFiles.insert("C:\\users\\me\\Temp/rdp.zel");
  // Would mean a remote session by itself, so the false verdict can only come from the marker
  // file, which is looked for before the metric is asked.
  sys.metric = 1;
  Verdict v = isRDPConnected(sys);
  EXPECT_FALSE(v.value);
  EXPECT_FALSE(v.error);
  EXPECT_EQ(sys.Count("RemoteSessionMetric"), 0);
  EXPECT_THAT(out.Logs(), IsEmpty());
}

TEST_F(CheckerRdpProbe, MetricAloneDecidesWithoutTheRegistry) {
  sys.metric = 1;
  Verdict v = isRDPConnected(sys);
  EXPECT_TRUE(v.value);
  EXPECT_FALSE(v.error);
  // The strict list holds the set-up calls and one metric query; any registry access or session
  // query would break it.
  EXPECT_THAT(sys.calls,
              ElementsAre("ProcessAffinityMask", "EnableDebugPrivilege", "DeclareSystemLibraries", "RemoteSessionMetric"));
  EXPECT_THAT(out.Logs(), ElementsAre("win 7 vista rdp ban"));
}

// The verdict stays true along with the error, so a caller that looks only at the value treats the
// unknown state as remote. The probe also stops here and does not fall back on the registry.
TEST_F(CheckerRdpProbe, MetricThatCannotBeAskedIsAnErrorNotALocalSession) {
  sys.metric = Fail("cannot load User32.dll from the system directory: winapi error #126", 126);
  Verdict v = isRDPConnected(sys);
  EXPECT_TRUE(v.value);
  ASSERT_TRUE(v.error);
  EXPECT_EQ(v.error->text, "cannot load User32.dll from the system directory: winapi error #126");
  EXPECT_EQ(v.error->code, 126u);
  EXPECT_EQ(sys.Count("OpenKey " + std::string(fake::kTerminalServer)), 0);
  EXPECT_THAT(out.Logs(), ElementsAre("GetSystemMetrics cannot load User32.dll from the system directory: winapi error #126"));
}

// Every row of the probe's table, with its log lines; keys closed on every path.
TEST_F(CheckerRdpProbe, EveryPath) {
  struct Case {
    const char* name;
    // Changes a copy of the fixture's keys, so each row states only how it differs from a local
    // Windows 10 session.
    std::function<void(FakeSystem&)> script;
    bool remote;
    const char* error;  // nullptr: none
    std::vector<std::string> logs;
  };
  // When the glass session id cannot be read, the product name decides: a "7" anywhere or a
  // lower-case "vista" means local, so "Windows Server 2017" passes and "Windows Vista Business"
  // does not. When it can be read, it is compared in full width: 0x100000001 would equal session 1
  // if cut to 32 bits, but counts as remote.
  const Case cases[] = {
      {"terminal server key cannot be opened",
       [](FakeSystem& s) { s.openErrors[fake::kTerminalServer] = 5; },
       true, "winapi error #5", {"OpenKey winapi error #5"}},
      {"glass unreadable, current version cannot be opened",
       [](FakeSystem& s) {
         // Clearing the key removes its values but still lets it be opened, while erasing the next
         // one makes the open itself fail.
         s.keys[fake::kTerminalServer].clear();
         s.keys.erase(fake::kCurrentVersion);
       },
       true, "File not found.", {"product:  File not found."}},
      {"glass unreadable, product name is no text",
       [](FakeSystem& s) {
         s.keys[fake::kTerminalServer].clear();
         s.keys[fake::kCurrentVersion]["ProductName"] = {kRegDword, Dword(7)};
       },
       true, "unexpected key value type", {"product:  unexpected key value type"}},
      {"glass missing, Windows 7",
       [](FakeSystem& s) {
         s.keys[fake::kTerminalServer].clear();
         s.keys[fake::kCurrentVersion]["ProductName"] = {kRegSz, Utf16(u"Windows 7 Professional")};
       },
       false, nullptr, {}},
      {"glass missing, vista in lower case",
       [](FakeSystem& s) {
         s.keys[fake::kTerminalServer].clear();
         s.keys[fake::kCurrentVersion]["ProductName"] = {kRegSz, Utf16(u"windows vista")};
       },
       false, nullptr, {}},
      {"glass missing, a 7 in a year",
       [](FakeSystem& s) {
         s.keys[fake::kTerminalServer].clear();
         s.keys[fake::kCurrentVersion]["ProductName"] = {kRegSz, Utf16(u"Windows Server 2017")};
       },
       false, nullptr, {}},
      {"glass missing, Vista capitalised",
       [](FakeSystem& s) {
         s.keys[fake::kTerminalServer].clear();
         s.keys[fake::kCurrentVersion]["ProductName"] = {kRegSz, Utf16(u"Windows Vista Business")};
       },
       true, nullptr, {"wins sys type:  Windows Vista Business", "GetIntegerValue File not found."}},
      {"glass as text, Windows 10",
       [](FakeSystem& s) { s.keys[fake::kTerminalServer]["GlassSessionId"] = {kRegSz, Utf16(u"1")}; },
       true, nullptr, {"wins sys type:  Windows 10 Pro", "GetIntegerValue unexpected key value type"}},
      {"glass equals the session",
       [](FakeSystem&) {},
       false, nullptr, {}},
      {"glass as QWORD equals the session",
       [](FakeSystem& s) { s.keys[fake::kTerminalServer]["GlassSessionId"] = {kRegQword, Qword(1)}; },
       false, nullptr, {}},
      {"glass as QWORD with upper bits",
       [](FakeSystem& s) { s.keys[fake::kTerminalServer]["GlassSessionId"] = {kRegQword, Qword(0x100000001ull)}; },
       true, nullptr, {"they are a rdp"}},
      {"glass differs",
       [](FakeSystem& s) { s.session = 2u; },
       true, nullptr, {"they are a rdp"}},
      {"session id unavailable",
       [](FakeSystem& s) { s.session = Fail("Invalid parameter.", 87); },
       true, "Invalid parameter.", {"GetCurSessionId:  Invalid parameter."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system per row keeps the scripts from adding up and starts the count of open keys at
    // zero.
    FakeSystem fresh;
    fresh.keys = sys.keys;
    c.script(fresh);
    OutputCapture capture;
    Verdict v = isRDPConnected(fresh);
    EXPECT_EQ(v.value, c.remote);
    if (c.error) {
      // Must be an ASSERT, since the error is dereferenced on the next line.
      ASSERT_TRUE(v.error);
      EXPECT_EQ(v.error->text, c.error);
    } else {
      EXPECT_FALSE(v.error);
    }
    EXPECT_EQ(capture.Logs(), c.logs);
    // Checked for every row, so a key left open on an early error return is caught too.
    EXPECT_EQ(fresh.keysOpen, 0);
  }
}

}  // namespace
}  // namespace checker
