/*
 * Applies a keyed XOR stream to bytes and converts the result to and from hexadecimal. Encrypt and
 * Decrypt are the same Rc4 call, because XOR with an identical key stream undoes itself.
 * EncryptHex ciphers first and then writes digits. DecryptHex parses every digit before it uses
 * the key, so malformed hex is reported ahead of a bad key size.
 */
#include "checker/cipher.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"

namespace checker {

namespace {

Result<std::string> Rc4(std::string_view src, std::string_view key) {
  // An empty key must be refused here, since key.size() is the divisor in the key schedule below.
  if (key.empty() || key.size() > 256) {
    return Fail("rc4: invalid key size " + std::to_string(key.size()));
  }
  std::array<std::uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The byte cast wraps the sum modulo 256, which keeps s[j] inside the table. A shorter key
    // repeats: with 3 bytes, i = 4 takes key[1].
    j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key[i % key.size()]));
    std::swap(s[i], s[j]);
  }
  std::string out(src.size(), '\0');
  std::uint8_t i = 0;
  j = 0;
  for (size_t k = 0; k < src.size(); ++k) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    std::uint8_t ks = s[static_cast<std::uint8_t>(s[i] + s[j])];
    out[k] = static_cast<char>(static_cast<std::uint8_t>(src[k]) ^ ks);
  }
  return out;
}

// The offending byte as its code point and the character itself, e.g. U+0067 'g'.
std::string InvalidByteText(unsigned char c) {
  const char* const kDigits = base::kHexUpper;
  std::string text = "hex: invalid byte: U+00";
  text += kDigits[c >> 4];
  text += kDigits[c & 15];
  text += " '";
  if (c < 0x20 || c == 0x7F) {  // a control byte is shown as an escape
    text += "\\x";
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  } else if (c < 0x80) {
    text += static_cast<char>(c);
  } else {  // the character of that code point, in UTF-8
    // Two bytes suffice up to U+00FF: 0xE9 gives 0xC3 0xA9.
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  text += "'";
  return text;
}

}  // namespace

Result<std::string> Encrypt(std::string_view src, std::string_view key) { return Rc4(src, key); }

Result<std::string> Decrypt(std::string_view src, std::string_view key) { return Rc4(src, key); }

Result<std::string> EncryptHex(std::string_view src, std::string_view key) {
  auto bytes = Encrypt(src, key);
  if (!bytes) return std::unexpected(bytes.error());
  const char* const kDigits = base::kHexLower;
  std::string out;
  out.reserve(bytes->size() * 2);
  // Unsigned, so that bytes from 0x80 up cannot turn into negative digit indexes.
  for (unsigned char c : *bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Result<std::string> DecryptHex(std::string_view src, std::string_view key) {
  std::string bytes;
  bytes.reserve(src.size() / 2);
  size_t i = 0;
  // Written as i + 1 because size() - 1 would wrap around on empty input. An unpaired last
  // character leaves i pointing at it.
  for (; i + 1 < src.size(); i += 2) {
    int hi = base::HexValue(src[i]);
    if (hi < 0) return Fail(InvalidByteText(static_cast<unsigned char>(src[i])));
    int lo = base::HexValue(src[i + 1]);
    if (lo < 0) return Fail(InvalidByteText(static_cast<unsigned char>(src[i + 1])));
    bytes += static_cast<char>((hi << 4) | lo);
  }
  if (i < src.size()) {  // one unpaired character: an invalid one is named first
    if (base::HexValue(src[i]) < 0) {
      return Fail(InvalidByteText(static_cast<unsigned char>(src[i])));
    }
    return Fail("hex: odd length hex string");
  }
  return Decrypt(bytes, key);
}

}  // namespace checker
