/*
 * Runs one agent process per session and holds at most one exam lock, in a single session. A
 * request's caller is first resolved to a session; then, under mu_, a numbered request goes to
 * that session's agent and the caller waits on cv_ until the agent's reader thread files the
 * answer under its id. Tick pings the agents, drops dead idle ones and replaces a failed holder of
 * the lock. Methods ending in Locked need mu_ held; those that also take the Guard may release it
 * while waiting, so agent pointers must be looked up again afterwards.
 */
#include "agent/host.h"

#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "base/output.h"

namespace agent {

namespace {

// "1.5 s", "5 s"
std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  // 5000 ms gives "5 s" and 1500 ms gives "1.5 s"; other values are rounded to a tenth.
  if (ms.count() % 1000 == 0) std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms.count() / 1000));
  else std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

std::string ProcessText(std::uint32_t pid) {
  std::string text = "process ";
  text += std::to_string(pid);
  return text;
}

}  // namespace

Host::~Host() {
  Shutdown();
  // Every agent was ended: each reader sees its pipe close.
  std::vector<std::thread> readers;
  {
    // Taken out under the mutex but joined without it: a reader still handling a line needs mu_ to
    // finish, so joining with it held would deadlock.
    std::lock_guard guard(mu_);
    readers.swap(readers_);
  }
  for (std::thread& t : readers) t.join();
}

CallerSession Host::Find(const exam::Caller& caller) {
  CallerSession cs = FindCallerSession(platform_.CallerFacts(caller.localEndpoint, caller.remoteEndpoint));
  // Having no session at all is no refusal, so it is not logged as one here.
  if (!cs.session && cs.basis != kNoSession) base::LogLine(kCallerRefusedLine, cs.basis);
  return cs;
}

Host::Agent* Host::AgentOf(std::uint32_t session) {
  auto it = agents_.find(session);
  return it == agents_.end() ? nullptr : &it->second;
}

Host::Agent* Host::AgentOf(const std::shared_ptr<AgentProcess>& process) {
  for (auto& [session, agent] : agents_)
    if (agent.process == process) return &agent;
  return nullptr;
}

std::shared_ptr<AgentProcess> Host::StartLocked(std::uint32_t session) {
  Started s = platform_.StartAgent(session);
  if (!s.process) {
    base::LogLine(kAgentNotStartedLine, "session", session, s.error);
    return nullptr;
  }
  // lastAnswer starts at the present, so a new agent is not judged silent before it had time to
  // speak.
  agents_[session] = Agent{s.process, platform_.Now()};
  readers_.emplace_back([this, p = s.process] { Read(p); });
  return s.process;
}

void Host::DropAgentLocked(std::uint32_t session) {
  auto it = agents_.find(session);
  if (it == agents_.end()) return;
  // Keeps the process alive past the erase. The entry goes before End, so whatever the old reader
  // still receives finds no agent and is ignored.
  std::shared_ptr<AgentProcess> old = std::move(it->second.process);
  agents_.erase(it);
  old->End();
  // Requests to it will never be answered.
  cv_.notify_all();
}

// The id gets no entry in pending_, so nobody waits; Read uses the reply only as a sign of life or
// as news that the lock ended.
bool Host::SendLocked(const std::shared_ptr<AgentProcess>& process, const Request& request) {
  return process->Send(Encode(nextId_++, request));
}

// Each lock sent out gets a new epoch. If the agent with epoch 1 is replaced by one with epoch 2,
// a late Ended for 1 no longer opens the lock. Clearing hookSeen gives the agent kFirstAnswerLimit
// again, counted from now.
void Host::SendLockLocked(Agent& agent) {
  agent.lockEpoch = ++lockEpoch_;
  agent.hookSeen = false;
  agent.lastAnswer = platform_.Now();
  SendLocked(agent.process, LockRequest{agent.lockEpoch});
}

