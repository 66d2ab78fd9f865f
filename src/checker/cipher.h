#pragma once
// The token cipher shared with the exam client: RC4 from the first key-stream
// byte, with a hexadecimal form for the request parameter and the reply token.
// Every call builds a fresh state from the key; nothing is shared.
#include <string>
#include <string_view>

#include "checker/error.h"

namespace checker {

// RC4 over bytes. Fails only for a key of 0 or more than 256 bytes.
Result<std::string> Encrypt(std::string_view src, std::string_view key);
Result<std::string> Decrypt(std::string_view src, std::string_view key);

// Encrypt, then lower-case hexadecimal digits (twice as long as src).
Result<std::string> EncryptHex(std::string_view src, std::string_view key);
// Hexadecimal (either case) to bytes, then Decrypt.
Result<std::string> DecryptHex(std::string_view src, std::string_view key);

}  // namespace checker
