// System error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/system_error.h"

// Checks that SystemErrorText takes a text found with the us flag set or clear, strips the line
// break at its end, and otherwise names the code.
TEST(SystemErrorText, SystemTextWithoutLineBreakElseTheCode) {
  auto lookup = [](std::uint32_t code, bool us) -> std::optional<std::string> {
    if (code == 5 && us) return "Access denied.\r\n";
    if (code == 6 && !us) return "Zugriff verweigert.\n";
    return std::nullopt;
  };
  EXPECT_EQ(base::SystemErrorText(5, lookup), "Access denied.");
  EXPECT_EQ(base::SystemErrorText(6, lookup), "Zugriff verweigert.");
  EXPECT_EQ(base::SystemErrorText(12029, lookup), "winapi error #12029");
}
