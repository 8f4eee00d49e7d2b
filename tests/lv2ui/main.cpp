// The face's tests in a virtual X display of their own, started once before
// the first test and stopped with the program.
#include <gtest/gtest.h>

#include "tests/lv2ui/virtual_display.h"

namespace sondrel_ui_test {

VirtualDisplay& TheDisplay() {
  static VirtualDisplay display;
  return display;
}

}  // namespace sondrel_ui_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  sondrel_ui_test::TheDisplay();
  return RUN_ALL_TESTS();
}
