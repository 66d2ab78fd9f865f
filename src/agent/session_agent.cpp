#include "agent/session_agent.h"

#include <mutex>
#include <thread>
#include <vector>

#include "agent/protocol.h"
#include "checker/checks.h"
#include "exam/desk.h"

namespace agent {

int ServeAgent(Channel& channel, exam::System& examSystem, checker::System& checkerSystem,
               const base::Switches& switches) {
  exam::LocalDesk desk(examSystem);
  std::mutex sendMu;
  auto send = [&](std::uint64_t id, std::string_view word, std::string_view text = {}) {
    std::lock_guard lock(sendMu);
    channel.Send(FormatMessage(id, word, text));
  };
  // Each lock request holds the keyboard on a thread of its own, as an enter
  // does when the program runs by hand.
  std::vector<std::thread> locks;

  while (std::optional<std::string> line = channel.Receive()) {
    std::optional<Message> m = ParseMessage(*line);
    if (!m) continue;
    if (m->word == "ping") {
      send(m->id, "pong");
    } else if (m->word == "lock") {
      locks.emplace_back([&desk, &send, epoch = m->text] {
        desk.Lock({});
        // Exit's unlock or the unlock gesture; the service tells them apart by the epoch.
        send(0, "ended", epoch);
      });
      send(m->id, "ok");
    } else if (m->word == "unlock") {
      desk.Unlock({});
      send(m->id, "ok");
    } else if (m->word == "taskbar") {
      if (std::optional<std::string> err = desk.TaskBar({}, m->text)) send(m->id, "err", *err);
      else send(m->id, "ok");
    } else if (m->word == "rdp") {
      const checker::Verdict v = checker::isRDPConnected(checkerSystem, switches);
      std::string text = v.value ? "1" : "0";
      if (v.error) text += " " + v.error->text;
      send(m->id, "rdp", text);
    } else {
      send(m->id, "err", "unknown request: " + m->word);
    }
  }
  // The service is gone (stopped, ended or replaced this agent): nothing
  // stays locked or hidden.
  desk.Unlock({});
  for (std::thread& t : locks) t.join();
  return 0;
}

}  // namespace agent
