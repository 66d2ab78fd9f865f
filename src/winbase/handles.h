#pragma once
// Every Windows handle the adapters hold, each released on every path by its
// own function: no adapter closes, releases or frees a handle by hand.
//
//   unique_handle    kernel handle            CloseHandle
//   unique_devinfo   device information set   SetupDiDestroyDeviceInfoList
//   unique_hkey      registry key             RegCloseKey
//   unique_hinternet WinHTTP handle           WinHttpCloseHandle
//   unique_sc_handle service control handle   CloseServiceHandle
//   unique_local     memory the system gave   LocalFree (a security descriptor)
//   unique_local_text its text form          LocalFree (FORMAT_MESSAGE_ALLOCATE_BUFFER, SDDL)
//   unique_wts_memory<T> terminal services'  WTSFreeMemory
//   unique_environment_block                  DestroyEnvironmentBlock
//   unique_bstr      COM string               SysFreeString
//   unique_variant   COM variant              VariantClear
//   ComPtr<T>        COM interface pointer    Release
#include <windows.h>
#include <oleauto.h>
#include <setupapi.h>
#include <userenv.h>
#include <winhttp.h>
#include <wtsapi32.h>

#include <string_view>

namespace winbase {

// A handle of type H with the value None meaning "no handle", closed by Close.
template <class H, auto Close, H None = H{}>
class unique_any {
 public:
  unique_any() = default;
  explicit unique_any(H h) : h_(h) {}
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& o) noexcept : h_(o.release()) {}
  unique_any& operator=(unique_any&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~unique_any() { reset(); }

  H get() const { return h_; }
  // The address to receive a new handle, the old one closed first.
  H* put() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != None; }
  H release() {
    H h = h_;
    h_ = None;
    return h;
  }
  void reset(H h = None) {
    if (h_ != None) Close(h_);
    h_ = h;
  }

 private:
  H h_ = None;
};

namespace detail {
inline void CloseKernelHandle(HANDLE h) {
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}
inline void DestroyDeviceInfo(HDEVINFO h) {
  if (h != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(h);
}
inline void CloseKey(HKEY k) { ::RegCloseKey(k); }
inline void CloseInternet(HINTERNET h) { ::WinHttpCloseHandle(h); }
inline void FreeLocal(void* p) { ::LocalFree(p); }
inline void FreeBstr(BSTR s) { ::SysFreeString(s); }
inline void CloseService(SC_HANDLE h) { ::CloseServiceHandle(h); }
inline void FreeWts(void* p) { ::WTSFreeMemory(p); }
inline void DestroyEnvironment(void* p) { ::DestroyEnvironmentBlock(p); }
}  // namespace detail

// A kernel handle (INVALID_HANDLE_VALUE and NULL both mean none).
class unique_handle : public unique_any<HANDLE, detail::CloseKernelHandle> {
 public:
  using unique_any::unique_any;
  explicit operator bool() const { return get() != nullptr && get() != INVALID_HANDLE_VALUE; }
};

// A device information set (SetupDiGetClassDevsW gives INVALID_HANDLE_VALUE on failure).
class unique_devinfo : public unique_any<HDEVINFO, detail::DestroyDeviceInfo> {
 public:
  using unique_any::unique_any;
  explicit operator bool() const { return get() != nullptr && get() != INVALID_HANDLE_VALUE; }
};

using unique_hkey = unique_any<HKEY, detail::CloseKey>;
using unique_hinternet = unique_any<HINTERNET, detail::CloseInternet>;
using unique_bstr = unique_any<BSTR, detail::FreeBstr>;
using unique_sc_handle = unique_any<SC_HANDLE, detail::CloseService>;
using unique_local = unique_any<void*, detail::FreeLocal>;
using unique_environment_block = unique_any<void*, detail::DestroyEnvironment>;

// An array or value the terminal services allocated (WTSEnumerateSessionsW,
// WTSQuerySessionInformationW), as T.
template <class T>
class unique_wts_memory : public unique_any<void*, detail::FreeWts> {
 public:
  T** put() { return reinterpret_cast<T**>(unique_any::put()); }
  T* get() const { return static_cast<T*>(unique_any::get()); }
};

// Memory the system allocated for the caller (a FormatMessageW text with
// FORMAT_MESSAGE_ALLOCATE_BUFFER), as characters.
class unique_local_text : public unique_any<void*, detail::FreeLocal> {
 public:
  // The address FormatMessageW takes, cast as it expects.
  wchar_t* put_text() { return reinterpret_cast<wchar_t*>(put()); }
  // The address a call that returns its text by pointer takes (SDDL).
  wchar_t** put_text_ptr() { return reinterpret_cast<wchar_t**>(put()); }
  const wchar_t* text() const { return static_cast<const wchar_t*>(get()); }
};

inline unique_bstr MakeBstr(const wchar_t* text) { return unique_bstr(::SysAllocString(text)); }

// A VARIANT initialised at birth and cleared at death.
class unique_variant {
 public:
  unique_variant() { ::VariantInit(&v_); }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;
  ~unique_variant() { ::VariantClear(&v_); }
  VARIANT* put() {
    ::VariantClear(&v_);
    return &v_;
  }
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

// A COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// COM set up on this thread for a scope (CoInitializeEx, then CoUninitialize
// when it succeeded).
class ComScope {
 public:
  explicit ComScope(DWORD model) : hr_(::CoInitializeEx(nullptr, model)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace winbase
