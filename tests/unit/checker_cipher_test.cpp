/*
 * Checks the RC4 functions, which come as a pair on raw bytes and a pair on hex text with the same
 * signature. Known vectors fix the cipher text, round trips cover the byte values and key lengths,
 * and the error tests fix which input is refused and with what text. The calls share no state: a
 * call starts its key stream afresh, so equal beginnings encrypt to equal beginnings.
 */
#include <gtest/gtest.h>

#include <string>

#include "checker/cipher.h"

namespace checker {
namespace {

struct Vector {
  const char* key;
  const char* plain;
  const char* hex;
};

// Published RC4 vectors: the key stream is used from its first byte on.
TEST(CheckerCipher, PublishedVectors) {
  const Vector cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto hex = EncryptHex(c.plain, c.key);
    ASSERT_TRUE(hex.has_value());
    EXPECT_EQ(*hex, c.hex);
    auto back = DecryptHex(c.hex, c.key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.plain);
    auto bytes = Encrypt(c.plain, c.key);
    ASSERT_TRUE(bytes.has_value());
    auto plain = Decrypt(*bytes, c.key);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, c.plain);
  }
}

TEST(CheckerCipher, EmptyInputGivesEmptyResult) {
  // The list compiles only while the four functions have one and the same type.
  for (auto op : {Encrypt, Decrypt, EncryptHex, DecryptHex}) {
    auto r = op("", "k");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "");
  }
}

TEST(CheckerCipher, RoundTripAllByteValuesAndKeyLengths) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (size_t len : {1u, 2u, 12u, 255u, 256u}) {
    std::string key;
    // As 37 is odd, 256 steps give 256 different bytes, zero among them, so the key must be taken
    // by length and not as a C string.
    for (size_t i = 0; i < len; ++i) key += static_cast<char>((i * 37 + 11) & 0xFF);
    auto hex = EncryptHex(all, key);
    ASSERT_TRUE(hex.has_value()) << len;
    EXPECT_EQ(hex->size(), 512u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
    auto back = DecryptHex(*hex, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
  }
}

TEST(CheckerCipher, AcceptsUpperAndMixedCaseDigits) {
  auto upper = DecryptHex("BBF316E8D940AF0AD3", "Key");
  auto mixed = DecryptHex("BbF316e8D940aF0Ad3", "Key");
  ASSERT_TRUE(upper.has_value());
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*upper, "Plaintext");
  EXPECT_EQ(*mixed, "Plaintext");
}

TEST(CheckerCipher, FreshKeyStreamEveryCall) {
  // The reply token is a prefix of the client's parameter.
  auto shortHex = EncryptHex("tok", "dev-exam-key");
  auto longHex = EncryptHex("tok@https://exam.example", "dev-exam-key");
  ASSERT_TRUE(shortHex && longHex);
  // Three bytes make six digits, equal to the start of the longer text.
  EXPECT_EQ(*shortHex, longHex->substr(0, 6));
  EXPECT_EQ(*EncryptHex("tok", "dev-exam-key"), *shortHex);
}

TEST(CheckerCipher, KeySizeErrors) {
  std::string k256(256, 'k'), k257(257, 'k');
  EXPECT_TRUE(Encrypt("abc", k256).has_value());
  for (const std::string& bad : {std::string(), k257}) {
    // DecryptHex is left out because abc is not valid hex and would be refused for that reason as
    // well.
    for (auto op : {Encrypt, Decrypt, EncryptHex}) {
      auto r = op("abc", bad);
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().text.find("key size " + std::to_string(bad.size())), std::string::npos)
          << r.error().text;
    }
  }
}

TEST(CheckerCipher, DecodingErrors) {
  struct Case {
    const char* in;
    const char* mustContain;
  };
  // A byte is named by the code point of its value: 0xFF is U+00FF, printed as the UTF-8 bytes c3
  // bf, and a newline is shown escaped as \x0A.
  const Case cases[] = {
      {"abc", "odd length"},
      {"0g", "U+0067 'g'"},
      {"0g1", "U+0067 'g'"},
      {"ab ", "U+0020 ' '"},   // the unpaired last character is invalid: named before odd length
      {"zz", "U+007A 'z'"},    // the first of a pair is examined first
      {"0\xff", "U+00FF '\xc3\xbf'"},
      {"0\n", "U+000A '\\x0A'"},
  };
  for (const auto& c : cases) {
    auto r = DecryptHex(c.in, "key");
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_NE(r.error().text.find(c.mustContain), std::string::npos) << r.error().text;
  }
  auto odd = DecryptHex("abc", "key");
  // The loop above has asserted that this input fails, so error() may be read.
  EXPECT_EQ(odd.error().text.find("invalid"), std::string::npos);
}

}  // namespace
}  // namespace checker
