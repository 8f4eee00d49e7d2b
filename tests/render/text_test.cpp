// Text helpers: the machine's code page, numbers.
#include "tools/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sondrel::render {
namespace {

TEST(Text, MachineTextsBecomeUtf8WithoutTheirLineBreak) {
  EXPECT_EQ(MachineTextToUtf8("180.0\xB0"), "180.0\xC2\xB0");  // the degree sign
  EXPECT_EQ(MachineTextToUtf8("126.03bpm 476.09ms 2.10Hz\n"), "126.03bpm 476.09ms 2.10Hz");
  EXPECT_EQ(MachineTextToUtf8("\x80"), "\xE2\x82\xAC");  // the euro sign of the code page
  EXPECT_EQ(MachineTextToUtf8(nullptr), "");
}

TEST(Text, WidthCountsCharactersNotBytes) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  const Case cases[] = {{"", 0}, {"Delay=500ms", 11}, {"ModStereo=90\xC2\xB0", 13}, {"\xE2\x82\xAC 5", 3}};
  for (const Case& c : cases) EXPECT_EQ(TextWidth(c.text), c.width) << c.text;
}

TEST(Text, NumbersMustBeWhole) {
  double d = 0.0;
  EXPECT_TRUE(ParseNumber(" 1.5 ", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(ParseNumber("+2", d));
  EXPECT_FALSE(ParseNumber("1.5s", d));
  EXPECT_FALSE(ParseNumber("", d));
  EXPECT_FALSE(ParseNumber("inf", d));
  EXPECT_FALSE(ParseNumber("nan", d));
  // Infinities are real numbers here (-inf dB), NaN is none.
  EXPECT_TRUE(ParseReal(" -inf ", d));
  EXPECT_EQ(d, -HUGE_VAL);
  EXPECT_TRUE(ParseReal("+2.5", d));
  EXPECT_EQ(d, 2.5);
  EXPECT_FALSE(ParseReal("nan", d));
  EXPECT_FALSE(ParseReal("-inf dB", d));
  EXPECT_FALSE(ParseReal("", d));
  long long i = 0;
  EXPECT_TRUE(ParseInteger("-12", i));
  EXPECT_EQ(i, -12);
  EXPECT_FALSE(ParseInteger("12.0", i));
  EXPECT_FALSE(ParseInteger("99999999999999999999", i));
}

}  // namespace
}  // namespace sondrel::render
