// The access rules of the service's folder and of the service, as the check
// of a descriptor read back from the system judges them.
#include <gtest/gtest.h>

#include <string>

#include "agent/access_rules.h"

namespace {

std::string Narrow(std::wstring_view w) { return std::string(w.begin(), w.end()); }

TEST(AccessRules, TheServicesOwnRulesPassTheirCheck) {
  EXPECT_TRUE(agent::ChangeRightsOfOthers(Narrow(agent::kFolderSddl), agent::Object::Folder).empty());
  EXPECT_TRUE(agent::ChangeRightsOfOthers(Narrow(agent::kServiceSddl), agent::Object::Service).empty());
}

TEST(AccessRules, FolderRulesThatLetOthersChangeItAreNamed) {
  struct Case {
    const char* sddl;
    std::vector<std::string> want;
  } const cases[] = {
      // Read back with owner and group before the DACL, and a SACL after it.
      {"O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)S:(AU;SA;FA;;;WD)", {}},
      // What Users held before (read and list) changes nothing.
      {"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", {}},
      // What %ProgramData% gives Users for their own folders.
      {"D:(A;OICI;FA;;;SY)(A;CI;0x100116;;;BU)", {"BU:0x100116"}},
      {"D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;WD;;;AU)", {"S-1-5-21-1-2-3-1001:FA", "AU:WD"}},
      {"D:(D;;FA;;;BU)", {}},
      {"O:BA", {"unreadable descriptor"}},
      {"D:(A;;ZZ;;;BU)", {"unreadable descriptor"}},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::ChangeRightsOfOthers(c.sddl, agent::Object::Folder), c.want) << c.sddl;
}

TEST(AccessRules, ServiceRulesInHexadecimalAndLetters) {
  struct Case {
    const char* sddl;
    std::vector<std::string> want;
  } const cases[] = {
      // Query, list, interrogate and read control (0x2008D): nothing that changes the service.
      {"D:(A;;0x2008d;;;IU)(A;;0X2008D;;;SU)", {}},
      // 0xA0: 0x20 starts the service, in either case of the digits.
      {"D:(A;;0xa0;;;BU)(A;;0XA0;;;WD)", {"BU:0xa0", "WD:0XA0"}},
      {"D:(A;;RPWP;;;AU)", {"AU:RPWP"}},
      // An inherit-only entry does not apply to the service itself.
      {"D:(A;IO;GA;;;BU)", {}},
      {"D:(A;;0x;;;BU)", {"unreadable descriptor"}},
      {"D:(A;;0x1g;;;BU)", {"unreadable descriptor"}},
      {"D:(A;;0x123456789;;;BU)", {"unreadable descriptor"}},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::ChangeRightsOfOthers(c.sddl, agent::Object::Service), c.want) << c.sddl;
}

}  // namespace