// In the locked session a missing or ended agent counts as a failure of the lock and its successor
// is locked too; in other sessions it is simply started anew.
std::shared_ptr<AgentProcess> Host::EnsureAgentLocked(Guard& guard, std::uint32_t session) {
  Agent* a = AgentOf(session);
  if (a && !a->process->Ended()) return a->process;
  if (locked_ && session == lockSession_) {
    const std::string cause =
        a ? ProcessText(a->process->Id()).append(" ended") : std::string("no agent held the lock");
    return ReplaceLocked(guard, cause);
  }
  DropAgentLocked(session);
  return StartLocked(session);
}

std::shared_ptr<AgentProcess> Host::ReplaceLocked(Guard& guard, const std::string& cause) {
  const std::uint32_t session = lockSession_;
  DropAgentLocked(session);
  if (supervisor_.Failed(platform_.Now()) == Supervisor::Decision::Lost) {
    LoseLockLocked(guard, cause);
    // The lock is gone, but the caller can still use the unlocked agent started in its place.
    return AgentOf(session) ? AgentOf(session)->process : nullptr;
  }
  std::shared_ptr<AgentProcess> p = StartLocked(session);
  if (!p) return nullptr;  // logged, and counted: the next check tries again
  SendLockLocked(*AgentOf(session));
  base::LogLine(kAgentReplacedLine, cause + ";", "process", p->Id(), "holds the lock");
  return p;
}

void Host::LoseLockLocked(Guard& guard, const std::string& cause) {
  base::LogLine(kLockLostLine, cause + ", the fourth failure within a minute; the enter answers");
  const std::uint32_t session = lockSession_;
  // Ended before the new agent starts, while FinishLockLocked comes last: the waiting enters
  // answer only after the taskbars were asked for, whether or not the agent replied.
  EndLockLocked();
  // A fresh agent shows the taskbars; it holds no lock.
  DropAgentLocked(session);
  if (StartLocked(session)) AskLocked(guard, session, UnlockRequest{});
  FinishLockLocked();
}

std::optional<Answer> Host::AskLocked(Guard& guard, std::uint32_t session, const Request& request) {
  Agent* a = AgentOf(session);
  if (!a) return std::nullopt;
  // Shared ownership, because the Agent entry may be erased while the wait below has the mutex
  // released.
  const std::shared_ptr<AgentProcess> process = a->process;
  const std::uint64_t id = nextId_++;
  pending_[id] = Pending{process, std::nullopt};
  if (!process->Send(Encode(id, request))) {
    pending_.erase(id);
    return std::nullopt;
  }
  // Ends on an answer, on the agent being dropped, or after kAnswerWait. In the last two cases the
  // result is empty, and an answer arriving later finds no pending entry.
  cv_.wait_for(guard, kAnswerWait, [&] {
    auto it = pending_.find(id);
    return it == pending_.end() || it->second.answer.has_value() || AgentOf(process) == nullptr;
  });
  std::optional<Answer> answer;
  if (auto it = pending_.find(id); it != pending_.end()) {
    answer = std::move(it->second.answer);
    pending_.erase(it);
  }
  return answer;
}

// Decides whether a message proves the agent healthy. From the holder of the current lock only a
// Pong with an installed, recently renewed hook does, so an agent that still talks but lost its
// hook goes silent for Tick and is replaced.
bool Host::Counts(const Agent& agent, const Answer& answer) const {
  const bool holdsLock = locked_ && agent.lockEpoch == lockEpoch_ && agent.lockEpoch != 0;
  if (!holdsLock) return true;
  const Pong* pong = std::get_if<Pong>(&answer);
  return pong && pong->hook && pong->hook->installed && pong->hook->sinceRenewal < Supervisor::kAnswerLimit;
}

