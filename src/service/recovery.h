#pragma once
// The failure recovery: catches what escapes a handler, reports it on standard
// error and answers 500; a client that went away is only recorded.
#include <functional>
#include <string>

#include "service/context.h"

namespace service {

// Runs next(); on a failure writes the report, sets status 500 and, unless
// an answer was made already (the client then gets that one), makes the
// empty 500 answer.
void RunWithRecovery(Context& ctx, const std::function<void()>& next);

// Settles an answer made by the handler or the recovery that could not be
// written (text: "write tcp LOCAL->REMOTE: TEXT"): a client that went away
// is recorded as a private error and reported with the request head; any
// other write failure is a failure like a handler's (report, status 500).
void SettleWriteFailure(Context& ctx, const std::string& text, bool clientGone);

// The report texts (exposed for tests).
std::string ClientGoneReport(const std::string& dateTime, const std::string& error, const std::string& head);
std::string FailureReport(const std::string& dateTime, const std::string& logDateTime, const std::string& value,
                          const std::string& trace);

}  // namespace service
