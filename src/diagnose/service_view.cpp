/*
 * Fetches the running service's own diagnosis through its log. AskService passes the URL, notes
 * how long the log is, sends the control and then polls the log until a whole block stands there
 * or the time is up. ServiceBlock writes that block and FindServiceBlock reads it back, so the two
 * must agree on its form to the byte. Where no report comes, the heading says why, and the caller
 * diagnoses in its own account.
 */
#include "diagnose/service_view.h"


#include "base/ascii.h"
#include "base/utf8.h"

namespace diagnose {

namespace {

constexpr std::string_view kBytesFollow = " bytes follow";
// The pause between two reads of the log. With a bound of 1000 ms and instant reads, the log is
// read at 0, 250, 500, 750 and 1000 ms.
constexpr auto kPoll = std::chrono::milliseconds(250);

constexpr std::string_view kLocalRun = "; the checks run in this account, with its rights, its session and its proxy variables";

std::string LocalHeading(std::string_view why) {
  return "== This account's view, not the service's: " + std::string(why) + std::string(kLocalRun);
}

}  // namespace

// The data is UTF-16, low byte first: the bytes E9 00 become 0x00E9. The casts to unsigned char
// keep a byte above 7F from being sign-extended into the high half. An odd last byte is dropped,
// and the text ends at the first NUL, or at the end of the data when there is none.
std::string UrlFrom(const std::optional<base::MachineValue>& value) {
  constexpr std::uint32_t kRegSz = 1;
  if (!value || value->type != kRegSz) return {};
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(value->data[i]) |
                                  static_cast<unsigned char>(value->data[i + 1]) << 8);
  return base::Utf8FromUtf16(wide.substr(0, wide.find(u'\0')));
}

std::string ServiceBlock(std::string_view report, std::string_view dateTime) {
  std::string block(dateTime);
  block += ' ';
  block += kServiceBegin;
  // The count covers the report alone, not the newline added below when the report lacks one: "ab"
  // is announced as 2 bytes, though 3 stand before the end line.
  block += ": " + std::to_string(report.size()) + std::string(kBytesFollow) + "\n";
  block += report;
  if (!report.empty() && report.back() != '\n') block += '\n';
  block += dateTime;
  block += ' ';
  block += kServiceEnd;
  block += '\n';
  return block;
}

std::optional<std::string> FindServiceBlock(std::string_view log, std::size_t from) {
  const std::string begin = " " + std::string(kServiceBegin) + ": ";
  for (std::size_t at = log.find(begin, from); at != std::string_view::npos; at = log.find(begin, at + 1)) {
    // The count of the report's bytes, then the report, then the end line.
    const std::string_view rest0 = log.substr(at + begin.size());
    const std::size_t digitCount = base::LeadingDigits(rest0);
    const auto parsed = base::ParseUnsigned<std::size_t>(rest0.substr(0, digitCount));
    const char* end = rest0.data() + digitCount;
    // Near the end of the log substr yields what is there, so a begin line written in part does
    // not match and a later poll finds it whole.
    if (!parsed || rest0.substr(digitCount, kBytesFollow.size() + 1) != std::string(kBytesFollow) + "\n") continue;
    const std::size_t size = *parsed;
    // An offset into `log`, since `rest0` views the same bytes: past the digits, the 13 characters
    // of " bytes follow" and the newline. The match above proved these present, so `start` is at
    // most the log's size and the subtraction below cannot wrap.
    const std::size_t start = static_cast<std::size_t>(end - log.data()) + kBytesFollow.size() + 1;
    if (log.size() - start < size) return std::nullopt;  // not all written yet
    std::string_view report = log.substr(start, size);
    std::size_t rest = start + size;
    // Steps over the newline that ServiceBlock adds after a report without one.
    if (!report.empty() && report.back() != '\n') ++rest;
    const std::size_t eol = log.find('\n', rest);
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view endLine = log.substr(rest, eol - rest);
    // Text that merely looks like a begin line has no end line at the counted place, so the search
    // goes on behind it.
    if (!endLine.ends_with(" " + std::string(kServiceEnd))) continue;
    return std::string(report);
  }
  return std::nullopt;
}

ServiceAnswer AskService(ServiceLink& link, std::string_view url, std::chrono::milliseconds bound) {
  const ServiceLink::Status status = link.Query();
  switch (status.state) {
    case ServiceLink::State::Running: break;
    case ServiceLink::State::NotInstalled:
      return {LocalHeading("no Pellomar service is installed here (a site with the launcher, whose service runs "
                           "in the candidate's own account)"),
              std::nullopt};
    case ServiceLink::State::NotRunning:
      return {LocalHeading("the service Pellomar is installed but not running (" + status.text + ")"), std::nullopt};
    case ServiceLink::State::Unknown:
      return {LocalHeading("the state of the service Pellomar cannot be read (" + status.text + ")"), std::nullopt};
  }
  auto refused = [](const ServiceLink::Outcome& o) {
    return o.kind == ServiceLink::Outcome::Denied
               ? LocalHeading("only administrators may ask the running service for its diagnosis (" + o.text + ")")
               : LocalHeading("the running service could not be asked (" + o.text + ")");
  };
  // The URL is written before the control is sent, so that it is in place when the service acts on
  // it. If it cannot be written, no control is sent.
  if (ServiceLink::Outcome set = link.SetUrl(url); set.kind != ServiceLink::Outcome::Done)
    return {refused(set), std::nullopt};
  std::string logError;
  // Read before the control is sent: the length of this copy marks where new text starts, so the
  // block of an earlier diagnosis is not taken for the answer.
  const std::optional<std::string> before = link.ReadLog(logError);
  const ServiceLink::Outcome sent = link.SendControl();
  ServiceAnswer answer;
  if (sent.kind != ServiceLink::Outcome::Done) {
    answer.heading = refused(sent);
  } else if (!before) {
    answer.heading = LocalHeading("the service's log cannot be read (" + logError + ")");
  } else {
    const auto deadline = link.Now() + bound;
    for (;;) {
      // A read that fails here is tried again until the deadline. If the log had 5000 bytes before
      // and has 5600 now, the search starts at 5000; if it has 800, at 0.
      if (std::optional<std::string> log = link.ReadLog(logError)) {
        // A log shorter than before was rotated: its block is in the new file.
        const std::size_t from = log->size() >= before->size() ? before->size() : 0;
        if ((answer.report = FindServiceBlock(*log, from))) break;
      }
      // Tested after the read, so the log is looked at once even with a bound of zero.
      if (link.Now() >= deadline) break;
      link.Sleep(kPoll);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    answer.heading = answer.report ? "== The running service's view (the service Pellomar as LocalSystem in its own "
                                     "session, the list fetched through the machine's WinHTTP proxy), from its log"
                                   : LocalHeading("the service wrote no diagnosis into its log within " +
                                                  std::to_string(seconds) + " s");
  }
  // Takes the URL back whether or not an answer came, so that a later diagnosis does not inherit
  // it. With an empty `url` the first SetUrl has already deleted the value.
  if (!url.empty()) link.SetUrl("");
  return answer;
}

}  // namespace diagnose
