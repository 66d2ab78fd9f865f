// Request targets: origin form and absolute form.
#include <gtest/gtest.h>

#include "service/target.h"

// Runs each row of one table through service::ReadTarget and compares the authority, the decoded
// path and the query left as sent. An accepted target that names no path reads as "/", and a
// refused one gives an empty result.
TEST(RequestTarget, Forms) {
  struct Case {
    const char* target;
    bool ok;
    const char* authority;
    const char* path;
    const char* query;
  } cases[] = {
      {"/check/canenter?d=a%20b", true, "", "/check/canenter", "d=a%20b"},
      {"/a%20b+c", true, "", "/a b+c", ""},
      {"/%2fx", true, "", "//x", ""},
      {"?x=1", true, "", "/", "x=1"},
      {"*", true, "", "*", ""},
      {"http://127.0.0.1:50360/exam/exit?x", true, "127.0.0.1:50360", "/exam/exit", "x"},
      {"HTTPS://Evil.Example", true, "Evil.Example", "/", ""},  // a scheme in any letter case
      {"http://evil.example?x=1", true, "evil.example", "/", "x=1"},
      {"http://", false, "", "", ""},
      {"http://h#f/x", false, "", "", ""},  // a request target carries no fragment
      {"ftp://h/x", false, "", "", ""},
      {"x/y", false, "", "", ""},
      {"", false, "", "", ""},
      {"/a%2", false, "", "", ""},
      {"/a%g0", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto t = service::ReadTarget(c.target);
    // Acceptance is settled first, and a mismatch ends the test, so past this line an empty result
    // is an expected refusal with no fields to compare.
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    if (!t) continue;
    EXPECT_EQ(t->authority, c.authority) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
}
