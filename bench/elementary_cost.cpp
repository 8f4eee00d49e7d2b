// The elementary functions that the engine evaluates per frame, each over a
// fixed set of the arguments it passes, for instruction counting under
// callgrind: only the Measured* loops are collected, so preparing the
// arguments does not count. Each function runs in a kernel of its own that
// the loop calls, so that it is compiled alone (its constants read where it
// reads them, not hoisted into a loop's registers) and no case's loop shapes
// another's code; the empty kernels give the loop's and the call's share,
// which bench/elementary-cost subtracts. Prints the time per value beside the
// sink.
//
//   valgrind --tool=callgrind --toggle-collect='*Measured*' build/native/bench/elementary_cost CASE COUNT
//
// The cases, each named by what it evaluates (a pair case two values a call):
//   none, none-pair       nothing: the loop and the call
//   pow-delay-curve       Pow(95000, 1 - x), x in [0, 1]
//   pow-crossfade         Pow(Sin((1 - t) pi/2), 1.5), the power alone, t in [0, 1]
//   pow-twice             two scalar Pow(95000, 1 - x), gathered into a pair
//   pow-pair              Pow of a pair, 95000 to 1 - x
//   pow-pair-crossfade    Pow of a pair, Sin((1 - t) pi/2) to 1.5
//   power-of              PowerOf(95000) of 1 - x
//   power-of-pair         PowerOf(95000) of a pair of 1 - x
//   cos                   Cos of an oscillator angle phase pi/2^31
//   cos-pair              Cos of a pair of oscillator angles
//   cos-first-turn        CosInFirstTurn of an oscillator angle
//   cos-first-turn-pair   CosInFirstTurn of a pair of oscillator angles
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/elementary_cost_quad.h"
#include "elementary/elementary.h"
#include "elementary/processor.h"
#include "laws/laws.h"
#include "tests/elementary/ulp_error.h"

namespace {

using namespace sondrel;

struct Arguments {
  std::vector<double> exponents;  // 1 - x of the delay curve
  std::vector<double> bases;      // Sin((1 - t) pi/2) of the crossfade
  std::vector<double> angles;     // LfoAngle of random phases
};

Arguments Prepare(std::size_t count) {
  testing::Random random{20240611u};  // the same arguments on every run
  Arguments a;
  for (std::size_t i = 0; i < count; ++i) {
    a.exponents.push_back(1.0 - random.Uniform(0, 1));
    a.bases.push_back(Sin((1.0 - random.Uniform(0, 1)) * kHalfPi));
    a.angles.push_back(LfoAngle(static_cast<std::uint32_t>(random.Next())));
  }
  return a;
}

#define KERNEL __attribute__((noinline))
KERNEL double None(double x) { return x; }
KERNEL DoublePair NonePair(DoublePair x) { return x; }
KERNEL double PowDelayCurve(double y) { return Pow(kDelayCurveSpan, y); }
KERNEL double PowCrossfade(double x) { return Pow(x, 1.5); }
KERNEL DoublePair PowTwice(DoublePair y) {
  return MakePair(Pow(kDelayCurveSpan, Lane0(y)), Pow(kDelayCurveSpan, Lane1(y)));
}
KERNEL DoublePair PowPair(DoublePair y) { return Pow(SplatPair(kDelayCurveSpan), y); }
KERNEL DoublePair PowPairCrossfade(DoublePair x) { return Pow(x, SplatPair(1.5)); }
KERNEL double PowerOfDelayCurve(double y) { return kDelayCurvePowers(y); }
KERNEL DoublePair PowerOfDelayCurvePair(DoublePair y) { return kDelayCurvePowers(y); }
KERNEL double CosOfAngle(double x) { return Cos(x); }
KERNEL DoublePair CosOfAnglePair(DoublePair x) { return Cos(x); }
KERNEL double CosInFirstTurnOfAngle(double x) { return CosInFirstTurn(x); }
KERNEL DoublePair CosInFirstTurnOfAnglePair(DoublePair x) { return CosInFirstTurn(x); }
#undef KERNEL

using Scalar = double (*)(double);
using Paired = DoublePair (*)(DoublePair);

__attribute__((noinline)) double MeasuredScalar(const std::vector<double>& in, Scalar f) {
  double sink = 0.0;
  for (const double x : in) sink += f(x);
  return sink;
}

__attribute__((noinline)) double MeasuredPairs(const std::vector<double>& in, Paired f) {
  DoublePair sink = SplatPair(0.0);
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) sink = sink + f(MakePair(in[i], in[i + 1]));
  return Lane0(sink) + Lane1(sink);
}

struct Case {
  const char* name;
  std::vector<double> Arguments::*in;
  Scalar scalar;
  Paired paired;
  int quad = -1;  // the quad kernel's place in RunQuadCase's list
};
const Case kCases[] = {
    {"none", &Arguments::exponents, None, nullptr},
    {"none-pair", &Arguments::exponents, nullptr, NonePair},
    {"pow-delay-curve", &Arguments::exponents, PowDelayCurve, nullptr},
    {"pow-crossfade", &Arguments::bases, PowCrossfade, nullptr},
    {"pow-twice", &Arguments::exponents, nullptr, PowTwice},
    {"pow-pair", &Arguments::exponents, nullptr, PowPair},
    {"pow-pair-crossfade", &Arguments::bases, nullptr, PowPairCrossfade},
    {"power-of", &Arguments::exponents, PowerOfDelayCurve, nullptr},
    {"power-of-pair", &Arguments::exponents, nullptr, PowerOfDelayCurvePair},
    {"cos", &Arguments::angles, CosOfAngle, nullptr},
    {"cos-pair", &Arguments::angles, nullptr, CosOfAnglePair},
    {"cos-first-turn", &Arguments::angles, CosInFirstTurnOfAngle, nullptr},
    {"cos-first-turn-pair", &Arguments::angles, nullptr, CosInFirstTurnOfAnglePair},
    {"none-quad", &Arguments::exponents, nullptr, nullptr, 0},
    {"pow-quad-crossfade", &Arguments::bases, nullptr, nullptr, 1},
    {"power-of-quad", &Arguments::exponents, nullptr, nullptr, 2},
    {"cos-first-turn-quad", &Arguments::angles, nullptr, nullptr, 3},
    {"sin-quad", &Arguments::angles, nullptr, nullptr, 4},
    {"tanh-quad", &Arguments::exponents, nullptr, nullptr, 5},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: elementary_cost CASE [COUNT]\ncases:");
    for (const Case& c : kCases) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string name = argv[1];
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 1000000;
  for (const Case& c : kCases) {
    if (name != c.name) continue;
    const Arguments a = Prepare(count);
    const std::vector<double>& in = a.*c.in;
    const auto start = std::chrono::steady_clock::now();
    if (c.quad >= 0 && !sondrel::HasAvx2()) {
      std::fprintf(stderr, "%s: this processor has no AVX2\n", c.name);
      return 2;
    }
    const double sink = c.quad >= 0           ? sondrel_bench::RunQuadCase(c.quad, in.data(), in.size())
                        : c.scalar != nullptr ? MeasuredScalar(in, c.scalar)
                                              : MeasuredPairs(in, c.paired);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    std::printf("%s: %zu values, %.2f ns per value (sink %.17g)\n", c.name, count,
                took.count() / static_cast<double>(count), sink);
    return 0;
  }
  std::fprintf(stderr, "unknown case '%s'\n", name.c_str());
  return 2;
}
