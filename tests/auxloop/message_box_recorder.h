// Records what the message box was asked to show, in place of a real one:
// the test program offers `MessageBoxA` by name, where the machine looks.
#pragma once

#include <string>

namespace sondrel_test {

struct MessageBoxRecord {
  int count = 0;  // boxes shown so far
  void* owner = nullptr;
  std::string text;
  std::string caption;
  unsigned type = 0;
};

extern MessageBoxRecord messageBoxes;

}  // namespace sondrel_test
