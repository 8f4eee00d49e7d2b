/*
 * Off Windows, each MessageBoxA call overwrites one shared record and raises a count.
 */
#pragma once

#include <string>

namespace host {

struct MessageBoxCall {
  void* owner;
  // Empty when the caller passed null.
  std::string text;
  std::string caption;
  unsigned type;
};

#if !defined(_WIN32)
extern MessageBoxCall lastMessageBox;
extern int messageBoxCount;
#endif

}  // namespace host
