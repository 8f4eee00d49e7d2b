// The progress line: it fits the terminal at every width, and says most where there is room.
#include "tools/progress.h"

#include <gtest/gtest.h>

namespace sondrel::render {
namespace {

TEST(ProgressLine, FitsEveryWidthAndKeepsTheMostNeededFigures) {
  const ProgressState state{0.25, 15.0, 60.0, 42.5, 95.0};
  // Width 0 leaves room for nothing, so the line must be empty there. Below 4 columns only the
  // length is checked.
  for (int width = 0; width <= 200; ++width) {
    const std::string line = FormatProgress(state, width);
    ASSERT_LE(static_cast<int>(line.size()), width) << "width " << width << ": " << line;
    if (width >= 4) {
      EXPECT_NE(line.find("25%"), std::string::npos) << width;
    }
  }
  struct Case {
    int width;
    const char* shows;
  };
  // The figures come from the state above: 95 seconds left read 1:35, and a quarter of the 40
  // cells in the widest bar is 10 marks.
  const Case cases[] = {{20, "] 25%"},  {30, " 1:35 left"}, {50, " 15.0/60.0 s"},
                        {60, " 42.5x"}, {79, "]"},          {200, "[##########------------------------------]"}};
  for (const Case& c : cases) {
    EXPECT_NE(FormatProgress(state, c.width).find(c.shows), std::string::npos)
        << c.width << ": " << FormatProgress(state, c.width);
  }
  // The speed is five characters long, so found at size minus 5 it ends the line.
  EXPECT_EQ(FormatProgress(state, 62).find("42.5x"), FormatProgress(state, 62).size() - 5);
  // 3725 s is 1 h, 2 min and 5 s.
  EXPECT_NE(FormatProgress({1.0, 60.0, 60.0, 1.0, 3725.0}, 80).find("1:02:05 left"), std::string::npos);
}

// A batch's one line: files done of all, then the time left while some are.
TEST(ProgressLine, BatchLineCountsFilesAndFitsEveryWidth) {
  for (int width = 0; width <= 120; ++width) {
    const std::string line = FormatBatchProgress(37, 100, 125.0, width);
    ASSERT_LE(static_cast<int>(line.size()), width) << "width " << width << ": " << line;
    if (width >= 6) {
      EXPECT_NE(line.find("37/100"), std::string::npos) << width;
    }
  }
  struct Case {
    std::size_t done, total;
    int width;
    const char* line;
  };
  const Case cases[] = {
      {37, 100, 79, "[##############--------------------------] 37/100 files 2:05 left"},
      {37, 100, 30, "[#####----------] 37/100 files"},
      {37, 100, 12, "37/100"},
      {0, 100, 40, "[--------------------------] 0/100 files"},
      {100, 100, 40, "[########################] 100/100 files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBatchProgress(c.done, c.total, 125.0, c.width), c.line) << c.width;
  }
}

}  // namespace
}  // namespace sondrel::render
