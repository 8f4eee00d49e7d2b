// The elementary functions that the engine evaluates per frame, each over a
// fixed set of the arguments it passes, for instruction counting under
// callgrind: only the Measured* loops are collected, so preparing the
// arguments does not count. Prints the time per value beside the sink.
//
//   valgrind --tool=callgrind --toggle-collect='*Measured*' build/native/bench/elementary_cost CASE COUNT
//
// then the instructions per value are the total over COUNT (bench/elementary-cost
// runs every case so). The cases, each named by what it evaluates:
//   pow-delay-curve       Pow(95000, 1 - x), x in [0, 1]
//   pow-crossfade         Pow(Sin((1 - t) pi/2), 1.5), the power alone, t in [0, 1]
//   pow-twice             two scalar Pow(95000, 1 - x), gathered into a pair
//   cos-pair              Cos of a pair of oscillator angles phase pi/2^31
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elementary/elementary.h"
#include "laws/laws.h"

namespace {

using namespace sondrel;

// splitmix64, so that every run measures the same arguments.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
};

struct Arguments {
  std::vector<double> exponents;  // 1 - x of the delay curve
  std::vector<double> bases;      // Sin((1 - t) pi/2) of the crossfade
  std::vector<double> angles;     // LfoAngle of random phases
};

Arguments Prepare(std::size_t count) {
  Random random{20240611u};
  Arguments a;
  for (std::size_t i = 0; i < count; ++i) {
    a.exponents.push_back(1.0 - random.Unit());
    a.bases.push_back(Sin((1.0 - random.Unit()) * kHalfPi));
    a.angles.push_back(LfoAngle(static_cast<std::uint32_t>(random.Next())));
  }
  return a;
}

__attribute__((noinline)) double MeasuredPowDelayCurve(const Arguments& a) {
  double sink = 0.0;
  for (const double y : a.exponents) sink += Pow(kDelayCurveSpan, y);
  return sink;
}

__attribute__((noinline)) double MeasuredPowCrossfade(const Arguments& a) {
  double sink = 0.0;
  for (const double x : a.bases) sink += Pow(x, 1.5);
  return sink;
}

__attribute__((noinline)) double MeasuredPowTwice(const Arguments& a) {
  DoublePair sink = SplatPair(0.0);
  for (std::size_t i = 0; i + 1 < a.exponents.size(); i += 2) {
    sink = sink + MakePair(Pow(kDelayCurveSpan, a.exponents[i]), Pow(kDelayCurveSpan, a.exponents[i + 1]));
  }
  return Lane0(sink) + Lane1(sink);
}

__attribute__((noinline)) double MeasuredCosPair(const Arguments& a) {
  DoublePair sink = SplatPair(0.0);
  for (std::size_t i = 0; i + 1 < a.angles.size(); i += 2) sink = sink + Cos(MakePair(a.angles[i], a.angles[i + 1]));
  return Lane0(sink) + Lane1(sink);
}

struct Case {
  const char* name;
  double (*run)(const Arguments&);
};
const Case kCases[] = {
    {"pow-delay-curve", MeasuredPowDelayCurve},
    {"pow-crossfade", MeasuredPowCrossfade},
    {"pow-twice", MeasuredPowTwice},
    {"cos-pair", MeasuredCosPair},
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
    const auto start = std::chrono::steady_clock::now();
    const double sink = c.run(a);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    std::printf("%s: %zu values, %.2f ns per value (sink %.17g)\n", c.name, count,
                took.count() / static_cast<double>(count), sink);
    return 0;
  }
  std::fprintf(stderr, "unknown case '%s'\n", name.c_str());
  return 2;
}
