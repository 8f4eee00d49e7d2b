// Accuracy of the elementary functions against __float128 references, in ulps
// of the correctly rounded result: every function must be faithful (below 1
// ulp) over dense sweeps of the arguments the machine passes and over seeded
// random bit patterns of the whole domain. Each suite prints its largest
// error. The largest errors measured with SONDREL_ELEMENTARY_FULL=1 (every
// float for Tanh, every 32-bit phase for Cos, 20 to 100 times the samples):
//   Tanh 0.541, Cos 0.525, Sin 0.521, Exp 0.507, Log 0.500, Log10 0.500,
//   Pow 0.509, Sinh 0.614, Cosh 0.508 ulp
// (the same bits on x86-64 and i686, which the lanes and golden suites check).
#ifdef SONDREL_HAVE_QUADMATH

#include <gtest/gtest.h>
#include <quadmath.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "elementary/elementary.h"
#include "tests/elementary/ulp_error.h"

namespace sondrel {
namespace {

// The __extension__ keyword keeps pedantic builds from warning about a type outside standard C++.
__extension__ typedef __float128 Quad;

using testing::Random;
using testing::UlpError;

constexpr double kFaithful = 1.0;
constexpr double kSaturatorScale = 2.543121337890625e-6;
constexpr double kPi = 3.141592653589793;

// The largest error seen so far and the arguments that gave it; y stays 0 for functions of one
// argument. Equal errors keep the earlier arguments.
struct Worst {
  double error = 0.0;
  double x = 0.0, y = 0.0;
  void Take(double e, double a, double b = 0.0) {
    if (e > error) {
      error = e;
      x = a;
      y = b;
    }
  }
};

// Scale of the sweeps: dense by default, every point with the full flag.
std::uint64_t Count(std::uint64_t normal, std::uint64_t full) { return testing::FullSweeps() ? full : normal; }

// Runs body(i, worst) for i in [0, n) over the machine's cores and merges the worsts.
template <class Body>
Worst Sweep(std::uint64_t n, Body body) {
  // Each thread updates its own entry, so body needs no lock. The entries are merged only after
  // the parallel loop has returned.
  std::vector<Worst> worsts(testing::SweepThreads());
  testing::OnEveryCore(n, [&](unsigned t, std::uint64_t i) { body(i, worsts[t]); });
  Worst all;
  for (const Worst& w : worsts) all.Take(w.error, w.x, w.y);
  return all;
}

void Report(const char* what, const Worst& w, std::uint64_t seed) {
  // 17 significant digits identify a double exactly, so a printed argument can be used to
  // reproduce the error. The check below is non-fatal, and later sweeps still run and report.
  std::printf("  %-44s max %.4f ulp at %.17g %.17g\n", what, w.error, w.x, w.y);
  EXPECT_LT(w.error, kFaithful) << what << " at " << w.x << ", " << w.y << " (seed " << seed << ")";
}

// The reference of each one-argument function.
struct Unary {
  const char* name;
  double (*ours)(double);
  Quad (*exact)(Quad);
};
const Unary kTanh{"Tanh", Tanh, tanhq}, kCos{"Cos", Cos, cosq}, kSin{"Sin", Sin, sinq}, kExp{"Exp", Exp, expq},
    kLog{"Log", Log, logq}, kLog10{"Log10", Log10, log10q}, kSinh{"Sinh", Sinh, sinhq}, kCosh{"Cosh", Cosh, coshq};

// Widening a double to Quad is exact, so both functions see the same argument and the error holds
// no rounding of the input.
double ErrorOf(const Unary& f, double x) { return UlpError(f.ours(x), f.exact(static_cast<Quad>(x))); }

// f over n arguments argument(i), in order.
template <class Argument>
void CheckRange(const Unary& f, const char* range, std::uint64_t n, Argument argument) {
  // Several threads call argument at once and in no fixed order, so it must depend on i alone. The
  // seed reported below is 0 because nothing is drawn at random.
  const Worst w = Sweep(n, [&](std::uint64_t i, Worst& worst) {
    const double x = argument(i);
    worst.Take(ErrorOf(f, x), x);
  });
  Report((std::string(f.name) + " " + range).c_str(), w, 0);
}

// f over n random arguments from draw(random), seeded per index so that any
// thread count gives the same points.
template <class Draw>
void CheckRandom(const Unary& f, const char* range, std::uint64_t n, Draw draw) {
  const std::uint64_t seed = testing::Seed();
  const Worst w = Sweep(n, [&](std::uint64_t i, Worst& worst) {
    // Multiplying by an odd constant modulo 2^64 maps different indices to different values, so no
    // two points of a sweep start from the same seed. Index 0 uses the base seed itself.
    Random random{seed ^ (i * 0x9E3779B97F4A7C15u)};
    const double x = draw(random);
    worst.Take(ErrorOf(f, x), x);
  });
  Report((std::string(f.name) + " " + range).c_str(), w, seed);
}

double AnyBits(Random& r) { return r.AnyDouble(); }

TEST(TanhAccuracy, SaturatorArgumentOfEveryFloat) {
  // The default step takes 2^32 / 4093, about 1.05 million patterns. Being odd, it also varies the
  // low bits, which a power of two would leave at zero; i * step stays below 2^32, so the cast
  // drops nothing.
  const std::uint64_t step = testing::FullSweeps() ? 1 : 4093;
  CheckRange(kTanh, "of float x 2.543e-6", (std::uint64_t{1} << 32) / step, [&](std::uint64_t i) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(i * step));
    return static_cast<double>(x) * kSaturatorScale;
  });
}

