// WMI over COM: the Name of every Win32_VideoController row.
#include <windows.h>

#include <wbemidl.h>

#include "win/checker_adapters.h"
#include "win/library_loader.h"
#include "winbase/error.h"
#include "winbase/handles.h"
#include "winbase/text.h"

namespace win {

namespace {

// The cast keeps the bits of the HRESULT: 0x80070005 stays 0x80070005 in both the text and the
// code.
std::unexpected<checker::Error> HresultFailure(const char* step, HRESULT hr) {
  return checker::Fail(std::string(step) + ": " + winbase::ErrorText(static_cast<DWORD>(hr)), static_cast<DWORD>(hr));
}

// The locator comes from the system's own wbemprox.dll, loaded by its full
// path and asked through its class factory: never through the class's
// registration, which a user's HKCU\Software\Classes could point at a
// library of their own.
checker::Result<void> CreateLocator(winbase::ComPtr<IWbemLocator>& locator) {
  // Static, so the library is looked up once and its object outlives the COM objects made from it.
  static base::SystemLibrary wbemprox(SystemLibraryLoader(), "wbem\\wbemprox.dll");
  static base::SystemProc getClassObject(wbemprox, "DllGetClassObject");
  auto dllGetClassObject = getClassObject.As<HRESULT WINAPI(REFCLSID, REFIID, void**)>();
  if (!dllGetClassObject)
    return checker::Fail(LoadFailureText(dllGetClassObject.error()), dllGetClassObject.error().code);
  winbase::ComPtr<IClassFactory> factory;
  HRESULT hr = (*dllGetClassObject)(CLSID_WbemLocator, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return HresultFailure("DllGetClassObject(WbemLocator)", hr);
  // The locator holds its own reference, so the factory can be released on return.
  hr = factory->CreateInstance(nullptr, IID_IWbemLocator, locator.put_void());
  if (FAILED(hr)) return HresultFailure("IClassFactory::CreateInstance(WbemLocator)", hr);
  return {};
}

// COM must already be set up on this thread. The work is a function of its own so that its COM
// pointers are gone before the caller's ComScope ends.
checker::Result<std::vector<checker::WmiName>> QueryVideoControllers() {
  winbase::ComPtr<IWbemLocator> locator;
  if (auto created = CreateLocator(locator); !created) return std::unexpected(std::move(created.error()));
  winbase::ComPtr<IWbemServices> services;
  winbase::unique_bstr ns = winbase::MakeBstr(L"ROOT\\CIMV2");
  HRESULT hr = locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
  if (FAILED(hr)) return HresultFailure("ConnectServer", hr);
  // This must follow ConnectServer and precede the query: it sets the security of calls through
  // this proxy, and impersonation lets WMI act as the caller.
  hr = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return HresultFailure("CoSetProxyBlanket", hr);

  winbase::ComPtr<IEnumWbemClassObject> rows;
  winbase::unique_bstr wql = winbase::MakeBstr(L"WQL");
  winbase::unique_bstr query = winbase::MakeBstr(L"Select * from Win32_VideoController");
  // The call returns before the rows are ready, so a failure of the query itself may first show in
  // Next.
  hr = services->ExecQuery(wql.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           rows.put());
  if (FAILED(hr)) return HresultFailure("ExecQuery", hr);

  std::vector<checker::WmiName> names;
  for (;;) {
    winbase::ComPtr<IWbemClassObject> row;
    ULONG got = 0;
    hr = rows->Next(WBEM_INFINITE, 1, row.put(), &got);
    if (FAILED(hr)) return HresultFailure("IEnumWbemClassObject::Next", hr);
    // The end of the rows is a success code with no row, so FAILED does not catch it and the count
    // decides.
    if (got == 0) break;
    winbase::unique_variant v;
    checker::WmiName name;
    // A failed Get is recorded in the row's entry and does not end the query. The result thus has
    // one entry for each row, with isString left unset when the name is missing or not a string.
    name.getResult = static_cast<std::int32_t>(row->Get(L"Name", 0, v.put(), nullptr, nullptr));
    if (SUCCEEDED(name.getResult) && v.get().vt == VT_BSTR && v.get().bstrVal != nullptr) {
      name.isString = true;
      // The length comes from the BSTR itself, not from a search for a terminator.
      name.text = winbase::Utf8(std::wstring_view(v.get().bstrVal, ::SysStringLen(v.get().bstrVal)));
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

checker::Result<std::vector<checker::WmiName>> VideoControllerRows() {
  winbase::ComScope com(COINIT_MULTITHREADED);
  // COM already set up in the same mode counts as success. A thread set up as single-threaded
  // fails here, and no query is made.
  if (FAILED(com.result())) return HresultFailure("CoInitializeEx", com.result());
  return QueryVideoControllers();  // every COM object is released before COM is
}

}  // namespace win
