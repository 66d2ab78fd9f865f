#pragma once
// The session a caller of the service sits in, from the system's tables.
#include <string_view>

#include "agent/host.h"

namespace win {

// The facts agent/caller.h decides by: the owner of the client's end of the
// connection (the TCP table's row whose local end is the client's and whose
// remote end is the service's; 0 when none, as Wine reports for every row),
// that process's session, the terminal sessions and the console's. Both ends
// are "a.b.c.d:port"; another text finds no owner.
agent::SessionFacts CallerFacts(std::string_view serviceEnd, std::string_view clientEnd);

}  // namespace win
