// Entry of the torture program: the seed and the length of the random run
// come from the command line or the environment, and are printed first, so
// that any run can be made again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/torture/torture_options.h"

namespace sondrel_test {

namespace {

TortureOptions options;

bool Read(const char* text, const char* name, std::uint64_t& value) {
  const std::size_t n = std::strlen(name);
  if (text == nullptr || std::strncmp(text, name, n) != 0 || text[n] != '=') return false;
  value = std::strtoull(text + n + 1, nullptr, 0);
  return true;
}

}  // namespace

const TortureOptions& Torture() { return options; }

}  // namespace sondrel_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using sondrel_test::options;
  std::uint64_t value = 0;
  if (const char* seed = std::getenv("SONDREL_TORTURE_SEED")) options.seed = std::strtoull(seed, nullptr, 0);
  if (const char* calls = std::getenv("SONDREL_TORTURE_CALLS")) options.calls = std::strtoll(calls, nullptr, 0);
  if (const char* full = std::getenv("SONDREL_TORTURE_FULL"))
    options.full = *full != '\0' && std::strcmp(full, "0") != 0;
  for (int i = 1; i < argc; ++i) {
    if (sondrel_test::Read(argv[i], "--seed", value)) {
      options.seed = value;
    } else if (sondrel_test::Read(argv[i], "--calls", value)) {
      options.calls = static_cast<std::int64_t>(value);
    } else if (std::strcmp(argv[i], "--full") == 0) {
      options.full = true;
    } else {
      std::fprintf(stderr, "unknown argument %s (the torture program takes --seed=N, --calls=N and --full)\n", argv[i]);
      return 2;
    }
  }
  std::printf("torture: --seed=%llu --calls=%lld%s\n", static_cast<unsigned long long>(options.seed),
              static_cast<long long>(options.calls), options.full ? " --full" : "");
  std::fflush(stdout);
  return RUN_ALL_TESTS();
}
