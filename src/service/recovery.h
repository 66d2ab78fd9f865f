#pragma once
// The failure recovery: catches what escapes a handler, reports it on standard
// error and answers 500; a client that went away is only recorded.
#include <functional>
#include <string>

#include "service/context.h"

namespace service {

// Runs next(); on a failure writes the report and settles the answer. A
// failed answer write that the context recorded is settled here too: a client
// that went away is recorded as a private error and reported with the request
// head; any other write failure is a failure like a handler's.
void RunWithRecovery(Context& ctx, const std::function<void()>& next);

// The report texts (exposed for tests).
std::string ClientGoneReport(const std::string& dateTime, const std::string& error, const std::string& head);
std::string FailureReport(const std::string& dateTime, const std::string& logDateTime, const std::string& value,
                          const std::string& trace);

}  // namespace service
