#pragma once
// The HTTP layer writes through the base layer's output writer and asks the
// base layer's platform facts; its files name them without the base:: prefix.
#include "base/output.h"
#include "base/platform.h"

namespace service {

using base::ConsoleLine;
using base::DescribeFrame;
using base::FlushOutput;
using base::FlushOutputFor;
using base::LocalDateTime;
using base::LocalTimeText;
using base::LogLine;
using base::SetSinkForTest;
using base::Stream;
using base::StdoutIsTerminal;
using base::ThrownFrames;
using base::Write;

}  // namespace service
