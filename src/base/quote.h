#pragma once
// Outside text written into a log line as a double-quoted string, so that no
// byte of it can split the line or pass for something else.
#include <string>
#include <string_view>

namespace base {

// In double quotes: a backslash before '"' and '\', the escapes \a \b \f \n
// \r \t \v, \xHH for other control bytes, DEL and each byte that does not
// begin valid UTF-8, \uHHHH or \UHHHHHHHH for other non-printable characters;
// printable characters as they are.
std::string QuoteString(std::string_view s);

}  // namespace base