TEST(TanhAccuracy, WholeDomain) {
  CheckRandom(kTanh, "random bit patterns", Count(200000, 10000000), AnyBits);
  CheckRandom(kTanh, "random in [-20, 20]", Count(300000, 20000000), [](Random& r) { return r.Uniform(-20, 20); });
  CheckRandom(kTanh, "random in [-1/64, 1/64]", Count(100000, 5000000),
              [](Random& r) { return r.Uniform(-1.0 / 64, 1.0 / 64); });
}

TEST(CosAccuracy, OscillatorPhaseOfEvery32BitPhase) {
  const std::uint64_t step = testing::FullSweeps() ? 1 : 4093;
  // Phase 2^31 stands for pi, so 2^30 gives pi/2 and the largest phase falls just short of a full
  // turn. Dividing by a power of two adds no rounding of its own.
  CheckRange(kCos, "of phase pi/2^31", (std::uint64_t{1} << 32) / step, [&](std::uint64_t i) {
    return static_cast<double>(static_cast<std::uint32_t>(i * step)) * kPi / 2147483648.0;
  });
}

TEST(SinCosAccuracy, FilterAngles) {
  const std::uint64_t n = Count(100000, 10000000);
  // With i + 1 running from 1 to n, the points leave out lo and end at hi. The inner lambda copies
  // lo, hi and n, because it is used after span has returned.
  const auto span = [n](double lo, double hi) {
    return [=](std::uint64_t i) { return lo + (hi - lo) * static_cast<double>(i + 1) / static_cast<double>(n); };
  };
  // The factor is 2 pi rounded to float, so the largest angle is about 0.48 x 6.2832 = 3.016,
  // which the bound of 3.02 on w below covers.
  const auto tuning = [n](std::uint64_t i) {
    return 0.48 * static_cast<double>(i + 1) / static_cast<double>(n) * 6.2831854820251465;
  };
  CheckRange(kCos, "of f 6.2831854820251465, f in (0, 0.48]", n, tuning);
  CheckRange(kSin, "of f 6.2831854820251465, f in (0, 0.48]", n, tuning);
  CheckRange(kCos, "in (pi/2, pi)", n, span(kPi / 2, kPi));
  CheckRange(kSin, "in (pi/2, pi)", n, span(kPi / 2, kPi));
  CheckRange(kCos, "of (w + 1)/2, w in (0, 3.02]", n, [&](std::uint64_t i) { return (span(0, 3.02)(i) + 1.0) / 2.0; });
  CheckRange(kCos, "of (w - 1)/2, w in (0, 3.02]", n, [&](std::uint64_t i) { return (span(0, 3.02)(i) - 1.0) / 2.0; });
  CheckRange(kSin, "of u pi/2, u in [0, 1]", n, [&](std::uint64_t i) { return span(0, 1)(i) * (kPi / 2); });
}

// The doubles nearest to multiples of pi/2 and their neighbours: the reduced
// argument is tiny there and must keep its relative accuracy.
TEST(SinCosAccuracy, NearMultiplesOfHalfPi) {
  for (const Unary* f : {&kCos, &kSin}) {
    // Nine arguments share one multiple: i / 9 + 1 selects k and i % 9 - 4 the distance in
    // doubles, from -4 to 4. For i = 13 that is k = 2 and distance 0, the double nearest to pi.
    // The product is formed in Quad so that rounding happens once, at the conversion to double.
    CheckRange(*f, "near k pi/2", Count(1 << 17, 1 << 24) * 9, [](std::uint64_t i) {
      const Quad k = static_cast<Quad>(i / 9 + 1);
      double x = static_cast<double>(k * acosq(-1) / 2);
      const int offset = static_cast<int>(i % 9) - 4;
      // x is positive because k starts at 1, so stepping towards 0 goes down and stepping towards
      // 2^1023 goes up.
      for (int s = 0; s < (offset < 0 ? -offset : offset); ++s) x = std::nextafter(x, offset < 0 ? 0.0 : 0x1p1023);
      return x;
    });
  }
}

