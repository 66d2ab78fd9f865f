// The reports of a failed handler and of a client gone while writing.
#include <gtest/gtest.h>

#include "service/recovery.h"
#include "service/server.h"

TEST(FailureReports, Form) {
  // The colour starts before the date and is reset after the stack, so the whole report is
  // coloured.
  EXPECT_EQ(service::FailureReport("2022/08/19 16:46:23", "2022/08/19 - 16:46:23", "boom", "f.cpp:1 (0x1)\n\tf\n"),
            "\n\n\x1b[31m2022/08/19 16:46:23 [Recovery] 2022/08/19 - 16:46:23 failure caught in a request handler:\n"
            "boom\nf.cpp:1 (0x1)\n\tf\n\x1b[0m\n");
  service::Request r;
  r.method = "GET";
  r.target = "/x";
  // The header name is in lower case, yet its value must still come out as a single star in the
  // report.
  r.headers = {{"Host", "h"}, {"authorization", "Basic c2VjcmV0"}};
  EXPECT_EQ(service::ClientGoneReport("D T", "write: broken pipe", r.MaskedHead()),
            "\n\n\x1b[31mD T write: broken pipe\nGET /x HTTP/1.1\r\nHost: h\r\nauthorization: *\r\n\r\n\x1b[0m\n");
}
