// The message box as the machine shows it: no owner, one OK button, no icon.
#include "auxloop/message_box.h"

#include <gtest/gtest.h>

#include "tests/auxloop/message_box_recorder.h"

namespace sondrel {
namespace {

// A Windows build shows a real, modal box: nothing to look at from a test.
#if !defined(_WIN32)
TEST(MessageBox, ShowsTextUnderCaptionWithNoOwnerAndOneOkButton) {
  sondrel_test::MessageBoxRecord& shown = sondrel_test::messageBoxes;
  const int before = shown.count;
  ShowMessageBox("line one\nline two", "About zk Sondrel");
  EXPECT_EQ(shown.count, before + 1);
  EXPECT_EQ(shown.owner, nullptr);
  EXPECT_EQ(shown.text, "line one\nline two");
  EXPECT_EQ(shown.caption, "About zk Sondrel");
  EXPECT_EQ(shown.type, 0u) << "MB_OK: one OK button, no icon";
}
#endif

}  // namespace
}  // namespace sondrel
