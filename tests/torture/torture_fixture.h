// The machine library as the host loads it, shared by the torture suites,
// and a run of the random host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/torture/host_driver.h"
#include "tests/torture/torture_options.h"

namespace sondrel_test {

inline const host::Library& TortureLibrary() {
  static host::Library library;
  static const bool loaded = library.Load(SONDREL_MACHINE_PATH);
  if (!loaded) ADD_FAILURE() << library.Error();
  return library;
}

// Makes `calls` host calls with the given seed; every failure becomes a
// test failure that names the seed, and the report goes to the log.
inline DriverCounts RunRandomHost(std::uint64_t seed, std::int64_t calls, DriverOptions options = {}) {
  options.trace = std::getenv("SONDREL_TORTURE_TRACE") != nullptr;
  SeededChoices choices(seed);
  HostDriver driver(TortureLibrary(), choices, options, [seed](const std::string& what) {
    ADD_FAILURE() << what << "\n  again with: --seed=" << seed
                  << " --gtest_filter=" << ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()
                  << "." << ::testing::UnitTest::GetInstance()->current_test_info()->name();
  });
  while (driver.Counts().calls < calls && driver.Step()) {
  }
  std::printf("  seed %llu: %s\n", static_cast<unsigned long long>(seed), driver.Report().c_str());
  return driver.Counts();
}

}  // namespace sondrel_test
