/*
 * Brings names and registry strings into a UTF-8 form that can be compared. Lower-casing and
 * trimming both decode one code point at a time, and a decoded length of 0 marks bytes that are
 * not valid UTF-8: lower-casing copies such a byte, trimming stops at it. The UTF-16 conversion
 * builds its units from single bytes, so its input needs no alignment. No state is kept between
 * calls.
 */
#include "checker/text.h"

#include <cstdint>

#include "base/utf8.h"

namespace checker {

namespace {

using base::DecodeUtf8;
using base::EncodeUtf8;

bool In(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Upper case letters whose lower case is the next code point (even/odd pairs).
bool PairedUpper(char32_t c) {
  // In these ranges the even code point is the capital: U+0100 goes to U+0101.
  if (In(c, 0x100, 0x12F) || In(c, 0x132, 0x137) || In(c, 0x14A, 0x177) || In(c, 0x460, 0x481) ||
      In(c, 0x48A, 0x4BF) || In(c, 0x4D0, 0x52F) || In(c, 0x1E00, 0x1E95) || In(c, 0x1EA0, 0x1EFF)) {
    return c % 2 == 0;
  }
  // Here the odd one is the capital: U+0139 goes to U+013A.
  if (In(c, 0x139, 0x148) || In(c, 0x179, 0x17E) || In(c, 0x4C1, 0x4CE)) return c % 2 == 1;
  return false;
}

char32_t LowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // U+00D7 is the multiplication sign, which sits among the capitals but has no lower case.
  if (In(c, 0xC0, 0xDE) && c != 0xD7) return c + 32;
  if (PairedUpper(c)) return c + 1;
  switch (c) {
    case 0x130: return 'i';
    case 0x178: return 0xFF;
    case 0x386: return 0x3AC;
    case 0x38C: return 0x3CC;
    case 0x4C0: return 0x4CF;
    case 0x1E9E: return 0xDF;
    case 0x2126: return 0x3C9;
    case 0x212A: return 'k';
    case 0x212B: return 0xE5;
    default: break;
  }
  if (In(c, 0x388, 0x38A)) return c + 37;
  if (In(c, 0x38E, 0x38F)) return c + 63;
  // The range is split around U+03A2, which is unassigned.
  if (In(c, 0x391, 0x3A1) || In(c, 0x3A3, 0x3AB)) return c + 32;
  if (In(c, 0x400, 0x40F)) return c + 80;
  if (In(c, 0x410, 0x42F)) return c + 32;
  if (In(c, 0x531, 0x556)) return c + 48;
  if (In(c, 0x10A0, 0x10C5)) return c + 7264;
  if (In(c, 0x2160, 0x216F)) return c + 16;
  if (In(c, 0x24B6, 0x24CF)) return c + 26;
  if (In(c, 0xFF21, 0xFF3A)) return c + 32;
  return c;
}

bool IsSpace(char32_t c) {
  return c == ' ' || In(c, 0x09, 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || In(c, 0x2000, 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string ToLowerUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {  // not UTF-8: kept as it is
      // Only one byte is passed over, so a valid character right after it is still lower-cased.
      out += text[i++];
      continue;
    }
    EncodeUtf8(out, LowerRune(cp));
    i += n;
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t n = DecodeUtf8(text, begin, cp);
    if (n == 0 || !IsSpace(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    size_t n = DecodeUtf8(text, start, cp);
    // The decoded character must end exactly at the current end; a failed or shorter decode means
    // a malformed tail, which is kept.
    if (n != end - start || !IsSpace(cp)) break;
    end = start;
  }
  // The result points into the caller's text and is valid only as long as that text.
  return text.substr(begin, end - begin);
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    if (u == 0) break;
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = 0xFFFD;
    }
    EncodeUtf8(out, cp);
  }
  return out;
}

}  // namespace checker
