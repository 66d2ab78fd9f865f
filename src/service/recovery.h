#pragma once
// The failure recovery: catches what escapes a handler, reports it on standard
// error and answers 500; a client that went away is only recorded.
#include <functional>
#include <stdexcept>
#include <string>

#include "service/context.h"

namespace service {

// A network failure while an answer was written. clientGone is set when the
// peer reset, aborted or closed the connection (decided by the error code).
struct NetError : std::runtime_error {
  NetError(const std::string& text, bool clientGone) : std::runtime_error(text), clientGone(clientGone) {}
  bool clientGone;
};

// Runs next(); on a failure writes the report and settles the answer.
void RunWithRecovery(Context& ctx, const std::function<void()>& next);

// The report texts (exposed for tests).
std::string ClientGoneReport(const std::string& dateTime, const std::string& error, const std::string& head);
std::string FailureReport(const std::string& dateTime, const std::string& logDateTime, const std::string& value,
                          const std::string& trace);

}  // namespace service
