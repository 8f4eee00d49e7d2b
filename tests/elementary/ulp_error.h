// Error of a double result in ulps of the correctly rounded value of a
// higher-precision reference (__float128 through libquadmath, or long
// double where its 64 bits are enough), and the sweeps of the accuracy
// suites: dense over a range, or over seeded random bit patterns.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace sondrel::testing {

// The special doubles of the suites, and a double's bit pattern.
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kMax = std::numeric_limits<double>::max();
inline constexpr double kMinNormal = std::numeric_limits<double>::min();
inline constexpr double kTrue0 = std::numeric_limits<double>::denorm_min();
inline std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The spacing of doubles at the magnitude of v, the correctly rounded result
// (2^-1074 among the subnormals, 2^971 at and beyond the largest double).
inline double UlpOf(double v) {
  const double a = std::fabs(v);
  if (a >= std::numeric_limits<double>::max()) return 0x1p971;
  if (a < 0x1p-1022) return 0x1p-1074;
  return std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
}

// |got - exact| in ulps of exact rounded to double; 0 when both are the same
// NaN-ness or infinity, and infinite for a wrong NaN, infinity or zero sign.
template <class Wide>
double UlpError(double got, Wide exact) {
  const double rounded = static_cast<double>(exact);
  if (std::isnan(rounded) || std::isnan(got)) {
    return (std::isnan(rounded) && std::isnan(got)) ? 0.0 : std::numeric_limits<double>::infinity();
  }
  if (std::isinf(got)) {
    // Beyond the largest double, inf counts as 2^1024.
    if (std::isinf(rounded)) return got == rounded ? 0.0 : std::numeric_limits<double>::infinity();
    const Wide limit = static_cast<Wide>(got > 0 ? 0x1p1023 : -0x1p1023) * 2;
    const Wide distance = (limit - exact) / static_cast<Wide>(0x1p971);
    return static_cast<double>(distance < 0 ? -distance : distance);
  }
  if (got == 0.0 && rounded == 0.0 && std::signbit(got) != std::signbit(rounded)) {
    return std::numeric_limits<double>::infinity();  // wrong sign of zero
  }
  const Wide difference = static_cast<Wide>(got) - exact;
  const Wide magnitude = difference < 0 ? -difference : difference;
  return static_cast<double>(magnitude / static_cast<Wide>(UlpOf(rounded)));
}

// splitmix64: seeded random bit patterns.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double AnyDouble() { return std::bit_cast<double>(Next()); }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1p-53; }
};

// The seed of the random suites: SONDREL_ELEMENTARY_SEED, or a fixed one.
inline std::uint64_t Seed() {
  const char* text = std::getenv("SONDREL_ELEMENTARY_SEED");
  return text != nullptr ? std::strtoull(text, nullptr, 0) : 20240611u;
}

// The long sweeps (every float for Tanh, every phase for Cos, ...) run with
// SONDREL_ELEMENTARY_FULL=1.
bool FullSweeps();

// The threads of the sweeps: one per core.
inline unsigned SweepThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs body(t, i) for every i in [0, n), thread t of SweepThreads() taking
// every t-th i, so that a caller can keep one result per thread and merge them.
template <class Body>
void OnEveryCore(std::uint64_t n, Body body) {
  const unsigned threads = SweepThreads();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&body, t, threads, n] {
      for (std::uint64_t i = t; i < n; i += threads) body(t, i);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

}  // namespace sondrel::testing