TEST(SinCosAccuracy, WholeDomain) {
  for (const Unary* f : {&kCos, &kSin}) {
    // Random bit patterns spread over all exponents and rarely land on moderate angles, so the two
    // uniform ranges below cover those separately.
    CheckRandom(*f, "random bit patterns", Count(200000, 10000000), AnyBits);
    CheckRandom(*f, "random in [-512, 512]", Count(300000, 20000000), [](Random& r) { return r.Uniform(-512, 512); });
    CheckRandom(*f, "random in [512, 2^30]", Count(50000, 2000000), [](Random& r) { return r.Uniform(512, 0x1p30); });
  }
  // A double whose distance to a multiple of pi/2 is among the smallest of all.
  const double hard = std::ldexp(6381956970095103.0, 797);
  EXPECT_LT(ErrorOf(kCos, hard), kFaithful);
  EXPECT_LT(ErrorOf(kSin, hard), kFaithful);
}

TEST(ExpAccuracy, DecayOfEverySampleRate) {
  // All 376001 whole sample rates are tested, with or without the full flag. At R = 8000 the
  // arguments are -1/24000 and -1/4000, so the results lie just below 1.
  const std::uint64_t n = 384000 - 8000 + 1;
  CheckRange(kExp, "of -1/(3R), R in 8000..384000", n,
             [](std::uint64_t i) { return -1.0 / (3.0 * static_cast<double>(8000 + i)); });
  CheckRange(kExp, "of -1/(0.5R), R in 8000..384000", n,
             [](std::uint64_t i) { return -1.0 / (0.5 * static_cast<double>(8000 + i)); });
}

TEST(ExpAccuracy, WholeDomain) {
  CheckRandom(kExp, "random bit patterns", Count(200000, 10000000), AnyBits);
  // Results overflow above about 709.78 and round to zero below about -745.13, so this range
  // crosses both limits.
  CheckRandom(kExp, "random in [-746, 710]", Count(300000, 20000000), [](Random& r) { return r.Uniform(-746, 710); });
  CheckRandom(kExp, "random in the subnormal results", Count(50000, 2000000),
              [](Random& r) { return r.Uniform(-745.2, -708); });
  CheckRandom(kExp, "random in [-2^-20, 2^-20]", Count(50000, 2000000),
              [](Random& r) { return r.Uniform(-0x1p-20, 0x1p-20); });
}

TEST(LogAccuracy, GainsAndSpans) {
  const std::uint64_t n = Count(200000, 20000000);
  // Starts at 1/n rather than 0, which keeps the logarithm's argument positive, and ends at
  // exactly 1.
  const auto unit = [n](std::uint64_t i) { return static_cast<double>(i + 1) / static_cast<double>(n); };
  CheckRange(kLog10, "of g in (0, 1]", n, unit);
  CheckRange(kLog, "in [1, 10]", n, [&](std::uint64_t i) { return 1.0 + 9.0 * unit(i); });
  // Adding to the bit pattern walks through neighbouring doubles, from 65536 below 1 to 65535
  // above it; i = 65536 is 1 itself. The logarithm nears zero here, so a small absolute error
  // would be many ulps.
  CheckRange(kLog, "within 2^16 ulps of 1", 1 << 17,
             [](std::uint64_t i) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0) - (1 << 16) + i); });
}

TEST(LogAccuracy, WholeDomain) {
  for (const Unary* f : {&kLog, &kLog10}) {
    CheckRandom(*f, "random positive bit patterns", Count(200000, 10000000),
                [](Random& r) { return std::fabs(r.AnyDouble()); });
    // The shift leaves 52 random bits, which fill the fraction under a zero exponent field and so
    // give a subnormal or zero.
    CheckRandom(*f, "random subnormals", Count(20000, 1000000),
                [](Random& r) { return std::bit_cast<double>(r.Next() >> 12); });
  }
}

TEST(SinhCoshAccuracy, ChebyshevMuAndWholeDomain) {
  for (const Unary* f : {&kSinh, &kCosh}) {
    CheckRandom(*f, "random in (0, 2)", Count(200000, 10000000), [](Random& r) { return r.Uniform(0, 2); });
    CheckRandom(*f, "random bit patterns", Count(100000, 10000000), AnyBits);
    // Both functions overflow near 710.5, so the ends of this range reach infinite results.
    CheckRandom(*f, "random in [-711, 711]", Count(200000, 10000000), [](Random& r) { return r.Uniform(-711, 711); });
    CheckRandom(*f, "random in [-1, 1]", Count(100000, 10000000), [](Random& r) { return r.Uniform(-1, 1); });
  }
}

