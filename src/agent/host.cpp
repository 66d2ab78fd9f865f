#include "agent/host.h"

#include <thread>
#include <utility>

#include "base/output.h"

namespace agent {

CallerSession Host::Find(const exam::Caller& caller) {
  return FindCallerSession(platform_.CallerFacts(caller.localEndpoint, caller.remoteEndpoint));
}

std::shared_ptr<AgentProcess> Host::StartLocked(std::uint32_t session) {
  Started s = platform_.StartAgent(session);
  if (!s.process) {
    base::LogLine(kAgentNotStartedLine, "session", session, s.error);
    return nullptr;
  }
  agent_ = Agent{s.process, session, platform_.Now()};
  std::thread([this, p = s.process] { Read(p); }).detach();
  return s.process;
}

void Host::DropAgentLocked() {
  if (!agent_) return;
  std::shared_ptr<AgentProcess> old = std::move(agent_->process);
  agent_.reset();
  old->End();
  // Requests to it will never be answered.
  cv_.notify_all();
}

std::shared_ptr<AgentProcess> Host::EnsureAgentLocked(std::uint32_t session) {
  if (agent_ && agent_->session == session && !agent_->process->Ended()) return agent_->process;
  DropAgentLocked();
  return StartLocked(session);
}

void Host::SendLocked(const std::shared_ptr<AgentProcess>& process, std::string_view word, std::string_view text) {
  process->Send(FormatMessage(nextId_++, word, text));
}

std::optional<Message> Host::AskLocked(Lock_& lock, const std::shared_ptr<AgentProcess>& process,
                                       std::string_view word, std::string_view text) {
  const std::uint64_t id = nextId_++;
  pending_[id];
  if (!process->Send(FormatMessage(id, word, text))) {
    pending_.erase(id);
    return std::nullopt;
  }
  cv_.wait_for(lock, kAnswerWait, [&] {
    return pending_[id].has_value() || !agent_ || agent_->process != process;
  });
  std::optional<Message> answer = std::move(pending_[id]);
  pending_.erase(id);
  return answer;
}

void Host::Read(std::shared_ptr<AgentProcess> process) {
  while (std::optional<std::string> line = process->Receive()) {
    std::optional<Message> m = ParseMessage(*line);
    if (!m) continue;
    std::lock_guard lock(mu_);
    if (agent_ && agent_->process == process) agent_->lastAnswer = platform_.Now();
    if (m->id == 0) {
      // The unlock gesture ended the lock in the agent.
      std::uint64_t epoch = 0;
      try {
        epoch = std::stoull(m->text);
      } catch (const std::exception&) {
        continue;
      }
      if (m->word == "ended" && locked_ && epoch > unlockedEpoch_) {
        EndLockLocked();
        FinishLockLocked();
      }
      continue;
    }
    auto it = pending_.find(m->id);
    if (it != pending_.end()) {
      it->second = std::move(*m);
      cv_.notify_all();
    }
  }
}

void Host::EndLockLocked() {
  locked_ = false;
  unlockedEpoch_ = lockEpoch_;
  supervisor_.Reset();
  platform_.State().Remove();
}

void Host::FinishLockLocked() {
  ++lockEnds_;
  cv_.notify_all();
}

std::optional<std::string> Host::TaskBar(const exam::Caller& caller, std::string_view act) {
  const CallerSession cs = Find(caller);
  if (!cs.session) return std::string("no session to act in for this caller (") + std::string(cs.basis) + ")";
  Lock_ lock(mu_);
  std::shared_ptr<AgentProcess> p = EnsureAgentLocked(*cs.session);
  if (!p) return std::string("the session agent could not be started");
  std::optional<Message> answer = AskLocked(lock, p, "taskbar", act);
  if (!answer) return std::string("the session agent did not answer");
  if (answer->word == "err") return answer->text;
  return std::nullopt;
}

void Host::Lock(const exam::Caller& caller) {
  const CallerSession cs = Find(caller);
  if (!cs.session) {
    base::LogLine("exam lock: no session to lock for this caller:", cs.basis);
    return;
  }
  Lock_ lock(mu_);
  if (stopping_) return;
  if (locked_ && lockSession_ != *cs.session) {
    base::LogLine("exam lock: session", lockSession_, "is locked; enter from session", *cs.session, "refused");
    return;
  }
  std::shared_ptr<AgentProcess> p = EnsureAgentLocked(*cs.session);
  if (!p) return;
  locked_ = true;
  lockSession_ = *cs.session;
  platform_.State().Write(exam::LockRecordText(lockSession_));
  SendLocked(p, "lock", std::to_string(++lockEpoch_));
  const std::uint64_t ends = lockEnds_;
  cv_.wait(lock, [&] { return lockEnds_ != ends; });
}

void Host::Unlock(const exam::Caller& caller) {
  std::optional<std::uint32_t> session;
  {
    Lock_ lock(mu_);
    if (locked_) session = lockSession_;
  }
  if (!session) session = Find(caller).session;
  Lock_ lock(mu_);
  EndLockLocked();
  // The taskbars are shown before the waiting enters answer.
  if (session) {
    if (std::shared_ptr<AgentProcess> p = EnsureAgentLocked(*session)) AskLocked(lock, p, "unlock");
  }
  FinishLockLocked();
}

bool Host::Locked() {
  std::lock_guard lock(mu_);
  return locked_;
}

checker::Verdict Host::RemoteSession(const exam::Caller& caller) {
  const CallerSession cs = Find(caller);
  if (cs.remote) {
    base::LogLine("caller in a remote session:", cs.basis);
    return {true, std::nullopt};
  }
  if (!cs.session) return {true, checker::Error{"no session for this caller (" + std::string(cs.basis) + ")"}};
  Lock_ lock(mu_);
  std::shared_ptr<AgentProcess> p = EnsureAgentLocked(*cs.session);
  if (!p) return {true, checker::Error{"the session agent could not be started"}};
  std::optional<Message> answer = AskLocked(lock, p, "rdp");
  if (!answer || answer->word != "rdp" || answer->text.empty())
    return {true, checker::Error{"the session agent did not answer"}};
  checker::Verdict v;
  v.value = answer->text[0] == '1';
  if (answer->text.size() > 2) v.error = checker::Error{answer->text.substr(2)};
  return v;
}

std::optional<std::uint32_t> Host::CloseSession(const exam::Caller& caller) { return Find(caller).session; }

void Host::Tick() {
  Lock_ lock(mu_);
  if (stopping_) return;
  const auto now = platform_.Now();
  if (restoreUntil_) TryRestoreLocked(lock);
  if (!agent_) {
    // A lock whose replacement could not be started yet.
    if (locked_ && StartLocked(lockSession_)) SendLocked(agent_->process, "lock", std::to_string(++lockEpoch_));
    return;
  }
  const Supervisor::Health health = Supervisor::Check(agent_->process->Ended(), agent_->lastAnswer, now);
  if (health == Supervisor::Health::Fine) {
    SendLocked(agent_->process, "ping");
    return;
  }
  const std::uint32_t oldPid = agent_->process->Id();
  const std::string cause = "process " + std::to_string(oldPid) + " " + std::string(Supervisor::CauseText(health));
  DropAgentLocked();
  if (!locked_) return;  // an idle agent is started again when it is needed
  if (supervisor_.Failed(now) == Supervisor::Decision::Replace) {
    std::shared_ptr<AgentProcess> p = StartLocked(lockSession_);
    if (!p) return;  // logged; the next tick tries again
    SendLocked(p, "lock", std::to_string(++lockEpoch_));
    base::LogLine(kAgentReplacedLine, cause + ";", "process", p->Id(), "holds the lock");
    return;
  }
  base::LogLine(kLockLostLine, cause + ", the fourth failure within a minute; the enter answers");
  const std::uint32_t session = lockSession_;
  EndLockLocked();
  if (std::shared_ptr<AgentProcess> p = StartLocked(session)) AskLocked(lock, p, "unlock");
  FinishLockLocked();
}

bool Host::TryRestoreLocked(Lock_& lock) {
  if (platform_.Now() < nextRestoreTry_) return false;
  nextRestoreTry_ = platform_.Now() + std::chrono::seconds(2);
  std::uint32_t session = restoreSession_;
  if (session == exam::kNoSession) session = platform_.CallerFacts("", "").consoleSession;
  std::shared_ptr<AgentProcess> p = session == exam::kNoSession ? nullptr : EnsureAgentLocked(session);
  if (p && AskLocked(lock, p, "unlock")) {
    base::LogLine(exam::kRestoredLine, "(session " + std::to_string(session) + ")");
  } else if (platform_.Now() < *restoreUntil_) {
    return false;
  } else {
    base::LogLine("taskbars of an earlier exam lock not shown: no agent in session", session);
  }
  restoreUntil_.reset();
  if (!locked_) platform_.State().Remove();
  return true;
}

void Host::RestoreLeftBehind() {
  Lock_ lock(mu_);
  const std::optional<std::uint32_t> left = exam::LeftBehind(platform_.State().Read());
  if (!left) return;
  restoreSession_ = *left;
  restoreUntil_ = platform_.Now() + kRestoreTime;
  TryRestoreLocked(lock);
}

void Host::Shutdown() {
  Lock_ lock(mu_);
  stopping_ = true;
  const bool wasLocked = locked_;
  EndLockLocked();
  if (wasLocked && agent_) AskLocked(lock, agent_->process, "unlock");
  FinishLockLocked();
  DropAgentLocked();
}

}  // namespace agent
