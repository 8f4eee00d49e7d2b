// The two-lane and the four-lane entry points give exactly the bits of the
// scalar functions in each lane, over seeded random inputs drawn from every
// part of the domain and the special values, in every lane, whether the pair
// or the quad takes the core or falls back lane by lane; and the oscillator's
// cosine gives Cos's bits at its phases (every one of the 2^32 with the full
// sweeps). The quads, and the per-frame laws over them, run where the
// processor has AVX2.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "elementary/elementary.h"
#include "elementary/processor.h"
#include "elementary/tables/trig_table.h"
#include "laws/laws.h"
#include "tests/elementary/quad_kernels.h"
#include "tests/elementary/ulp_error.h"

namespace sondrel {
namespace {

using testing::Bits;
using testing::kInf;
using testing::kMinNormal;
using testing::kNaN;

// Inputs of every kind: specials, the machine's ranges, random patterns.
std::vector<double> Inputs(std::uint64_t seed) {
  std::vector<double> v = {0.0, -0.0, 4.9e-324, -4.9e-324, 2.2250738585072014e-308, 1.0, -1.0, 19.5, 20.0,
                           511.99999999999994, 512.0, 707.99, 708.0, 709.9, -745.5, 1e300, -1e300, kInf, -kInf,
                           std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::signaling_NaN(),
                           // where rounding to an integer turns
                           0.5, -0.5, -2.5, 0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p52, -0x1p52, 0x1p52 + 1.0};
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

struct PowArguments {
  double x, y;
};

// (x, y) of every kind: the special values against each other; the laws'
// (95000 to y in [0, 1], a sine to 1.5); positive bases to moderate powers;
// y ln x at the edges of the normal results; random patterns; negative bases
// to integers; bases at and beside 1 to huge powers; bases about the
// smallest normal.
std::vector<PowArguments> PowInputs(std::uint64_t seed) {
  const double xs[] = {0.0,
                       -0.0,
                       4.9e-324,
                       kMinNormal,
                       0x0.fffffffffffffp-1022,
                       1.0,
                       -1.0,
                       1.0000000000000002,
                       0.9999999999999999,
                       0.5,
                       2.0,
                       -2.0,
                       95000.0,
                       1.7976931348623157e308,
                       kInf,
                       -kInf,
                       kNaN};
  const double ys[] = {0.0,   -0.0, 1.0,    -1.0,    0.5,    1.5,    2.0,
                       3.0,   -3.0, 1074.0, -1075.0, 0x1p53, 0x1p64, 0x1.0000000000001p64,
                       1e300, kInf, -kInf,  kNaN};
  std::vector<PowArguments> v;
  for (const double x : xs) {
    for (const double y : ys) v.push_back({x, y});
  }
  const double edges[] = {708.0, -708.0, 709.78, -745.13};
  testing::Random random{seed};
  for (int i = 0; i < 20000; ++i) {
    switch (i % 8) {
      case 0: v.push_back({random.Uniform(0, 16), random.Uniform(-300, 300)}); break;
      case 1: v.push_back({95000.0, random.Uniform(0, 1)}); break;
      case 2: v.push_back({random.Uniform(0, 1), 1.5}); break;
      case 3: {
        const double x = random.Uniform(0.5, 2);
        v.push_back({x, (edges[i / 8 % 4] + random.Uniform(-0x1p-30, 0x1p-30)) / Log(x)});
        break;
      }
      case 4: v.push_back({random.AnyDouble(), random.AnyDouble()}); break;
      case 5: v.push_back({-random.Uniform(0, 4), Floor(random.Uniform(-600, 600))}); break;
      case 6: {
        const double x = 1.0 + static_cast<double>(i / 8 % 5 - 2) * 0x1p-52;
        v.push_back({x, random.Uniform(-0x1p70, 0x1p70)});
        break;
      }
      default: v.push_back({kMinNormal * random.Uniform(0.25, 4), random.Uniform(-2, 2)}); break;
    }
  }
  return v;
}

TEST(ElementaryLanes, PowPairMatchesScalarBitForBit) {
  const std::uint64_t seed = testing::Seed();
  const std::vector<PowArguments> in = PowInputs(seed);
  int failures = 0;
  for (std::size_t i = 0; i < in.size() && failures < 5; ++i) {
    const PowArguments a = in[i], b = in[(i * 7 + 1) % in.size()];
    const DoublePair got = Pow(MakePair(a.x, b.x), MakePair(a.y, b.y));
    const DoublePair swapped = Pow(MakePair(b.x, a.x), MakePair(b.y, a.y));
    const std::uint64_t atA = Bits(Pow(a.x, a.y)), atB = Bits(Pow(b.x, b.y));
    const bool same = Bits(Lane0(got)) == atA && Bits(Lane1(got)) == atB && Bits(Lane0(swapped)) == atB &&
                      Bits(Lane1(swapped)) == atA;
    if (!same) ++failures;
    EXPECT_TRUE(same) << "Pow lanes (" << a.x << "^" << a.y << ", " << b.x << "^" << b.y
                      << ") differ from the scalar; seed " << seed;
  }
}

// The oscillator's angle of a 32-bit phase.
double Angle(std::uint32_t phase) { return static_cast<double>(phase) * kPi / 2147483648.0; }

// The quarter turns, the last phase, and the phases on either side of each
// step of Cos's reduction to k = round(32x/π) (as Cos rounds it), k = 1 to 64.
std::vector<std::uint32_t> EdgePhases() {
  std::vector<std::uint32_t> v = {0, 1u << 30, 1u << 31, 3u << 30, 0xFFFFFFFFu};
  const auto k = [](std::uint32_t phase) {
    return (Angle(phase) * tables::kThirtyTwoOverPi + kRoundingShift) - kRoundingShift;
  };
  for (int step = 1; step <= 64; ++step) {
    std::uint64_t below = 0, at = 0xFFFFFFFFu;  // k(below) < step <= k(at)
    while (at - below > 1) {
      const std::uint64_t middle = (below + at) / 2;
      (k(static_cast<std::uint32_t>(middle)) < step ? below : at) = middle;
    }
    for (const std::uint64_t p : {at - 1, at, at + 1}) v.push_back(static_cast<std::uint32_t>(p));
  }
  return v;
}

// CosInFirstTurn of phase p, alone and in either lane beside the phase ~p,
// is Cos's; false with a message otherwise.
bool FirstTurnMatchesCos(std::uint32_t phase, std::string& message) {
  const double x = Angle(phase), other = Angle(~phase);
  const std::uint64_t expected = Bits(Cos(x)), beside = Bits(Cos(other));
  const DoublePair pair = CosInFirstTurn(MakePair(x, other));
  const DoublePair swapped = CosInFirstTurn(MakePair(other, x));
  if (Bits(CosInFirstTurn(x)) == expected && Bits(Lane0(pair)) == expected && Bits(Lane1(pair)) == beside &&
      Bits(Lane0(swapped)) == beside && Bits(Lane1(swapped)) == expected) {
    return true;
  }
  char text[96];
  std::snprintf(text, sizeof text, "CosInFirstTurn differs from Cos at phase %u (x = %.17g)", phase, x);
  message = text;
  return false;
}

// The edge phases and a seeded sample; every phase with the full sweeps.
TEST(ElementaryLanes, CosInFirstTurnMatchesCosAtTheOscillatorsPhases) {
  std::vector<std::uint32_t> phases = EdgePhases();
  const std::uint64_t seed = testing::Seed();
  testing::Random random{seed};
  for (int i = 0; i < 100000; ++i) phases.push_back(static_cast<std::uint32_t>(random.Next()));
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < phases.size() && messages.size() < 5; ++i) {
    std::string message;
    if (!FirstTurnMatchesCos(phases[i], message)) messages.push_back(message + "; seed " + std::to_string(seed));
  }
  if (testing::FullSweeps()) {
    std::mutex found;
    testing::OnEveryCore(std::uint64_t{1} << 32, [&](unsigned, std::uint64_t phase) {
      std::string message;
      if (FirstTurnMatchesCos(static_cast<std::uint32_t>(phase), message)) return;
      const std::lock_guard<std::mutex> lock(found);
      if (messages.size() < 10) messages.push_back(message);
    });
  }
  for (const std::string& message : messages) ADD_FAILURE() << message;
}

// Quad i holds the values i to i + 3 of the list (wrapping), so that every
// value passes through each of the four lanes beside different neighbours.
std::vector<double> InQuads(const std::vector<double>& in) {
  std::vector<double> quads(4 * in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    for (std::size_t lane = 0; lane < 4; ++lane) quads[4 * i + lane] = in[(i + lane) % in.size()];
  }
  return quads;
}

// A quad kernel's every lane against the scalar function: false (with the
// first few values named) where a lane differs.
template <class Scalar>
bool QuadsMatch(const char* name, const std::vector<double>& in, quad_kernels::Unary quad, Scalar scalar,
                std::uint64_t seed) {
  const std::vector<double> quads = InQuads(in);
  std::vector<double> out(quads.size());
  quad(quads.data(), out.data(), quads.size());
  int failures = 0;
  for (std::size_t k = 0; k < quads.size() && failures < 5; ++k) {
    if (Bits(out[k]) == Bits(scalar(quads[k]))) continue;
    ++failures;
    ADD_FAILURE() << name << " in lane " << k % 4 << " of " << quads[k] << " differs from the scalar; seed " << seed;
  }
  return failures == 0;
}

TEST(ElementaryLanes, QuadMatchesScalarBitForBit) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  struct QuadCase {
    const char* name;
    double (*scalar)(double);
    quad_kernels::Unary quad;
  };
  const QuadCase cases[] = {
      {"Tanh", Tanh, quad_kernels::Tanh}, {"Cos", Cos, quad_kernels::Cos},    {"Sin", Sin, quad_kernels::Sin},
      {"Exp", Exp, quad_kernels::Exp},    {"Sqrt", Sqrt, quad_kernels::Sqrt}, {"Floor", Floor, quad_kernels::Floor},
  };
  const std::uint64_t seed = testing::Seed();
  const std::vector<double> in = Inputs(seed);
  for (const QuadCase& c : cases) QuadsMatch(c.name, in, c.quad, c.scalar, seed);
}

TEST(ElementaryLanes, PowQuadMatchesScalarBitForBit) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  const std::uint64_t seed = testing::Seed();
  const std::vector<PowArguments> in = PowInputs(seed);
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < in.size(); ++i) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      xs.push_back(in[(i + lane) % in.size()].x);
      ys.push_back(in[(i + lane) % in.size()].y);
    }
  }
  std::vector<double> out(xs.size());
  quad_kernels::Pow(xs.data(), ys.data(), out.data(), xs.size());
  int failures = 0;
  for (std::size_t k = 0; k < xs.size() && failures < 5; ++k) {
    if (Bits(out[k]) == Bits(Pow(xs[k], ys[k]))) continue;
    ++failures;
    ADD_FAILURE() << "Pow in lane " << k % 4 << " of " << xs[k] << "^" << ys[k] << " differs from the scalar; seed "
                  << seed;
  }
}

