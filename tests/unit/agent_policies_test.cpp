// The journal of the lock's policies on a registry in memory: recorded before
// written, put back exactly, whoever changed them meanwhile, once the hive is there.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/policies.h"
#include "agent_fake.h"
#include "support/output_capture.h"

namespace agent {
namespace {

using agenttest::Dword;
const std::string kUser = "S-1-5-21-1-2-3-1001";
const std::string kMachine;

class PolicyJournalTest : public ::testing::Test {
 protected:
  // What the journal says each time it is saved, so a test sees that the
  // state before was recorded before the value changed.
  bool Save() {
    if (!saveWorks) return false;
    saved.push_back(exam::LockRecordText(exam::LockRecord{1u, journal}));
    return true;
  }
  bool Logged(std::string_view start) {
    auto logs = out.Logs();
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(start); });
  }

  support::OutputCapture out;
  agenttest::FakePolicyRegistry registry;
  std::vector<exam::PolicyEntry> journal;
  std::vector<std::string> saved;
  bool saveWorks = true;
  PolicyJournal policies{registry, journal, [this] { return Save(); }};
};

TEST_F(PolicyJournalTest, SetsEveryPolicyAndPutsBackExactlyWhatWasThere) {
  registry.Put(kUser, "DisableTaskMgr", Dword(0));  // the site's own setting
  const exam::ValueState text{true, 1, std::string("x\0", 2)};
  registry.Put(kMachine, "HideFastUserSwitching", text);  // not even a number
  policies.Apply(1);
  for (const Policy& p : kPolicies) EXPECT_EQ(registry.Value(p.user ? kUser : kMachine, p.name), PolicyOn()) << p.name;
  ASSERT_EQ(journal.size(), 5u);
  // Each entry was saved before its value was written: the first save holds the first state.
  EXPECT_EQ(saved.front(), "locked session=1\npolicy " + kUser + " DisableTaskMgr 4 00000000\n");
  EXPECT_TRUE(Logged("exam policy set: DisableTaskMgr for user " + kUser + " (before the exam: REG_DWORD 0)"));

  EXPECT_TRUE(policies.Restore());
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(registry.Value(kUser, "DisableTaskMgr"), Dword(0));
  EXPECT_EQ(registry.Value(kMachine, "HideFastUserSwitching"), text);
  EXPECT_FALSE(registry.Value(kUser, "NoLogoff").present);  // absent before: removed
  EXPECT_TRUE(Logged("exam policy restored: NoLogoff for user " + kUser + " to absent"));
  EXPECT_FALSE(Logged(kPolicyChangedLine));

  const int writes = registry.writes;
  EXPECT_TRUE(policies.Restore());  // twice: nothing more
  EXPECT_EQ(registry.writes, writes);
}

TEST_F(PolicyJournalTest, AChangeBySomeoneElseIsLoggedAndTheStateBeforeWins) {
  policies.Apply(1);
  registry.Put(kUser, "DisableTaskMgr", Dword(0));       // an administrator's tool during the exam
  registry.Put(kMachine, "HideFastUserSwitching", {});   // deleted
  EXPECT_TRUE(policies.Restore());
  EXPECT_FALSE(registry.Value(kUser, "DisableTaskMgr").present);
  EXPECT_TRUE(Logged("exam policy changed during the exam: DisableTaskMgr for user " + kUser + " is REG_DWORD 0"));
  // A value already as before the exam is no change of ours to report.
  EXPECT_FALSE(Logged("exam policy changed during the exam: HideFastUserSwitching"));
  EXPECT_FALSE(registry.Value(kMachine, "HideFastUserSwitching").present);
}

TEST_F(PolicyJournalTest, AHiveNotLoadedWaitsAndIsRestoredOnceItIs) {
  policies.Apply(1);
  registry.unloaded.insert(kUser);  // the candidate signed out; the machine restarted
  EXPECT_FALSE(policies.Restore());
  EXPECT_FALSE(policies.Restore());
  ASSERT_EQ(journal.size(), 4u);  // the machine's value is back; the user's four wait
  EXPECT_FALSE(registry.Value(kMachine, "HideFastUserSwitching").present);
  auto logs = out.Logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.starts_with("exam policy not restored yet: DisableTaskMgr"); }),
            1);  // told once, not at every try
  EXPECT_EQ(saved.back(), exam::LockRecordText(exam::LockRecord{1u, journal}));

  registry.unloaded.clear();  // signed in again
  EXPECT_TRUE(policies.Restore());
  for (const Policy& p : kPolicies) EXPECT_FALSE(registry.Value(p.user ? kUser : kMachine, p.name).present) << p.name;
}

TEST_F(PolicyJournalTest, NothingIsWrittenThatTheJournalDoesNotHold) {
  saveWorks = false;  // the lock record cannot be written
  policies.Apply(1);
  EXPECT_EQ(registry.writes, 0);
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(Logged("exam policy not set: DisableTaskMgr for user " + kUser + ": the lock record could not be written"));

  saveWorks = true;
  registry.unreadable = true;  // the state before cannot be read: not recorded, not set
  policies.Apply(1);
  EXPECT_EQ(registry.writes, 0);
  EXPECT_TRUE(journal.empty());

  registry.unreadable = false;
  registry.users.clear();  // nobody in the session: the machine's policy alone
  policies.Apply(1);
  EXPECT_EQ(journal.size(), 1u);
  EXPECT_TRUE(Logged("exam policy not set: DisableTaskMgr for session 1 no user found in the session"));
}

TEST_F(PolicyJournalTest, TheSitesChoiceLeavesAPolicyUntouchedAndAnEarlierStateStays) {
  registry.off.insert("LockDisableTaskMgr");
  registry.Put(kUser, "DisableTaskMgr", Dword(0));
  policies.Apply(1);
  EXPECT_EQ(registry.Value(kUser, "DisableTaskMgr"), Dword(0));
  EXPECT_TRUE(Logged("exam policy left alone by the site's choice: DisableTaskMgr"));
  EXPECT_EQ(journal.size(), 4u);

  // A lock that begins while an earlier one's entry still waits keeps the
  // earlier state: the lock's own value is never what gets restored.
  registry.failWrites = true;
  EXPECT_FALSE(policies.Restore());
  registry.failWrites = false;
  policies.Apply(1);
  EXPECT_EQ(journal.size(), 4u);
  EXPECT_TRUE(policies.Restore());
  EXPECT_FALSE(registry.Value(kUser, "NoLogoff").present);
}

TEST_F(PolicyJournalTest, AnEntryForNoPolicyOfOursIsDroppedUnwritten) {
  journal.push_back({kUser, "Shell", {}});                   // not a value the lock sets
  journal.push_back({kMachine, "DisableTaskMgr", {}});       // a user's policy named for the machine
  EXPECT_TRUE(policies.Restore());
  EXPECT_EQ(registry.writes, 0);
}

}  // namespace
}  // namespace agent
