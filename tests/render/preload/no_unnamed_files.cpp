// A file system that makes no unnamed files, for the renderer's tests: loaded
// into the program with LD_PRELOAD, it refuses every open with O_TMPFILE as
// such a file system does (EOPNOTSUPP) and passes every other open on. Its
// four functions are seen from outside, whatever the build hides.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

bool Unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int Refused() {
  errno = EOPNOTSUPP;
  return -1;
}

// The mode, where the flags say that one follows.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || Unnamed(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const Open next = Next<Open>("open");
  return Unnamed(flags) ? Refused() : next(path, flags, mode);
}

extern "C" [[gnu::visibility("default")]] int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const Open next = Next<Open>("open64");
  return Unnamed(flags) ? Refused() : next(path, flags, mode);
}

extern "C" [[gnu::visibility("default")]] int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const OpenAt next = Next<OpenAt>("openat");
  return Unnamed(flags) ? Refused() : next(folder, path, flags, mode);
}

extern "C" [[gnu::visibility("default")]] int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const OpenAt next = Next<OpenAt>("openat64");
  return Unnamed(flags) ? Refused() : next(folder, path, flags, mode);
}
