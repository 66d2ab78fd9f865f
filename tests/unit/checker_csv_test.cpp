// The CSV reader of tasklist's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/csv.h"

namespace checker {
namespace {

// A doubled quote stands for one, and quoted fields keep spaces and line breaks. The first record
// sets the field count: one field after a record of two fails the whole parse.
TEST(CheckerCsv, QuotedFieldsAndRecordLengths) {
  EXPECT_EQ(ParseCsv("\"a\"\"b\",\" c\"\n").value(), (std::vector<std::vector<std::string>>{{"a\"b", " c"}}));
  EXPECT_EQ(ParseCsv("\"x\ny\",z\n").value(), (std::vector<std::vector<std::string>>{{"x\ny", "z"}}));
  EXPECT_EQ(ParseCsv("\"a.exe\",\"1\"\r\n\"b.exe\"\r\n").error().text, "record on line 2: wrong number of fields");
}

}  // namespace
}  // namespace checker
