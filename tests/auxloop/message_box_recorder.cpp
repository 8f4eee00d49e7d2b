/*
 * Stands in for the system message box outside Windows: a call shows nothing, overwrites the
 * shared record, raises its count and returns at once, with null strings stored as empty.
 */
#include "tests/auxloop/message_box_recorder.h"

#if !defined(_WIN32)

namespace sondrel_test {
MessageBoxRecord messageBoxes;
}  // namespace sondrel_test

extern "C" __attribute__((visibility("default"))) int MessageBoxA(void* owner, const char* text, const char* caption,
                                                                  unsigned type) {
  sondrel_test::MessageBoxRecord& r = sondrel_test::messageBoxes;
  ++r.count;
  r.owner = owner;
  r.text = text != nullptr ? text : "";
  r.caption = caption != nullptr ? caption : "";
  r.type = type;
  return 1;  // the OK button
}

#endif
