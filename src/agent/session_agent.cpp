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
  auto send = [&](std::uint64_t id, const Answer& answer) {
    std::lock_guard lock(sendMu);
    channel.Send(Encode(id, answer));
  };
  // Each lock request holds the keyboard on a thread of its own, as an enter
  // does when the program runs by hand.
  std::vector<std::thread> locks;

  while (std::optional<std::string> line = channel.Receive()) {
    const auto decoded = DecodeRequest(*line);
    if (!decoded) continue;
    if (const UnknownRequest* unknown = std::get_if<UnknownRequest>(&*decoded)) {
      send(unknown->id, Err{"unknown request: " + unknown->word});
      continue;
    }
    const auto& [id, request] = std::get<Numbered<Request>>(*decoded);
    std::visit(Overload{
                   [&, id = id](const Ping&) {
                     // While a lock is held, the thread that serves the hook
                     // answers, with the hook's state; a stalled thread never does.
                     const bool asked = desk.AskHookThread([&send, id](const exam::HookHealth& h) {
                       send(id, Pong{Pong::Hook{h.installed, h.sinceRenewal}});
                     });
                     if (!asked) send(id, Pong{});
                   },
                   [&, id = id](const LockRequest& r) {
                     locks.emplace_back([&desk, &send, epoch = r.epoch] {
                       desk.Lock({});
                       // Exit's unlock or the unlock gesture; the service tells them apart by the epoch.
                       send(0, Ended{epoch});
                     });
                     send(id, Ok{});
                   },
                   [&, id = id](const UnlockRequest&) {
                     desk.Unlock({});
                     send(id, Ok{});
                   },
                   [&, id = id](const TaskbarRequest& r) {
                     if (std::optional<std::string> err = desk.TaskBar({}, r.act)) send(id, Err{*err});
                     else send(id, Ok{});
                   },
                   [&, id = id](const RdpRequest&) {
                     const checker::Verdict v = checker::isRDPConnected(checkerSystem, switches);
                     send(id, RdpAnswer{v.value, v.error ? std::optional<std::string>(v.error->text) : std::nullopt});
                   },
               },
               request);
  }
  // The service is gone (stopped, ended or replaced this agent): nothing
  // stays locked or hidden.
  desk.Unlock({});
  for (std::thread& t : locks) t.join();
  return 0;
}

}  // namespace agent
