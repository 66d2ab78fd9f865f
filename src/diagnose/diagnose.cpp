/*
 * Builds the diagnosis as one string by running the checks' own probes and appending what they
 * gave. Report runs the sections in a fixed order. The first two show raw readings and then ask
 * the real check for its verdict, so reading and verdict come from separate calls. A probe that
 * fails becomes text in its line and the report goes on. The ban list is fetched once and handed
 * on to the process scan in the same section, while the switches that could turn a check off are
 * printed apart from its result.
 */
#include "diagnose/diagnose.h"

#include "checker/system.h"
#include "checker/url.h"
#include "checker/vm_signals.h"
#include "exam/debug_mode.h"
#include "exam/system.h"
#include "exam/lock.h"

namespace diagnose {

namespace {

using checker::Verdict;

// Each probe runs as it does in a check, with no marker and no override
// switching it off: the report shows what the check sees, and the switches
// separately.
const base::Switches kNothingOff{base::Markers::Ignored};

// The text is put between quotes as it stands, with no escaping; the quotes make an empty name or
// a blank at its end visible.
std::string Quote(std::string_view s) {
  std::string q = "\"";
  q += s;
  q += '"';
  return q;
}

// The blank line goes between sections: the first one finds `out` still empty and starts without
// it.
void Section(std::string& out, std::string_view title) {
  if (!out.empty()) out += "\n";
  out += "== ";
  out += title;
  out += "\n";
}

void Line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ": ";
  out += value;
  out += "\n";
}

// Zero is tested before the number is printed, because it is the value that switches off: a DWORD
// 0 reads "is 0: off", a DWORD 1 "is 1: on". A value of another type leaves the check on, and its
// registry type is shown so that the wrong type can be spotted.
std::string OverrideState(const checker::Settings& settings, base::Override o) {
  std::optional<base::MachineValue> v = settings.Switches().OverrideValue(o);
  std::string text = "HKLM\\Software\\Pellomar\\" + std::string(base::OverrideName(o)) + " ";
  if (!v) return text + "is not set";
  if (base::SwitchesOff(v)) return text + "is 0: off";
  if (auto n = base::DwordValue(*v)) return text + "is " + std::to_string(*n) + ": on";
  return text + "is not a DWORD (registry type " + std::to_string(v->type) + "): on";
}

// What could switch the check off: its marker file and its override.
void SwitchLines(std::string& out, const Inputs& in, const checker::CheckSwitch& check) {
  checker::System& sys = in.checker;
  const bool present =
      base::MarkerPresent(sys.TempDir(), check.marker, [&](const std::string& p) { return sys.WholeFileReadable(p); });
  std::string marker = base::MarkerPath(sys.TempDir(), check.marker) + (present ? " is present" : " is absent");
  // A marker switches the check off only in a build that honours markers. The line says which
  // applies, so that an ignored file is not taken for the cause.
  if (present) marker += in.settings.markers == base::Markers::Honoured ? ": the check is off" : ", and ignored in this build";
  Line(out, "marker", marker);
  Line(out, "override", OverrideState(in.settings, check.override));
}

// The error is tested before the value: a step that failed counts as the yes answer, with its
// reason. A remote session check that failed thus reads "rdp, because a step failed: ...".
std::string VerdictText(const Verdict& v, std::string_view yes, std::string_view no) {
  if (v.error) return std::string(yes) + ", because a step failed: " + v.error->text;
  return std::string(v.value ? yes : no);
}

void VirtualMachine(std::string& out, const Inputs& in) {
  Section(out, "Virtual machine check");
  auto names = checker::VideoControllerNames(in.checker);
  if (!names) {
    Line(out, "video controllers (WMI)", "the query failed: " + names.error().text);
  } else if (names->empty()) {
    Line(out, "video controllers (WMI)", "none");
  } else {
    out += "video controllers (WMI, the first one decides):\n";
    for (const auto& n : *names) out += "  " + Quote(n) + "\n";
    // The rule's answer is empty for no match, "exempt" for a known display adapter, and otherwise
    // the word that matched, which is quoted below. front() relies on the empty list having been
    // handled above.
    const std::string_view rule = checker::VmNameRule(names->front());
    Line(out, "rule",
         rule.empty()      ? std::string("the first name holds neither \"vmware\" nor \"virtual\"")
         : rule == "exempt" ? "the first name holds \"virtual\", but is a virtual display adapter of physical machines"
                            : "the first name, lower-cased, holds " + Quote(rule));
  }
  // Every signal, read anew, and the rule over them; in a build without
  // signals they are shown for support, and only the name above judges.
  checker::Result<std::string> first = !names          ? checker::Result<std::string>(std::unexpected(names.error()))
                                       : names->empty() ? checker::Fail("the query returned no video controller")
                                                        : checker::Result<std::string>(names->front());
  // `first` folds the query into one result: its error, an error for an empty list, or the first
  // name. The braces fill VmSignals in member order, so a member added or moved there must be
  // matched here. The firmware is read directly, without a cache.
  const checker::VmJudgement judgement = checker::JudgeVm(
      {std::move(first), checker::ReadCpuSignals(in.checker), checker::ReadFirmwareSignals(in.checker)});
  out += in.settings.vmSignals ? "signals (this build judges them all; the first that shows a guest decides):\n"
                               : "signals (this build judges the video controller alone; the others shown for support):\n";
  // A signal that could not be read also ends in "-> no", since it judges nothing; its value then
  // says "not read: ...".
  for (const checker::SignalReading& r : judgement.readings)
    out += "  " + std::string(r.signal) + " = " + r.value + (r.guest ? " -> a guest\n" : " -> no\n");
  if (in.settings.vmSignals) {
    Line(out, "decided by", checker::DecisionText(judgement));
    // `decided` is an index into the readings, which stand in the rule's order, so the same index
    // picks the row: 1 is "cpu vendor" in both. Reordering one without the other would print the
    // wrong meaning.
    if (judgement.decided) Line(out, "deciding rule", checker::kVmRule[*judgement.decided].meaning);
  }

  // The verdict comes from the check itself. Its cache starts empty, so no firmware signal kept by
  // an earlier check can enter; a build without signals passes null instead.
  checker::VmSignalCache fresh;
  Verdict v = checker::isRunningInVM(in.checker, kNothingOff, in.settings.vmSignals ? &fresh : nullptr);
  // A true value reads "vm" even when an error came with it; the error's text is added to a false
  // value alone.
  std::string verdict = v.value ? "vm" : "not a virtual machine";
  // A failed query does not refuse the machine: the check goes on (with
  // signals, judged by the others).
  if (!v.value && v.error)
    verdict = in.settings.vmSignals ? verdict + "; the video controller could not be read: " + v.error->text
                                    : "not judged (the check goes on): " + v.error->text;
  Line(out, "verdict", verdict);
  SwitchLines(out, in, checker::kVmSwitch);
}

void RemoteSession(std::string& out, const Inputs& in) {
  Section(out, "Remote session check");
  auto metric = in.checker.RemoteSessionMetric();
  Line(out, "GetSystemMetrics(SM_REMOTESESSION)", metric ? std::to_string(*metric) : "failed: " + metric.error().text);
  auto key = in.checker.OpenLocalMachineKey(checker::kTerminalServerKey);
  // Without this key neither GlassSessionId nor ProductName is shown, but the session and verdict
  // lines below still are.
  if (!key) {
    Line(out, "HKLM\\" + std::string(checker::kTerminalServerKey), "cannot be opened: " + key.error().text);
  } else {
    auto glass = checker::ReadRegistryInteger(in.checker, **key, "GlassSessionId");
    Line(out, "GlassSessionId (the console session)", glass ? std::to_string(*glass) : "cannot be read: " + glass.error().text);
    // The product name is looked up only when the console session could not be read. A key that
    // cannot be opened passes its error on to `pn`, so one line covers both failures.
    if (!glass) {
      auto cv = in.checker.OpenLocalMachineKey(checker::kCurrentVersionKey);
      auto pn = cv ? checker::ReadRegistryText(in.checker, **cv, "ProductName")
                   : checker::Result<std::string>(std::unexpected(cv.error()));
      Line(out, "ProductName", pn ? Quote(*pn) : "cannot be read: " + pn.error().text);
    }
  }
  auto own = in.checker.OwnSessionId();
  Line(out, "this process's session", own ? std::to_string(*own) : "cannot be read: " + own.error().text);
  Line(out, "verdict", VerdictText(checker::isRDPConnected(in.checker, kNothingOff), "rdp", "not a remote session"));
  SwitchLines(out, in, checker::kRdpSwitch);
}

// The fetch and the scan; the list is kept in a cache of this run only.
void ListAndProcesses(std::string& out, const Inputs& in) {
  Section(out, "Banned-application list");
  checker::BanListCache scratch;
  checker::FetchTrace trace;
  // The hosts the administrator lets serve the list over plain http.
  std::string plain;
  // `overrides` may be an empty function, which must not be called; the host list is then made
  // from no value.
  for (const std::string& h : checker::HttpHostsFrom(in.settings.overrides ? in.settings.overrides(checker::kHttpHostsValue)
                                                                           : std::nullopt))
    plain += (plain.empty() ? "" : ", ") + h;
  Line(out, "plain http hosts (HKLM\\Software\\Pellomar\\" + std::string(checker::kHttpHostsValue) + ")",
       plain.empty() ? std::string("none") : plain);
  checker::BanListOutcome list = checker::loadBanList(in.checker, scratch, in.settings, in.baseUrl, &trace);
  // The trace is filled during the fetch, so request and answer can be shown for a failed fetch
  // too. An empty url means nothing was sent, and a status of 0 leaves the answer line out.
  Line(out, "request", trace.url.empty() ? std::string("none was sent") : trace.url + " (query not shown)");
  if (trace.status) Line(out, "answer", "status " + std::to_string(trace.status) + ", " + std::to_string(trace.bytes) + " bytes");
  switch (list.kind) {
    case checker::ListKind::FetchFailure: Line(out, "kind", "a failed fetch (appErr): " + list.error.text); break;
    case checker::ListKind::NotFound: Line(out, "kind", "the not-found answer (fileErr)"); break;
    case checker::ListKind::ErrorAnswer: Line(out, "kind", "an error answer (fileErr2)"); break;
    case checker::ListKind::List: {
      const auto names = checker::BannedNames(list.apps);
      std::string joined;
      for (const auto& n : names) {
        if (!joined.empty()) joined += ", ";
        joined += n;
      }
      // A list without names is still a list: it reads "the list, 0 names", with no colon, and the
      // scan below runs.
      Line(out, "kind", "the list, " + std::to_string(names.size()) + " names" + (joined.empty() ? "" : ": " + joined));
      break;
    }
  }

  Section(out, "Banned processes");
  // Saying that nothing was scanned keeps a failed fetch from reading like a scan that found
  // nothing.
  if (list.kind != checker::ListKind::List) {
    out += "not scanned: there is no list\n";
  } else {
    checker::ScanResult scan = checker::haveBannedAPP(in.checker, list.apps, kNothingOff, in.originalNames);
    // The listing error comes before the empty result: when the processes could not be listed, an
    // empty `banned` proves nothing.
    if (!scan.listError.empty()) {
      Line(out, "processes", scan.listError);
    } else if (scan.banned.empty()) {
      out += "no running process is on the list\n";
    } else {
      // One line for a name with all its processes: ids 12 and 40 give "process 12, 40".
      for (const auto& [name, pids] : scan.banned) {
        std::string ids;
        for (auto pid : pids) {
          if (!ids.empty()) ids += ", ";
          ids += std::to_string(pid);
        }
        Line(out, "  " + name, "process " + ids);
      }
    }
  }
  SwitchLines(out, in, checker::kBanAppSwitch);
}

void ExamLock(std::string& out, const Inputs& in) {
  Section(out, "Exam lock");
  // Installed and removed at once: no key is swallowed meanwhile that matters.
  const exam::HookHandle hook = in.exam.SetHook(exam::kWH_KEYBOARD_LL, 0);
  // A handle of 0 means that the hook was not installed, so there is nothing to remove.
  if (hook == 0) {
    Line(out, "keyboard hook", "cannot be installed");
  } else {
    Line(out, "keyboard hook", in.exam.Unhook(hook) ? "installed and removed" : "installed, and its removal failed");
  }
  auto tray = in.exam.FindWindowByClass("Shell_TrayWnd");
  Line(out, "taskbar (Shell_TrayWnd)",
       tray.value ? std::string("found") : "not found: " + in.exam.ErrorText(tray.lastError));
  int secondary = 0;
  // Each window found is where the next search starts, and a search that finds none ends the walk
  // without counting. With two such taskbars the third search fails and the count is 2. The limit
  // stops a walk that would not end, at a count of 65.
  for (exam::WindowHandle w = 0;;) {
    auto next = in.exam.FindNextWindowByClass(w, "Shell_SecondaryTrayWnd");
    if (!next.value || ++secondary > 64) break;
    w = next.value;
  }
  Line(out, "taskbars of further monitors (Shell_SecondaryTrayWnd)", std::to_string(secondary));
  const std::string debugPath = base::MarkerPath(in.exam.TempDir(), "zel.debug");
  // DebugMode forms its own path from the same temporary directory; `debugPath` serves the text
  // alone. A query refused with code 5 (access denied) also reads as present, since only 2, 3 and
  // 53 mean absent.
  const bool debug = exam::DebugMode(in.exam);
  std::string marker = debugPath + (debug ? " is present" : " is absent");
  if (debug) marker += in.settings.markers == base::Markers::Honoured ? ": enter does nothing" : ", and ignored in this build";
  Line(out, "marker", marker);
  Line(out, "override", OverrideState(in.settings, base::Override::ExamLock));
}

}  // namespace

std::string Report(const Inputs& in) {
  std::string out;
  VirtualMachine(out, in);
  RemoteSession(out, in);
  ListAndProcesses(out, in);
  ExamLock(out, in);
  Section(out, "Overrides in force");
  // The overrides are gathered once more at the end, so that support staff see them together,
  // whichever section they belong to.
  const std::string inForce = base::OverridesText(in.settings.Switches().InForce());
  out += inForce.empty() ? "none\n" : inForce + "\n";
  return out;
}

}  // namespace diagnose
