// A byte stream read as a sequence of host calls: the torture suite's random
// host with its choices taken from the fuzzer's bytes, so that the fuzzer
// steers ticks, work calls, commands, dropped channels, value texts, saved
// states and machines towards whatever the coverage shows. Every check of
// the random host applies; a failed one aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/support/machine_library.h"
#include "tests/torture/host_driver.h"

// Loaded before the first input, so that a library that does not load ends
// the run at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sondrel_test::MachineLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sondrel_test::ByteChoices choices(data, size);
  sondrel_test::DriverOptions options;
  options.maxFrames = 2048;  // short calls, many of them per second
  options.maxMachines = 2;
  sondrel_test::HostDriver driver(sondrel_test::MachineLibrary(), choices, options, [](const std::string& what) {
    std::fprintf(stderr, "host_calls_fuzzer: %s\n", what.c_str());
    std::abort();
  });
  while (driver.Step()) {
  }
  return 0;
}
