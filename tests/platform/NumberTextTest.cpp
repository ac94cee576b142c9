// Leading numbers of a text, as the descriptions, version files and server
// replies write them.
#include <gtest/gtest.h>

#include "platform/NumberText.h"

namespace {

// Each text is read as a 64-bit and a 32-bit number: past its width a value clamps, so 4294967295
// gives 2147483647 when narrow; reading stops at the first non-digit, as in 12.9, and a sign
// parted from its digits, as in "- 5", gives 0.
TEST(NumberText, LeadingNumbers) {
  struct Case {
    const char* text;
    std::int64_t wide;
    std::int32_t narrow;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"42", 42, 42},
      {"  \t-17|x", -17, -17},
      {"+8 MB", 8, 8},
      {"2019010100", 2019010100, 2019010100},
      {"4294967295", 4294967295, 2147483647},
      {"-4294967295", -4294967295, -2147483647},
      {"99999999999999999999999", 9223372036854775807, 2147483647},
      {"- 5", 0, 0},
      {"12.9", 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumberText::LeadingInt64(QString::fromLatin1(c.text)), c.wide);
    EXPECT_EQ(NumberText::LeadingInt32(QString::fromLatin1(c.text)), c.narrow);
  }
}

}  // namespace
