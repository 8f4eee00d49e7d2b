// The plot's labels of changes: stacked where they would overlap, never drawn over one another.
#include "tools/plot.h"

#include <gtest/gtest.h>

namespace sondrel::render {
namespace {

TEST(StackLabels, NoTwoLabelsInARowOverlap) {
  // Sixteen changes a few pixels apart, as --at 0.10 ... 0.55 land on a 5 s plot.
  std::vector<double> lefts, widths;
  for (int i = 0; i < 16; ++i) {
    lefts.push_back(100.0 + 6.5 * i);
    widths.push_back(i % 2 == 0 ? 40.0 : 110.0);
  }
  const std::vector<int> rows = StackLabels(lefts, widths, 4, 6.0);
  ASSERT_EQ(rows.size(), lefts.size());
  int placed = 0;
  for (std::size_t a = 0; a < rows.size(); ++a) {
    if (rows[a] < 0) continue;
    ++placed;
    for (std::size_t b = 0; b < a; ++b) {
      if (rows[b] != rows[a]) continue;
      const bool apart = lefts[a] >= lefts[b] + widths[b] + 6.0 || lefts[b] >= lefts[a] + widths[a] + 6.0;
      EXPECT_TRUE(apart) << "labels " << b << " and " << a << " in row " << rows[a];
    }
  }
  EXPECT_GE(placed, 4) << "each row holds one at least";
  EXPECT_LT(placed, 16) << "the rest are listed instead";
  // Far apart, every label stays in the lowest row.
  const std::vector<int> spread = StackLabels({0.0, 200.0, 400.0}, {100.0, 100.0, 100.0}, 4, 6.0);
  EXPECT_EQ(spread, (std::vector<int>{0, 0, 0}));
  // Given out of order, they are placed by where they stand.
  EXPECT_EQ(StackLabels({300.0, 0.0, 50.0}, {100.0, 100.0, 100.0}, 2, 6.0), (std::vector<int>{0, 0, 1}));
}

}  // namespace
}  // namespace sondrel::render
