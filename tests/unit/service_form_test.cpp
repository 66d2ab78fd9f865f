// Query strings and request bodies as forms.
#include <gtest/gtest.h>

#include <string>

#include "service/form.h"

using service::Fields;

TEST(Forms, QueryParsing) {
  // Order and duplicates are kept. The pair with the broken escape %zz, the one holding a
  // semicolon and the empty piece between two ampersands are dropped, while "k" gets an empty
  // value and "=v" an empty name.
  Fields f = service::ParseQuery("a=1&b=x+y%21&a=2&bad=%zz&semi;colon=1&&k&=v");
  EXPECT_EQ(f, (Fields{{"a", "1"}, {"b", "x y!"}, {"a", "2"}, {"k", ""}, {"", "v"}}));
  EXPECT_EQ(service::FirstValue(f, "a"), "1");
  // A missing name reads the same as a field sent empty.
  EXPECT_EQ(service::FirstValue(f, "missing"), "");
}

// Origin form, absolute form (whose authority the guard screens) and "*";
// the path decoded with "+" kept, the query as sent.

TEST(Forms, BodyForms) {
  EXPECT_EQ(service::ParseBodyForm("application/x-www-form-urlencoded; charset=utf-8", "pids=1%2C2&pids=3"),
            (Fields{{"pids", "1,2"}, {"pids", "3"}}));
  // The file part must not show up among the fields, and the second part's header name is in lower
  // case but must still be found.
  std::string multipart =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nfile body\r\n"
      "--XyZ\r\ncontent-disposition: form-data; name=\"pids\"\r\nContent-Type: text/plain\r\n\r\n12,34\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"pids\"\r\n\r\n56\r\n--XyZ--\r\n";
  EXPECT_EQ(service::ParseBodyForm("multipart/form-data; boundary=XyZ", multipart),
            (Fields{{"pids", "12,34"}, {"pids", "56"}}));
  EXPECT_EQ(service::ParseBodyForm("multipart/form-data; boundary=\"XyZ\"", multipart).size(), 2u);
  EXPECT_TRUE(service::ParseBodyForm("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken").empty());
  EXPECT_TRUE(service::ParseBodyForm("text/plain", "pids=1").empty());
  EXPECT_TRUE(service::ParseBodyForm("", "pids=1").empty());
}
