/*
 * Checks the table of delay ratios that Build fills and Lookup reads. Numerators and denominators
 * run from 1 to 8, and equal fractions share one entry, which leaves 43 in ascending order. The
 * tests compare the table with a written-out list, then check its order and symmetry separately,
 * and finally the clamping of the index.
 */
#include "params/ratio_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sondrel {
namespace {

// The position is the parameter value, so the order is part of the contract: 1:1 sits in the
// middle at 21, with 21 ratios on either side.
constexpr RatioEntry kExpected[43] = {
    {1, 8}, {1, 7}, {1, 6}, {1, 5}, {1, 4}, {2, 7}, {1, 3}, {3, 8}, {2, 5}, {3, 7}, {1, 2},
    {4, 7}, {3, 5}, {5, 8}, {2, 3}, {5, 7}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {1, 1},
    {8, 7}, {7, 6}, {6, 5}, {5, 4}, {4, 3}, {7, 5}, {3, 2}, {8, 5}, {5, 3}, {7, 4}, {2, 1},
    {7, 3}, {5, 2}, {8, 3}, {3, 1}, {7, 2}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
};

class RatioTableTest : public testing::Test {
 protected:
  void SetUp() override { table_.Build(); }
  RatioTable table_;
};

TEST_F(RatioTableTest, BuildsTheFortyThreeRatios) {
  ASSERT_EQ(table_.entryCount, 43);
  for (int i = 0; i < 43; ++i) {
    EXPECT_EQ(table_.entries[i].numerator, kExpected[i].numerator) << "index " << i;
    EXPECT_EQ(table_.entries[i].denominator, kExpected[i].denominator) << "index " << i;
  }
}

// Each ratio's inverse sits at 42 minus its index, as 1:2 at 10 and 2:1 at 32. Divisors up to 8
// are enough because no term is larger.
TEST_F(RatioTableTest, AscendingLowestTermsAndSymmetric) {
  for (int i = 0; i < table_.entryCount; ++i) {
    const RatioEntry& e = table_.entries[i];
    for (int d = 2; d <= 8; ++d) EXPECT_FALSE(e.numerator % d == 0 && e.denominator % d == 0) << "index " << i;
    if (i > 0) {
      const RatioEntry& prev = table_.entries[i - 1];
      // Cross-multiplying compares the fractions in integers, free of rounding, and the strict
      // sign also rules out duplicates.
      EXPECT_LT(prev.numerator * e.denominator, e.numerator * prev.denominator) << "index " << i;
    }
    const RatioEntry& mirror = table_.entries[42 - i];
    EXPECT_EQ(e.numerator, mirror.denominator) << "index " << i;
    EXPECT_EQ(e.denominator, mirror.numerator) << "index " << i;
  }
}

TEST_F(RatioTableTest, EqualFractionsCollapseIntoOneEntry) {
  struct Case {
    std::int32_t p, q, index;
  };
  const Case cases[] = {{2, 4, 10}, {4, 8, 10}, {3, 6, 10}, {6, 4, 28}, {3, 2, 28},
                        {8, 6, 26}, {4, 3, 26}, {8, 8, 21}, {2, 8, 4},  {8, 2, 38}};
  for (const Case& c : cases) {
    // The scan goes on after a match so that a second entry of equal value would be counted.
    int matches = 0, where = -1;
    for (int i = 0; i < table_.entryCount; ++i) {
      const RatioEntry& e = table_.entries[i];
      if (e.numerator * c.q == c.p * e.denominator) {
        ++matches;
        where = i;
      }
    }
    EXPECT_EQ(matches, 1) << c.p << ":" << c.q;
    EXPECT_EQ(where, c.index) << c.p << ":" << c.q;
  }
}

// Indices below 0 give the first ratio and those above 42 the last, out to the ends of the 32-bit
// range.
TEST_F(RatioTableTest, LookupClampsTheIndex) {
  struct Case {
    std::int32_t index;
    RatioEntry entry;
  };
  const Case cases[] = {
      {std::numeric_limits<std::int32_t>::min(), {1, 8}},
      {-1, {1, 8}},
      {0, {1, 8}},
      {21, {1, 1}},
      {42, {8, 1}},
      {43, {8, 1}},
      {99, {8, 1}},
      {std::numeric_limits<std::int32_t>::max(), {8, 1}},
  };
  for (const Case& c : cases) {
    const RatioEntry e = table_.Lookup(c.index);
    EXPECT_EQ(e.numerator, c.entry.numerator) << "index " << c.index;
    EXPECT_EQ(e.denominator, c.entry.denominator) << "index " << c.index;
  }
  for (std::int32_t i = 0; i < 43; ++i) EXPECT_EQ(table_.Lookup(i).numerator, kExpected[i].numerator) << i;
}

}  // namespace
}  // namespace sondrel