// Runs on the agent's own thread until Receive returns nothing. Receive is called without mu_, so
// a quiet agent blocks nobody.
void Host::Read(std::shared_ptr<AgentProcess> process) {
  while (std::optional<std::string> line = process->Receive()) {
    std::optional<Numbered<Answer>> m = DecodeAnswer(*line);
    if (!m) continue;
    std::lock_guard guard(mu_);
    Agent* a = AgentOf(process);
    if (!a) continue;  // ended or replaced: nothing it says counts
    if (Counts(*a, m->message)) {
      a->lastAnswer = platform_.Now();
      if (std::holds_alternative<Pong>(m->message)) a->hookSeen = true;
    }
    if (const Ended* ended = std::get_if<Ended>(&m->message)) {
      // The unlock gesture in the lock's agent, for the lock now open.
      if (locked_ && ended->epoch == lockEpoch_ && a->lockEpoch == lockEpoch_) {
        // No AskLocked here: this thread would have to deliver the answer, so the wait could only
        // time out.
        EndLockLocked();
        FinishLockLocked();
      }
      continue;
    }
    auto it = pending_.find(m->id);
    // The process must match too, so one agent cannot answer a request sent to another.
    if (it != pending_.end() && it->second.process == process) {
      it->second.answer = std::move(m->message);
      cv_.notify_all();
    }
  }
}

// Also runs when nothing is locked, which retries policies still to be restored. It does not wake
// the waiting enters; FinishLockLocked does, so callers can have the taskbars shown in between.
void Host::EndLockLocked() {
  const bool wasLocked = locked_;
  locked_ = false;
  for (auto& [session, agent] : agents_) agent.lockEpoch = 0;
  supervisor_.Reset();
  // A restore of an earlier run's taskbars still pending keeps its session in the record.
  if (wasLocked) record_.session.reset();
  // Restored before the save, so the record is written as it stands afterwards.
  journal_.Restore();
  SaveRecordLocked();
}

bool Host::SaveRecordLocked() {
  if (record_.Empty()) {
    platform_.State().Remove();
    return true;
  }
  return platform_.State().Write(exam::LockRecordText(record_));
}

std::string Host::PolicyJournalText() {
  std::lock_guard guard(mu_);
  if (record_.journal.empty()) return "exam policies left to restore: none\n";
  std::string text = "exam policies left to restore:\n";
  for (const exam::PolicyEntry& e : record_.journal) {
    text.append("  ").append(e.name).append(" for ").append(OwnerText(e.user));
    // During a lock the entries wait for its end; otherwise Tick keeps retrying them.
    text.append(": back to ").append(StateText(e.before)).append(locked_ ? " when the lock ends\n" : "\n");
  }
  return text;
}

void Host::FinishLockLocked() {
  // A count rather than a flag: an enter that began waiting at 3 returns once it is 4, even if
  // another enter has locked again before it woke.
  ++lockEnds_;
  cv_.notify_all();
}

std::optional<std::string> Host::TaskBar(const exam::Caller& caller, std::string_view act) {
  const CallerSession cs = Find(caller);
  if (!cs.session) return std::string("no session to act in for this caller (") + std::string(cs.basis) + ")";
  Guard guard(mu_);
  if (stopping_) return std::string("the service is stopping");
  if (!EnsureAgentLocked(guard, *cs.session)) return std::string("the session agent could not be started");
  std::optional<Answer> answer = AskLocked(guard, *cs.session, TaskbarRequest{std::string(act)});
  if (!answer) return std::string("the session agent did not answer");
  // Any answer other than Err counts as success, which is returned as nothing.
  if (const Err* err = std::get_if<Err>(&*answer)) return err->text;
  return std::nullopt;
}

// Blocks the calling thread until the lock ends; it returns at once when the caller is refused or
// no agent can be started.
void Host::Lock(const exam::Caller& caller) {
  const CallerSession cs = Find(caller);
  if (!cs.session) {
    base::LogLine(kNoSessionLine, cs.basis);
    return;
  }
  Guard guard(mu_);
  if (stopping_) return;
  if (locked_ && lockSession_ != *cs.session) {
    base::LogLine(kOtherSessionEnterLine, lockSession_, "is locked; enter from session", *cs.session, "refused");
    return;
  }
  if (!locked_) {
    if (!EnsureAgentLocked(guard, *cs.session)) return;  // logged
    locked_ = true;
    lockSession_ = *cs.session;
    // Saved before policies change or the agent locks, so if the service dies midway,
    // RestoreLeftBehind can read which session to give back.
    record_.session = lockSession_;
    SaveRecordLocked();
    journal_.Apply(lockSession_);
    // The agent is still there: with nothing locked, EnsureAgentLocked does not wait, so mu_ was
    // held throughout.
    SendLockLocked(*AgentOf(lockSession_));
  }
  // A second enter from the locked session waits for the same lock.
  const std::uint64_t ends = lockEnds_;
  cv_.wait(guard, [&] { return lockEnds_ != ends; });
}

