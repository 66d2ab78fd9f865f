/*
 * Pins the exact bytes the JSON encoder writes. Encode turns named values into one object with
 * sorted keys, while the Append functions add a single value to the caller's string, which is why
 * each check starts with an empty one. Whole strings are compared, so a change in escaping, key
 * order or number form shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/json.h"

using service::Encode;
using service::Envelope;

TEST(JsonEncode, DocumentedReplies) {
  // Dividing by 1024 is exact in binary, so 16303 / 1024.0 prints as 15.9208984375 with no
  // rounding digits, and 16384 / 1024.0 as 16 with no point.
  EXPECT_EQ(Encode({{"status", std::string("ok")}, {"cpu_num", std::int64_t{8}}, {"mem", 16303 / 1024.0}}),
            R"({"cpu_num":8,"mem":15.9208984375,"status":"ok"})");
  EXPECT_EQ(Encode({{"mem", 16384 / 1024.0}}), R"({"mem":16})");
  EXPECT_EQ(Encode({{"status", std::string("ok")}, {"result", std::string()}}), R"({"result":"","status":"ok"})");
  EXPECT_EQ(Encode({{"result", std::vector<std::string>{"a", "b"}}}), R"({"result":["a","b"]})");
  EXPECT_EQ(Encode({{"result", std::vector<std::string>{}}}), R"({"result":[]})");
  EXPECT_EQ(Encode({}), "{}");
  // Keys sort by bytes whatever the order they were set in.
  EXPECT_EQ(Encode({{"token", std::string("t")}, {"app", std::string("a")}, {"msg", std::string("m")},
                    {"status", std::string("s")}, {"result", std::string("r")}}),
            R"({"app":"a","msg":"m","result":"r","status":"s","token":"t"})");
}

TEST(JsonEncode, TextEscapes) {
  struct Case {
    // A std::string rather than a C string, so that the row with a zero byte keeps the "x" behind
    // it.
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {R"({"x":"y"})", R"("{\"x\":\"y\"}")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\f\b\x01\x1f", R"("\u000c\u0008\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                     // cut-off sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},             // overlong form: one replacement per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},   // surrogate
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"中文 é 😀", "\"中文 é 😀\""},
  };
  for (const auto& c : cases) {
    std::string out;
    service::AppendJsonText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonEncode, Numbers) {
  // Plain digits run from 1e-6 up to below 1e21. Outside that range an exponent is used: 1e-7
  // stays "1e-7" and 1e21 becomes "1e+21".
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},        {-0.0, "-0"},       {16.0, "16"},         {15.5, "15.5"},      {-2.25, "-2.25"},
      {0.1, "0.1"},      {1e-6, "0.000001"}, {1e-7, "1e-7"},       {2.5e-10, "2.5e-10"}, {1e21, "1e+21"},
      {1e20, "100000000000000000000"},      {123456789.125, "123456789.125"}, {1.5e300, "1.5e+300"},
  };
  for (const auto& c : cases) {
    std::string out;
    service::AppendJsonNumber(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  service::AppendJsonInt(out, -42);
  EXPECT_EQ(out, "-42");
}

TEST(JsonEncode, NonFiniteNumberFailsTheReply) {
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // JSON has no form for these values, so the encoder throws instead of writing a reply a client
    // could not parse.
    EXPECT_THROW(Encode({{"mem", bad}}), service::EncodeError);
  }
}
