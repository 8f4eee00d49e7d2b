#include "auxloop/message_box.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstdio>
#endif

namespace sondrel {

#if defined(_WIN32)

void ShowMessageBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }

#else

namespace {
// The Windows signature, so that a stand-in can record what the machine asks for.
using MessageBoxFunction = int (*)(void* owner, const char* text, const char* caption, unsigned type);
constexpr unsigned kOkButtonOnly = 0;  // MB_OK: one OK button, no icon
}  // namespace

void ShowMessageBox(const char* text, const char* caption) {
  const auto show = reinterpret_cast<MessageBoxFunction>(dlsym(RTLD_DEFAULT, "MessageBoxA"));
  if (show != nullptr) {
    show(nullptr, text, caption, kOkButtonOnly);
  } else {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  }
}

#endif

}  // namespace sondrel