void Host::Unlock(const exam::Caller& caller) {
  const CallerSession cs = Find(caller);
  Guard guard(mu_);
  if (stopping_) return;
  // An empty session compares unequal to any number, so a caller without one cannot end a lock.
  if (locked_ && cs.session != lockSession_) {
    base::LogLine(kOtherSessionExitLine, lockSession_, "and stays; exit from",
                  cs.session ? "session " + std::to_string(*cs.session) : std::string(cs.basis));
    return;
  }
  // Must precede EnsureAgentLocked: with locked_ still true, a dead agent would be replaced by one
  // that locks the session again.
  EndLockLocked();
  // The taskbars are shown before the waiting enters answer.
  if (cs.session && EnsureAgentLocked(guard, *cs.session)) AskLocked(guard, *cs.session, UnlockRequest{});
  FinishLockLocked();
}

void Host::AdminUnlock() {
  Guard guard(mu_);
  if (stopping_) return;
  const bool wasLocked = locked_;
  // Copied because a new enter may change lockSession_ while AskLocked waits.
  const std::uint32_t session = lockSession_;
  EndLockLocked();
  if (wasLocked && EnsureAgentLocked(guard, session)) AskLocked(guard, session, UnlockRequest{});
  FinishLockLocked();
}

bool Host::Locked() {
  std::lock_guard guard(mu_);
  return locked_;
}

checker::Verdict Host::RemoteSession(const exam::Caller& caller) {
  const CallerSession cs = Find(caller);
  // A remote caller is settled without an agent. The failures below also answer true, with an
  // error, so an unknown state never reads as local.
  if (cs.remote) {
    base::LogLine("caller in a remote session:", cs.basis);
    return {true, std::nullopt};
  }
  if (!cs.session) return {true, checker::Error{"no session for this caller (" + std::string(cs.basis) + ")"}};
  Guard guard(mu_);
  if (stopping_ || !EnsureAgentLocked(guard, *cs.session))
    return {true, checker::Error{"the session agent could not be started"}};
  std::optional<Answer> answer = AskLocked(guard, *cs.session, RdpRequest{});
  const RdpAnswer* rdp = answer ? std::get_if<RdpAnswer>(&*answer) : nullptr;
  if (!rdp) return {true, checker::Error{"the session agent did not answer"}};
  checker::Verdict v;
  v.value = rdp->remote;
  if (rdp->error) v.error = checker::Error{*rdp->error};
  return v;
}

std::optional<std::uint32_t> Host::CloseSession(const exam::Caller& caller) { return Find(caller).session; }

void Host::Tick() {
  Guard guard(mu_);
  if (stopping_) return;
  const auto now = platform_.Now();
  if (restoreUntil_) TryRestoreLocked(guard);
  // Only without a lock, since during one these policies are meant to be in force.
  if (!locked_ && !record_.journal.empty() && now >= nextPolicyTry_) {
    nextPolicyTry_ = now + kPolicyRetry;
    journal_.Restore();
  }

  if (locked_) {
    Agent* a = AgentOf(lockSession_);
    // Until a Pong has shown a working hook, the limit for the first answer applies.
    const std::chrono::milliseconds limit =
        a && a->hookSeen ? Supervisor::kAnswerLimit : Supervisor::kFirstAnswerLimit;
    const Supervisor::Health health =
        a ? Supervisor::Check(a->process->Ended(), a->lastAnswer, now, limit) : Supervisor::Health::Ended;
    if (health != Supervisor::Health::Fine) {
      std::string cause = a ? ProcessText(a->process->Id()) : std::string("no agent held the lock");
      if (a) cause.append(" ").append(Supervisor::CauseText(health));
      if (health == Supervisor::Health::Silent) cause.append(" ").append(Seconds(limit));
      // The agent is dropped in here, so the pointer a must not be used afterwards.
      ReplaceLocked(guard, cause);
      if (!locked_) return;
    } else if (a->lockEpoch != lockEpoch_) {
      // The session's agent holds no lock: it gets one.
      SendLockLocked(*a);
    }
  }

  // The idle agents of every session: one that ended or stopped answering goes,
  // and is started again when it is needed.
  std::vector<std::uint32_t> gone;
  for (auto& [session, agent] : agents_) {
    if (locked_ && session == lockSession_) continue;
    if (Supervisor::Check(agent.process->Ended(), agent.lastAnswer, now, Supervisor::kFirstAnswerLimit) !=
        Supervisor::Health::Fine)
      gone.push_back(session);
  }
  // Collected first, because dropping erases from the map being walked.
  for (std::uint32_t session : gone) DropAgentLocked(session);
  // The replies keep lastAnswer fresh for the next rounds and carry the hook state that Counts
  // checks.
  for (auto& [session, agent] : agents_) SendLocked(agent.process, Ping{});
}

