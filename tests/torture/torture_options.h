// The torture programs' own arguments, read before GoogleTest sees the rest:
// --seed=N, --calls=N and --full (or SONDREL_TORTURE_SEED,
// SONDREL_TORTURE_CALLS and SONDREL_TORTURE_FULL=1 in the environment; the
// command line wins).
#pragma once

#include <cstdint>

namespace sondrel_test {

struct TortureOptions {
  std::uint64_t seed = 1;
  std::int64_t calls = 20000;  // host calls of the random automation run
  bool full = false;           // the long scans at their full length, not their bounded form
};

// As given to this program.
const TortureOptions& Torture();

}  // namespace sondrel_test
