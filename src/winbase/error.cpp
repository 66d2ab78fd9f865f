#include "winbase/error.h"

#include <windows.h>

#include "winbase/text.h"

namespace winbase {

Error ErrorOf(std::uint32_t code) { return Error{win::ErrorText(code), code}; }

Error LastError() { return ErrorOf(::GetLastError()); }

}  // namespace winbase
