// The torture programs' own arguments, read before GoogleTest sees the rest:
// --seed=N and --calls=N (or SONDREL_TORTURE_SEED and SONDREL_TORTURE_CALLS
// in the environment; the command line wins).
#pragma once

#include <cstdint>

namespace sondrel_test {

struct TortureOptions {
  std::uint64_t seed = 1;
  std::int64_t calls = 20000;  // host calls of the random automation run
};

// As given to this program.
const TortureOptions& Torture();

}  // namespace sondrel_test