void Host::StartSupervision() {
  {
    std::lock_guard guard(mu_);
    if (supervising_ || stopping_) return;
    supervising_ = true;
  }
  std::thread([this] {
    Guard guard(mu_);
    while (!stopping_) {
      if (stopCv_.wait_for(guard, Supervisor::kCheckPeriod, [&] { return stopping_; })) break;
      // Tick takes mu_ itself.
      guard.unlock();
      Tick();
      guard.lock();
    }
    // Changed and signalled under mu_, so Shutdown cannot return between the two; the thread is
    // detached, and this flag is all it can wait for.
    supervising_ = false;
    stopCv_.notify_all();
  }).detach();
}

// Returns true once the restore is over, done or given up; after false a later Tick tries again.
bool Host::TryRestoreLocked(Guard& guard) {
  if (platform_.Now() < nextRestoreTry_) return false;
  // Set before the attempt, because AskLocked releases the mutex and another call may come in
  // meanwhile.
  nextRestoreTry_ = platform_.Now() + std::chrono::seconds(2);
  std::uint32_t session = restoreSession_;
  if (session == exam::kNoSession) session = platform_.CallerFacts("", "").consoleSession;
  std::shared_ptr<AgentProcess> p = session == exam::kNoSession ? nullptr : EnsureAgentLocked(guard, session);
  if (p && AskLocked(guard, session, UnlockRequest{})) {
    base::LogLine(exam::kRestoredLine, "(session " + std::to_string(session) + ")");
  } else if (platform_.Now() < *restoreUntil_) {
    return false;
  } else {
    base::LogLine(kRestoreFailedLine, session);
  }
  restoreUntil_.reset();
  // If a lock began in the meantime, the recorded session belongs to it and must stay.
  if (!locked_) {
    record_.session.reset();
    SaveRecordLocked();
  }
  return true;
}

void Host::RestoreLeftBehind() {
  Guard guard(mu_);
  // Overwrites the record in memory, so this has to run before the first enter.
  record_ = exam::ParseLockRecord(platform_.State().Read());
  journal_.Restore();
  SaveRecordLocked();
  if (!record_.session) return;
  restoreSession_ = *record_.session;
  restoreUntil_ = platform_.Now() + kRestoreTime;
  TryRestoreLocked(guard);
}

void Host::Shutdown() {
  Guard guard(mu_);
  if (stopping_) return;
  const bool wasLocked = locked_;
  const std::uint32_t session = lockSession_;
  EndLockLocked();
  if (wasLocked && AgentOf(session) && !AgentOf(session)->process->Ended())
    AskLocked(guard, session, UnlockRequest{});
  // From here on the entry points turn back, so no new agent or reader is started while the
  // present ones are dropped.
  stopping_ = true;
  FinishLockLocked();
  std::vector<std::uint32_t> sessions;
  for (auto& [s, agent] : agents_) sessions.push_back(s);
  for (std::uint32_t s : sessions) DropAgentLocked(s);
  stopCv_.notify_all();
  stopCv_.wait_for(guard, std::chrono::seconds(2), [&] { return !supervising_; });
}

}  // namespace agent
