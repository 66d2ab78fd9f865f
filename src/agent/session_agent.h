#pragma once
// The agent's side: pellomar.exe started by the service in the candidate's
// session. It holds what must live there: the keyboard hook, the unlock
// gesture, the taskbars, and the remote-session probe. It answers the
// service's requests (agent/protocol.h) until the service closes its pipe,
// and then leaves nothing locked or hidden.
#include <optional>
#include <string>
#include <string_view>

#include "base/switches.h"

namespace checker {
class System;
}
namespace exam {
class System;
}

namespace agent {

// The agent's two pipes as one channel.
class Channel {
 public:
  virtual ~Channel() = default;
  // The service's next line; nothing once the service's end is closed.
  virtual std::optional<std::string> Receive() = 0;
  virtual bool Send(std::string_view line) = 0;
};

// Serves until the channel ends; returns the exit status.
int ServeAgent(Channel& channel, exam::System& examSystem, checker::System& checkerSystem,
               const base::Switches& switches);

}  // namespace agent
