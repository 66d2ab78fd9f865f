/*
 * Runs a handler inside a catch-all and turns failures into a report on standard error plus a 500
 * status. Exceptions and failed writes of an answer meet in Report; a client that has gone takes a
 * separate path that leaves the status alone and adds a private error to the log entry.
 */
#include "service/recovery.h"

#include <exception>

#include "service/logger.h"
#include "base/output.h"
#include "base/platform.h"

namespace service {

namespace {

std::string TraceText() {
  std::string trace;
  for (void* frame : base::ThrownFrames()) trace += base::DescribeFrame(frame);
  if (trace.empty()) trace = "(no stack trace captured)\n";
  return trace;
}

void Report(Context& ctx, const std::string& value, const std::string& trace) {
  // The report is written before the context is touched, so the failure is on record first.
  base::Write(base::Stream::Err, FailureReport(base::LocalDateTime(), LogDateTime(), value, trace));
  ctx.SetStatus(500);
  ctx.Reply("");  // no effect when the handler has made its answer
}

}  // namespace

std::string ClientGoneReport(const std::string& dateTime, const std::string& error, const std::string& head) {
  // The escape codes turn the report red and reset the colour at its end, so later output is
  // unaffected.
  return "\n\n\x1b[31m" + dateTime + " " + error + "\n" + head + "\x1b[0m\n";
}

std::string FailureReport(const std::string& dateTime, const std::string& logDateTime, const std::string& value,
                          const std::string& trace) {
  return "\n\n\x1b[31m" + dateTime + " [Recovery] " + logDateTime + " failure caught in a request handler:\n" +
         value + "\n" + trace + "\x1b[0m\n";
}

void RunWithRecovery(Context& ctx, const std::function<void()>& next) {
  try {
    next();
  } catch (const std::exception& e) {
    Report(ctx, e.what(), TraceText());
  } catch (...) {
    // A thrown value that is no std::exception carries no text to read, hence the fixed wording.
    Report(ctx, "unknown exception", TraceText());
  }
}

void SettleWriteFailure(Context& ctx, const std::string& text, bool clientGone) {
  if (clientGone) {
    base::Write(base::Stream::Err, ClientGoneReport(base::LocalDateTime(), text, ctx.Req().MaskedHead()));
    ctx.Errors().push_back(text);
  } else {
    // Nothing was thrown, so there is no stack to show.
    Report(ctx, text, "(no stack trace: the connection failed while the answer was written)\n");
  }
}

}  // namespace service
