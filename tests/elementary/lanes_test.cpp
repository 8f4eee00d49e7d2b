// The two-lane entry points give exactly the bits of the scalar functions in
// each lane, over seeded random inputs drawn from every part of the domain
// and the special values, in either lane, whether the pair takes the core or
// falls back lane by lane.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "elementary/elementary.h"
#include "tests/elementary/ulp_error.h"

namespace sondrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Inputs of every kind: specials, the machine's ranges, random patterns.
std::vector<double> Inputs(std::uint64_t seed) {
  std::vector<double> v = {0.0,
                           -0.0,
                           4.9e-324,
                           -4.9e-324,
                           2.2250738585072014e-308,
                           1.0,
                           -1.0,
                           19.5,
                           20.0,
                           511.99999999999994,
                           512.0,
                           707.99,
                           708.0,
                           709.9,
                           -745.5,
                           1e300,
                           -1e300,
                           kInf,
                           -kInf,
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  testing::Random random{seed};
  for (int i = 0; i < 20000; ++i) {
    switch (i % 6) {
      case 0: v.push_back(random.AnyDouble()); break;
      case 1: v.push_back(random.Uniform(-1, 1)); break;
      case 2: v.push_back(random.Uniform(-20, 20)); break;
      case 3: v.push_back(random.Uniform(-7, 7)); break;
      case 4: v.push_back(random.Uniform(-800, 800)); break;
      default: v.push_back(random.Uniform(-0.0625, 0.0625)); break;
    }
  }
  return v;
}

struct LaneCase {
  const char* name;
  double (*scalar)(double);
  DoublePair (*pair)(DoublePair);
};

TEST(ElementaryLanes, PairMatchesScalarBitForBit) {
  const LaneCase cases[] = {
      {"Tanh", Tanh, Tanh}, {"Cos", Cos, Cos},    {"Sin", Sin, Sin},
      {"Exp", Exp, Exp},    {"Sqrt", Sqrt, Sqrt}, {"Floor", Floor, Floor},
  };
  const std::uint64_t seed = testing::Seed();
  const std::vector<double> in = Inputs(seed);
  for (const LaneCase& c : cases) {
    int failures = 0;
    for (std::size_t i = 0; i < in.size() && failures < 5; ++i) {
      // Each input beside its neighbour in the list, in both lanes.
      const double a = in[i], b = in[(i * 7 + 1) % in.size()];
      const DoublePair got = c.pair(MakePair(a, b));
      const DoublePair swapped = c.pair(MakePair(b, a));
      const bool same = Bits(Lane0(got)) == Bits(c.scalar(a)) && Bits(Lane1(got)) == Bits(c.scalar(b)) &&
                        Bits(Lane0(swapped)) == Bits(c.scalar(b)) && Bits(Lane1(swapped)) == Bits(c.scalar(a));
      if (!same) ++failures;
      EXPECT_TRUE(same) << c.name << " lanes (" << a << ", " << b << ") differ from the scalar; seed " << seed;
    }
  }
}

}  // namespace
}  // namespace sondrel
