// Value texts as the host gets them from slot 14: the same bytes from the
// product under Wine as from the native build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/interface/machine_fixture.h"

namespace {

// The value is the raw one and may lie beyond the parameter's range, and the index may name no
// parameter, as -1 does. The text is compared whole, including a closing newline where there is
// one.
struct TextCase {
  int index, value;
  const char* text;
};

// Parameter 8 at 80 shows the derivation: 80 Hz halved six times is 1.25 Hz, hence 800 ms and 75
// bpm. Parameter 19 holds at its ends, so 43 and 200 read like 42. The degree sign is the single
// byte B0, not UTF-8.
const TextCase kTexts[] = {
    {0, 0, "Dry"},
    {0, 1, "99% dry 0% wet"},
    {0, 78, "43% dry 43% wet"},
    {0, 96, "23% dry 60% wet"},
    {0, 127, "0% dry 98% wet"},
    {0, 128, "Wet"},
    {1, 0, "-inf dB"},
    {1, 1, "-57.333 dB"},
    {1, 64, "-4.515 dB"},
    {1, 128, "0.000 dB"},
    {2, 0, "Left"},
    {2, 1, "-98"},
    {2, 63, "-1"},
    {2, 64, "Center"},
    {2, 65, "+1"},
    {2, 127, "+98"},
    {2, 128, "Right"},
    {3, 64, "50.000%"},
    {4, 0, "40.0 Hz"},
    {4, 64, "894.4 Hz"},
    {4, 128, "20000.0 Hz"},
    {5, 0, "Off"},
    {5, 1, "On"},
    {6, 64, "489.9 Hz"},
    {8, 0, "819.200s"},
    {8, 80, "75.00bpm 800.00ms 1.25Hz\n"},
    {8, 96, "200.00ms 5.00Hz\n"},
    {8, 128, "80.00Hz 12.50ms\n"},
    {9, 64, "12.500%"},
    {10, 64, "180.0\xB0"},
    {11, 0, "A"},
    {11, 1, "B"},
    {11, 2, "--"},
    {13, 0, "-inf dB"},
    {13, 80, "-2.40 dB"},
    {13, 128, "0.00 dB"},
    {18, 0, "19000.000Hz"},
    {18, 16384, "61.64Hz 16.22ms\n"},
    {18, 20000, "57.47ms 17.40Hz\n"},
    {18, 26045, "126.03bpm 476.09ms 2.10Hz\n"},
    {18, 30000, "1.899s"},
    {18, 32768, "5.000s"},
    {19, 21, "1:1 (1.00x)"},
    {19, 28, "3:2 (1.50x)"},
    {19, 42, "8:1 (8.00x)"},
    {19, 43, "8:1 (8.00x)"},
    {19, 200, "8:1 (8.00x)"},
    {19, -7, "1:8 (0.12x)"},
    {21, 1, "On"},
    {22, 0, "--"},
    {-1, 0, "--"},
};

TEST(ValueText, TextsOfTheProductByteForByte) {
  auto m = sondrel_test::NewMachine();
  for (const TextCase& c : kTexts) {
    const char* text = m->ValueText(c.index, c.value);
    // A null stops the test here, because building a std::string from it in the next line would be
    // undefined.
    ASSERT_NE(text, nullptr) << c.index << " " << c.value;
    EXPECT_EQ(std::string(text), c.text) << "parameter " << c.index << " value " << c.value;
  }
}

// The pointers are equal, so the second call overwrites the first text: 32 of 128 reads 25.000%
// through both. A caller must copy a text before asking for another.
TEST(ValueText, TwoMachinesShareOneTextBuffer) {
  auto a = sondrel_test::NewMachine();
  auto b = sondrel_test::NewMachine();
  const char* first = a->ValueText(3, 64);
  const char* second = b->ValueText(3, 32);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "25.000%");
}

}  // namespace
