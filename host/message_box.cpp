// The message box of a native build: the machine looks it up in the process
// by name, and the stand-in records what it was asked to show.
#include "host/message_box.h"

#if !defined(_WIN32)

namespace host {
MessageBoxCall lastMessageBox;
int messageBoxCount = 0;
}  // namespace host

extern "C" __attribute__((visibility("default"))) int MessageBoxA(void* owner, const char* text, const char* caption,
                                                                  unsigned type) {
  host::lastMessageBox = {owner, text != nullptr ? text : "", caption != nullptr ? caption : "", type};
  ++host::messageBoxCount;
  return 1;  // the OK button
}

#endif