// The laws that move frame by frame, over quads: CosInFirstTurn at the
// oscillator's phases against Cos, the powers of the delay curve's base
// against Pow, and In Level's sine weight and the delay curve against their
// scalar laws, over their ranges, at their ends and beyond them.
TEST(ElementaryLanes, QuadLawsMatchTheScalarLaws) {
  if (!HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  const std::uint64_t seed = testing::Seed();
  testing::Random random{seed};
  std::vector<double> angles;
  for (const std::uint32_t phase : EdgePhases()) angles.push_back(Angle(phase));
  for (int i = 0; i < 20000; ++i) angles.push_back(Angle(static_cast<std::uint32_t>(random.Next())));
  QuadsMatch(
      "CosInFirstTurn", angles, quad_kernels::CosInFirstTurn, [](double x) { return Cos(x); }, seed);

  // The laws' arguments: the unit interval, its ends and the floats beside
  // them, what a float of it widens to, and outside it.
  std::vector<double> unit = {0.0, -0.0, 1.0, 0x1p-149, 0x1.fffffep-1, 1.0000000000000002, -1e-300, 2.0, -1.0};
  for (int i = 0; i < 20000; ++i) {
    const double u = random.Uniform(0, 1);
    unit.push_back(i % 2 == 0 ? u : static_cast<double>(static_cast<float>(u)));
  }
  QuadsMatch(
      "PowerOf(95000)", unit, quad_kernels::PowerOfDelayCurve, [](double y) { return Pow(kDelayCurveSpan, y); }, seed);
  QuadsMatch(
      "SineWeight", unit, quad_kernels::SineWeight, [](double x) { return SineWeight(x); }, seed);
  QuadsMatch(
      "DelayCurve", unit, quad_kernels::DelayCurve, [](double x) { return DelayCurve(x); }, seed);
}

// The delay curve of the smoothed Delay, a float, in pairs and in quads: at
// every 4099th float from -0.5 to 2.5, and at every float within 2^12 of the
// ends of the short way (1/8 and 2), of 0 and of 1; and at floats far out,
// infinite and NaN. Each group of four mixes floats from the short way and
// beyond it where the list does.
TEST(ElementaryLanes, DelayCurveOfFloatsMatchesTheScalarLaw) {
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> floats = {0.0f, -0.0f, 1.0f, 0.125f, 2.0f, 1e-30f, -1e30f, 1e30f, 3.4e38f, kInfF, -kInfF, kNaNF};
  for (const float edge : {0.125f, 2.0f, 0.0f, 1.0f}) {
    float below = edge;
    float above = edge;
    for (int i = 0; i < 4096; ++i) {
      below = std::nextafter(below, -kInfF);
      above = std::nextafter(above, kInfF);
      floats.push_back(below);
      floats.push_back(above);
    }
  }
  constexpr std::uint32_t kStride = 4099;
  for (std::uint32_t b = 0; b <= std::bit_cast<std::uint32_t>(2.5f); b += kStride) {
    floats.push_back(std::bit_cast<float>(b));
    if (b <= std::bit_cast<std::uint32_t>(0.5f)) floats.push_back(-std::bit_cast<float>(b));
  }
  std::vector<double> in(floats.begin(), floats.end());
  while (in.size() % 4 != 0) in.push_back(0.5);
  const auto scalar = [](double x) { return DelayCurve(x); };
  int failures = 0;
  for (std::size_t k = 0; k < in.size() && failures < 5; k += 2) {
    const DoublePair pair = DelayCurveOfFloats(MakePair(in[k], in[k + 1]));
    for (int lane = 0; lane < 2; ++lane) {
      const double x = in[k + static_cast<std::size_t>(lane)];
      if (Bits(lane == 0 ? Lane0(pair) : Lane1(pair)) == Bits(scalar(x))) continue;
      ++failures;
      ADD_FAILURE() << "DelayCurveOfFloats in lane " << lane << " of a pair at " << x << " differs from the scalar";
    }
  }
  if (HasAvx2()) QuadsMatch("DelayCurveOfFloats", in, quad_kernels::DelayCurveOfFloats, scalar, 0);
}

}  // namespace
}  // namespace sondrel
