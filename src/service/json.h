#pragma once
// The reply envelope and its exact encoding: sorted keys, the escape table
// the exam client expects, integers, shortest doubles.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace service {

using Value = std::variant<std::string, std::int64_t, double, std::vector<std::string>>;

// std::string orders by unsigned bytes, which is the key order the encoding needs.
using Envelope = std::map<std::string, Value>;

// A value that cannot be encoded (a non-finite number). It fails the reply,
// which the failure recovery turns into a 500 answer.
struct EncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends the text in double quotes with the reply escapes.
void AppendJsonText(std::string& out, std::string_view text);
// Appends an integer: digits, "-" for negatives.
void AppendJsonInt(std::string& out, std::int64_t v);
// Appends a double: shortest round-trip digits, positional for 1e-6 <= |x| < 1e21,
// exponent form otherwise. Throws EncodeError for infinities and NaN.
void AppendJsonNumber(std::string& out, double x);

// The whole body of a JSON reply.
std::string Encode(const Envelope& envelope);

}  // namespace service
