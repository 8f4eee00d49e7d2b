// PowerOf, the powers of one base with its logarithm taken once, gives
// exactly the bits of Pow(base, y) for every y, alone and in either lane of a
// pair, for bases in its core and outside it; and one constructed at compile
// time holds the bits of one constructed at run time.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "elementary/elementary.h"
#include "tests/elementary/ulp_error.h"

namespace sondrel {
namespace {

using testing::Bits;
using testing::kInf;
using testing::kMax;
using testing::kMinNormal;
using testing::kNaN;
using testing::kTrue0;

// The laws' bases, others in the core, at and beside 1, at the ends of the
// normals, and outside the core (subnormal, zero, negative, infinite, NaN).
constexpr double kBases[] = {95000.0,
                             500.0,
                             600.0,
                             2.0,
                             10.0,
                             0.5,
                             1e-300,
                             1e300,
                             1.0,
                             1.0000000000000002,
                             0.9999999999999999,
                             kMinNormal,
                             kMax,
                             0x0.fffffffffffffp-1022,
                             kTrue0,
                             0.0,
                             -0.0,
                             -2.0,
                             -0.5,
                             kInf,
                             -kInf,
                             kNaN};

// Exponents for one base: the special values, integers and halves, the
// laws' ranges, random patterns, and y ln base at the edges of the normal
// results and beyond.
std::vector<double> Exponents(double base, std::uint64_t seed) {
  std::vector<double> v = {
      0.0,   -0.0, 1.0,   -1.0, 0.5, 1.5, 2.0, 3.0, -3.0, 0x1p53, 0x1p64, -0x1p64, 0x1.0000000000001p64,
      1e300, kInf, -kInf, kNaN};
  const double edges[] = {708.0, -708.0, 709.78, -745.13, 800.0};
  const double logBase = Log(Abs(base));
  testing::Random random{seed};
  for (int i = 0; i < 1500; ++i) {
    switch (i % 5) {
      case 0: v.push_back(random.Uniform(0, 1)); break;
      case 1: v.push_back(random.Uniform(-130, 130)); break;
      case 2: v.push_back(random.AnyDouble()); break;
      case 3: v.push_back((edges[i / 5 % 5] + random.Uniform(-0x1p-30, 0x1p-30)) / logBase); break;
      default: v.push_back(Floor(random.Uniform(-1100, 1100))); break;
    }
  }
  return v;
}

TEST(PowerOf, MatchesPowBitForBitForEveryBaseAndExponent) {
  const std::uint64_t seed = testing::Seed();
  for (const double base : kBases) {
    const PowerOf power{base};
    const std::vector<double> ys = Exponents(base, seed);
    int failures = 0;
    for (std::size_t i = 0; i < ys.size() && failures < 3; ++i) {
      const double a = ys[i], b = ys[(i * 7 + 1) % ys.size()];
      const std::uint64_t atA = Bits(Pow(base, a)), atB = Bits(Pow(base, b));
      const DoublePair pair = power(MakePair(a, b));
      const DoublePair swapped = power(MakePair(b, a));
      const bool same = Bits(power(a)) == atA && Bits(Lane0(pair)) == atA && Bits(Lane1(pair)) == atB &&
                        Bits(Lane0(swapped)) == atB && Bits(Lane1(swapped)) == atA;
      if (!same) ++failures;
      EXPECT_TRUE(same) << "PowerOf(" << base << ") of " << a << " (beside " << b << ") differs from Pow; seed "
                        << seed;
    }
  }
}

// The same bases, their logarithms taken by the compiler.
template <std::size_t... i>
constexpr std::array<PowerOf, sizeof...(i)> ConstantsOf(std::index_sequence<i...>) {
  return {PowerOf{kBases[i]}...};
}
constexpr auto kConstants = ConstantsOf(std::make_index_sequence<std::size(kBases)>());

TEST(PowerOf, ConstantHoldsTheBitsOfOneBuiltAtRunTime) {
  for (std::size_t i = 0; i < std::size(kBases); ++i) {
    volatile double unseen = kBases[i];  // so that this one is built at run time
    const PowerOf atRunTime{unseen};
    const PowerOf& constant = kConstants[i];
    const pow_detail::BothLanes PowerOf::*fields[] = {&PowerOf::logHigh, &PowerOf::logLow, &PowerOf::logHighUpper,
                                                      &PowerOf::logHighLower};
    for (const auto field : fields) {
      for (int lane = 0; lane < 2; ++lane) {
        EXPECT_EQ(Bits((constant.*field).lanes[lane]), Bits((atRunTime.*field).lanes[lane])) << "base " << kBases[i];
      }
    }
    for (const double y : {0.25, -3.0, 1.5, 700.0 / Log(95000.0)}) {
      EXPECT_EQ(Bits(constant(y)), Bits(Pow(kBases[i], y))) << "base " << kBases[i] << ", y " << y;
    }
  }
}

}  // namespace
}  // namespace sondrel
