// The DLL's entry point, in place of the C runtime's start-up: the loader
// calls it when the library is attached to and detached from a process or a
// thread. Every piece of the library's own state is constant-initialised data
// (the description, the slot tables, the noise seed), so there is nothing to
// start and nothing to tear down, and nothing is called that a minimal
// Windows emulation might lack.
#if defined(_WIN32)

extern "C" int __attribute__((stdcall)) DllEntry(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;  // TRUE: the library may be used
}

#endif
