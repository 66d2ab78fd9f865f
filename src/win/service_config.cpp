// The service's access rules and recovery actions, set through the Service
// Control Manager at every start.
#include "win/service_config.h"

#include <windows.h>

#include "win/access_rules.h"
#include "win/service.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

// Opens the service through the Service Control Manager and makes its settings one by one. Without
// a handle it returns at once; a setting that fails is noted and the next is still tried.
std::vector<checker::Error> ConfigureService() {
  std::vector<checker::Error> failed;
  // Reads the last error before building any text, so it must run right after the failed call.
  auto fail = [&](const char* what) {
    const DWORD code = ::GetLastError();
    failed.push_back({std::string(what) + ": " + winbase::ErrorText(code), code});
  };
  winbase::unique_sc_handle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    fail("OpenSCManagerW");
    return failed;
  }
  winbase::unique_sc_handle service(
      ::OpenServiceW(manager.get(), kServiceName, SERVICE_CHANGE_CONFIG | READ_CONTROL | WRITE_DAC));
  if (!service) {
    fail("OpenServiceW");
    return failed;
  }
  // ApplyServiceRules brings its own error, so fail and the last error are not used here.
  if (auto rules = ApplyServiceRules(service.get()); !rules) failed.push_back(rules.error());
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  // In seconds, 86400 for a day, while the delays in actions are milliseconds.
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
    fail("ChangeServiceConfig2W(failure actions)");
  SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors))
    fail("ChangeServiceConfig2W(failure actions flag)");
  return failed;
}

}  // namespace win