// Pow over n pairs (x, y) from draw.
template <class Draw>
void CheckPow(const char* range, std::uint64_t n, Draw draw) {
  const std::uint64_t seed = testing::Seed();
  const Worst w = Sweep(n, [&](std::uint64_t i, Worst& worst) {
    // The draw receives the index as well as the generator, so one helper serves both even grids
    // and random pairs.
    Random random{seed ^ (i * 0x9E3779B97F4A7C15u)};
    const auto [x, y] = draw(i, random);
    worst.Take(UlpError(Pow(x, y), powq(static_cast<Quad>(x), static_cast<Quad>(y))), x, y);
  });
  Report((std::string("Pow ") + range).c_str(), w, seed);
}

struct Pair {
  double x, y;
};

TEST(PowAccuracy, LawsOfTheMachine) {
  const std::uint64_t n = Count(100000, 10000000);
  // Dividing by n - 1 includes both ends: i = 0 gives 0 and the last index gives 1.
  const auto unit = [n](std::uint64_t i) { return static_cast<double>(i) / static_cast<double>(n - 1); };
  CheckPow("(x in [0, 1])^1.5", n, [&](std::uint64_t i, Random&) { return Pair{unit(i), 1.5}; });
  for (const double base : {95000.0, 500.0, 600.0}) {
    CheckPow("(95000, 500, 600)^(y in [0, 1])", n, [&](std::uint64_t i, Random&) { return Pair{base, unit(i)}; });
    // All three bases overflow and underflow within this range. Even for 500, y = 130 puts y ln x
    // near 808, beyond the limit of about 709.78.
    CheckPow("(95000, 500, 600)^(y in [-130, 130])", n, [&](std::uint64_t, Random& r) {
      return Pair{base, r.Uniform(-130, 130)};
    });
    CheckPow("(95000, 500, 600)^(y in [-1e5, 1e5])", n / 10, [&](std::uint64_t, Random& r) {
      return Pair{base, r.Uniform(-1e5, 1e5)};
    });
  }
  CheckPow("2^(y in [-16, 0])", n, [&](std::uint64_t i, Random&) { return Pair{2.0, -16.0 * unit(i)}; });
  // Odd indices take the first law, with exponents down to -3/20 = -0.15, and even ones the
  // second, with exponents up to 3/10 = 0.3.
  CheckPow("10^(-ripple/20), 10^(r/10)", n, [&](std::uint64_t i, Random&) {
    return (i & 1) ? Pair{10.0, -(unit(i) * 3.0) / 20.0} : Pair{10.0, (unit(i) * 3.0) / 10.0};
  });
  // The exponent is rounded to double before it is widened, so the reference raises 10 to the same
  // number as Pow does.
  EXPECT_LT(UlpError(Pow(10.0, -0.15), powq(10, static_cast<Quad>(-0.15))), kFaithful);
}

TEST(PowAccuracy, WholeDomain) {
  // Values inside braces are evaluated from left to right, so x is drawn before y on any compiler
  // and a seed gives the same pair.
  CheckPow("random bit patterns", Count(200000, 10000000), [](std::uint64_t, Random& r) {
    return Pair{r.AnyDouble(), r.AnyDouble()};
  });
  CheckPow("random x in (0, 16), y in [-300, 300]", Count(200000, 10000000), [](std::uint64_t, Random& r) {
    return Pair{r.Uniform(0, 16), r.Uniform(-300, 300)};
  });
  CheckPow("random positive x, y in [-2, 2]", Count(200000, 10000000), [](std::uint64_t, Random& r) {
    return Pair{std::fabs(r.AnyDouble()), r.Uniform(-2, 2)};
  });
  // A negative base has a real power only for an integer exponent; floor supplies one, and odd
  // exponents test the negative sign.
  CheckPow("random negative x, integer y", Count(100000, 5000000), [](std::uint64_t, Random& r) {
    return Pair{-r.Uniform(0, 4), std::floor(r.Uniform(-600, 600))};
  });
  // The large exponent magnifies any error in ln x. With x - 1 up to 2^-20 and y up to 2^30, y ln
  // x reaches about 1024, so overflow and underflow occur too.
  CheckPow("x near 1, large y", Count(100000, 5000000), [](std::uint64_t, Random& r) {
    return Pair{r.Uniform(1 - 0x1p-20, 1 + 0x1p-20), r.Uniform(-0x1p30, 0x1p30)};
  });
}

}  // namespace
}  // namespace sondrel

#endif  // SONDREL_HAVE_QUADMATH
