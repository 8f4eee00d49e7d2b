// The machine library as the host loads it, once per program: the file that
// SONDREL_MACHINE_PATH names, bound through its two exports, and the
// description record its GetInfo gives. The interface and torture suites and
// both fuzzers drive the machine through it. A library that does not load
// ends the program with the reason: no test or input means anything without it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/host.h"

namespace sondrel_test {

inline const host::Library& MachineLibrary() {
  static host::Library library;
  static const bool loaded = library.Load(SONDREL_MACHINE_PATH);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", library.Error().c_str());
    std::abort();
  }
  return library;
}

inline const host::DescriptionInfo& MachineDescription() {
  static const host::DescriptionInfo info = host::ReadDescription(MachineLibrary().GetInfo());
  return info;
}

}  // namespace sondrel_test
