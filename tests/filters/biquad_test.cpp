#include "filters/biquad.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>

#include "tests/filters/analog_prototype.h"

namespace sondrel {
namespace {

constexpr double kPi = std::numbers::pi;
const double kSqrt2 = std::sqrt(2.0);
const double kInvSqrt2 = 1.0 / std::sqrt(2.0);

// |H(e^{jω})| at ω = 2π·normalisedFrequency.
double Response(const BiquadCoefficients& c, double normalisedFrequency) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * normalisedFrequency);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 - c.a1 * z1 - c.a2 * z2));
}

double Decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

// Poles of z² − a1·z − a2 strictly inside the unit circle.
bool Stable(const BiquadCoefficients& c) { return std::fabs(c.a2) < 1.0 && std::fabs(c.a1) < 1.0 - c.a2; }

TEST(Biquad, QuarterRateLowpassCoefficients) {
  const BiquadCoefficients c = DesignLowpassBiquad(0.25, kSqrt2);
  EXPECT_EQ(c.b0, 0.2928932316162223);
  EXPECT_EQ(c.b1, 0.5857864632324447);
  EXPECT_EQ(c.b2, 0.2928932316162223);
  EXPECT_EQ(c.a2, -0.1715728752538104);
  // The float-rounded 2π puts w0 just past π/2, so cos w0 is not 0.
  EXPECT_NEAR(c.a1, -5.12e-8, 0.01e-8);
}

TEST(Biquad, QuarterRateLowpassImpulse) {
  const BiquadCoefficients c = DesignLowpassBiquad(0.25, kSqrt2);
  BiquadState state{0.0, 0.0};
  const double expected[] = {0.29289, 0.58579, 0.24264, -0.10051, -0.04163};
  for (int n = 0; n < 5; ++n) {
    const float x = n == 0 ? 1.0f : 0.0f;
    EXPECT_NEAR(BiquadStep(&x, &x + 1, state, c), expected[n], 5e-6) << "n = " << n;
  }
}

TEST(Biquad, StepIsTransposedDirectFormTwo) {
  const BiquadCoefficients c{0.1, 2.0, 3.0, 4.0, 5.0};
  BiquadState state{0.5, 0.25};
  const float x = 1.0f;
  const double y = BiquadStep(&x, &x + 1, state, c);
  EXPECT_EQ(y, 0.1 + 0.5);  // a double, not narrowed to float
  EXPECT_EQ(state.s1, 2.0 + 4.0 * y + 0.25);
  EXPECT_EQ(state.s2, 3.0 + 5.0 * y);
}

TEST(Biquad, EmptyRangeReturnsZeroAndKeepsState) {
  const BiquadCoefficients c = DesignLowpassBiquad(0.1, kSqrt2);
  BiquadState state{0.75, -0.5};
  const float x = 1000.0f;
  EXPECT_EQ(BiquadStep(&x, &x, state, c), 0.0);
  EXPECT_EQ(state.s1, 0.75);
  EXPECT_EQ(state.s2, -0.5);
}

TEST(Biquad, ZeroCoefficientsGiveSilence) {
  const BiquadCoefficients c{0.0, 0.0, 0.0, 0.0, 0.0};
  BiquadState state{0.0, 0.0};
  for (float x : {1.0f, -32768.0f, 393216.0f}) {
    EXPECT_EQ(BiquadStep(&x, &x + 1, state, c), 0.0);
    EXPECT_EQ(state.s1, 0.0);
    EXPECT_EQ(state.s2, 0.0);
  }
}

TEST(Biquad, RedesignKeepsStateForNextStep) {
  BiquadState state{0.0, 0.0};
  const float x = 100.0f;
  BiquadStep(&x, &x + 1, state, DesignLowpassBiquad(0.01, kSqrt2));
  const BiquadState before = state;
  const BiquadCoefficients next = DesignLowpassBiquad(0.2, kInvSqrt2);
  const float zero = 0.0f;
  EXPECT_EQ(BiquadStep(&zero, &zero + 1, state, next), before.s1);
  EXPECT_EQ(state.s1, next.a1 * before.s1 + before.s2);
  EXPECT_EQ(state.s2, next.a2 * before.s1);
}

TEST(Biquad, LowpassUnityAtZeroAndNothingAtHalfRate) {
  for (double q : {kInvSqrt2, kSqrt2}) {
    for (double f : {1e-4, 40.0 / 384000.0, 0.001, 0.01, 0.1, 0.25, 0.4, 0.45, 0.49, 0.49999}) {
      const BiquadCoefficients c = DesignLowpassBiquad(f, q);
      EXPECT_NEAR(c.b0 + c.b1 + c.b2, 1.0 - c.a1 - c.a2, 1e-15) << "f = " << f << ", q = " << q;
      EXPECT_EQ(c.b0 - c.b1 + c.b2, 0.0) << "f = " << f << ", q = " << q;
      EXPECT_TRUE(Stable(c)) << "f = " << f << ", q = " << q;
    }
  }
}

TEST(Biquad, ShelfIgnoresQ) {
  const BiquadCoefficients a = DesignBiquad(BiquadHighShelf, 0.1, 0.3, 2.0);
  const BiquadCoefficients b = DesignBiquad(BiquadHighShelf, 0.1, 3.0, 2.0);
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.b1, b.b1);
  EXPECT_EQ(a.b2, b.b2);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.a2, b.a2);
}

TEST(Biquad, UnknownKindDesignsSilence) {
  for (std::int32_t kind : {5, -1, 1000}) {
    const BiquadCoefficients c = DesignBiquad(kind, 0.1, 1.0, 1.0);
    EXPECT_EQ(c.b0, 0.0) << "kind " << kind;
    EXPECT_EQ(c.b1, 0.0) << "kind " << kind;
    EXPECT_EQ(c.b2, 0.0) << "kind " << kind;
    EXPECT_EQ(c.a1, 0.0) << "kind " << kind;
    EXPECT_EQ(c.a2, 0.0) << "kind " << kind;
  }
}

struct ResponseCase {
  const char* name;
  std::int32_t kind;
  double frequency, q, gain;
  double at;         // where to look, cycles per sample
  double decibels;   // expected magnitude there; -inf: none at all
  double tolerance;  // dB, or the largest magnitude for -inf
};

// Where the cookbook responses are pinned: the lowpass at its cutoff, 0 Hz and
// half the rate; the other kinds at the points their names promise.
const ResponseCase kResponses[] = {
    {"lowpass q=√2 at cutoff", BiquadLowpass, 0.01, std::sqrt(2.0), 1.0, 0.01, -3.0103, 0.001},
    {"lowpass q=√2 at cutoff, 0.2", BiquadLowpass, 0.2, std::sqrt(2.0), 1.0, 0.2, -3.0103, 0.001},
    {"lowpass q=1/√2 at cutoff", BiquadLowpass, 0.01, 1.0 / std::sqrt(2.0), 1.0, 0.01, -9.0309, 0.001},
    {"lowpass q=1/√2 at cutoff, 0.2", BiquadLowpass, 0.2, 1.0 / std::sqrt(2.0), 1.0, 0.2, -9.0309, 0.001},
    {"lowpass at 0 Hz", BiquadLowpass, 0.05, std::sqrt(2.0), 1.0, 0.0, 0.0, 1e-9},
    {"lowpass at half rate", BiquadLowpass, 0.05, std::sqrt(2.0), 1.0, 0.5, -INFINITY, 1e-12},
    {"highpass q=√2 at cutoff", BiquadHighpass, 0.05, std::sqrt(2.0), 1.0, 0.05, -3.0103, 0.001},
    {"highpass at half rate", BiquadHighpass, 0.05, std::sqrt(2.0), 1.0, 0.5, 0.0, 1e-9},
    {"highpass at 0 Hz", BiquadHighpass, 0.05, std::sqrt(2.0), 1.0, 0.0, -INFINITY, 1e-12},
    {"bandpass peak", BiquadBandpass, 0.1, 0.5, 1.0, 0.1, 0.0, 1e-6},
    {"bandpass at 0 Hz", BiquadBandpass, 0.1, 0.5, 1.0, 0.0, -INFINITY, 1e-12},
    {"notch centre", BiquadNotch, 0.1, 0.5, 1.0, 0.1, -INFINITY, 1e-6},
    {"notch at 0 Hz", BiquadNotch, 0.1, 0.5, 1.0, 0.0, 0.0, 1e-9},
    {"notch at half rate", BiquadNotch, 0.1, 0.5, 1.0, 0.5, 0.0, 1e-9},
    {"shelf at 0 Hz", BiquadHighShelf, 0.1, 1.0, 4.0, 0.0, 0.0, 1e-9},
    {"shelf at half rate is the gain", BiquadHighShelf, 0.1, 1.0, 4.0, 0.5, 12.0412, 0.001},
    {"cut shelf at half rate", BiquadHighShelf, 0.1, 1.0, 0.25, 0.5, -12.0412, 0.001},
};

TEST(Biquad, ResponsesAgainstLimits) {
  for (const ResponseCase& r : kResponses) {
    const BiquadCoefficients c = DesignBiquad(r.kind, r.frequency, r.q, r.gain);
    const double magnitude = Response(c, r.at);
    EXPECT_TRUE(Stable(c)) << r.name;
    if (std::isinf(r.decibels)) {
      EXPECT_LE(magnitude, r.tolerance) << r.name;
    } else {
      EXPECT_NEAR(Decibels(magnitude), r.decibels, r.tolerance) << r.name;
    }
  }
}

// A sine through the step settles at the amplitude the coefficients promise.
TEST(Biquad, SteppedSineMatchesResponse) {
  const BiquadCoefficients c = DesignLowpassBiquad(0.02, kSqrt2);
  for (double f : {0.0051, 0.0203, 0.0807}) {
    BiquadState state{0.0, 0.0};
    double peak = 0.0;
    for (int n = 0; n < 4000; ++n) {
      const float x = static_cast<float>(1000.0 * std::sin(2.0 * kPi * f * n));
      const double y = BiquadStep(&x, &x + 1, state, c);
      if (n >= 2000) peak = std::fmax(peak, std::fabs(y));
    }
    EXPECT_NEAR(peak / 1000.0, Response(c, f), 0.01 * Response(c, f)) << "f = " << f;
  }
}

// --- the carry of a retune ---

using sondrel_test::SecondOrderPrototype;

SecondOrderPrototype PrototypeFor(const BiquadCoefficients& c) {
  return SecondOrderPrototype::Of(c.b0, c.b1, c.b2, c.a1, c.a2);
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The same set, or the all-zero set of a stage not yet designed, leaves the
// states exactly as they are.
TEST(Biquad, CarryKeepsTheStatesForTheSameSetAndFromTheZeroSet) {
  const BiquadCoefficients lowpass = DesignLowpassBiquad(0.07, kSqrt2);
  const BiquadCoefficients none = {};
  const BiquadCoefficients unstable = {1.0, 0.0, 0.0, 2.5, -1.0};
  struct Case {
    const char* name;
    BiquadCoefficients from, to;
  };
  const Case cases[] = {{"same set", lowpass, lowpass},
                        {"from the zero set", none, lowpass},
                        {"from an unstable set", unstable, lowpass},
                        {"into the zero set", lowpass, none}};
  for (const Case& c : cases) {
    const BiquadCarry carry = CarryBetween(c.from, c.to);
    EXPECT_TRUE(carry.identity) << c.name;
    BiquadState state{1234.5678, -0.000321};
    Carry(carry, state);
    EXPECT_TRUE(SameBits(state.s1, 1234.5678) && SameBits(state.s2, -0.000321)) << c.name;
  }
  EXPECT_FALSE(CarryBetween(lowpass, DesignLowpassBiquad(0.07, kInvSqrt2)).identity);
}

// A lowpass reads out its low integrator alone, at unity (within the
// rounding of U = 1 − a1 − a2, near 1.6e-6 at the lowest cutoff).
TEST(Biquad, TheLowpassReadsOutItsLowIntegrator) {
  for (double f : {0.0001, 0.01, 0.125, 0.375, 0.48}) {
    for (double q : {kSqrt2, kInvSqrt2}) {
      const BiquadCoefficients c = DesignLowpassBiquad(f, q);
      const IntegratorReadout r = ReadoutOf(c.b0, c.b1, c.b2, c.a1, PrototypeOf(c.a1, c.a2));
      EXPECT_NEAR(r.c1, 0.0, 1e-9) << f << " " << q;
      EXPECT_NEAR(r.c2, 1.0, 1e-9) << f << " " << q;
      EXPECT_NEAR(r.d, 0.0, 1e-12) << f << " " << q;
    }
  }
}

// Loud noise through a design and its prototype side by side; the largest
// output, after checking that the two agree.
double WarmUp(BiquadState& state, const BiquadCoefficients& c, SecondOrderPrototype& p, std::mt19937& random,
              int frames) {
  std::uniform_real_distribution<float> loud(-32768.0f, 32768.0f);
  double peak = 0.0;
  double worst = 0.0;
  for (int n = 0; n < frames; ++n) {
    const float x = loud(random);
    const double y = BiquadStep(&x, &x + 1, state, c);
    worst = std::fmax(worst, std::fabs(y - p.Step(x)));
    peak = std::fmax(peak, std::fabs(y));
  }
  EXPECT_LE(worst, 1e-9 * peak) << "the prototype does not give the design's response";
  return peak;
}

// Across every kind of jump, the carried states continue, on a zero input, as
// the new design's prototype does from the integrators the old one held: the
// carry is the integrators' states read out through the new design.
TEST(Biquad, ACarriedStateContinuesAsThePrototypeFromTheSameIntegrators) {
  struct Case {
    const char* name;
    BiquadCoefficients from, to;
  };
  const Case cases[] = {
      {"lowpass top to bottom", DesignLowpassBiquad(0.45, kInvSqrt2), DesignLowpassBiquad(0.0001, kInvSqrt2)},
      {"lowpass bottom to top", DesignLowpassBiquad(0.0001, kSqrt2), DesignLowpassBiquad(0.45, kSqrt2)},
      {"emphasis on, a pole near 0", DesignLowpassBiquad(0.125, kInvSqrt2), DesignLowpassBiquad(0.125, kSqrt2)},
      {"emphasis off at the limit", DesignLowpassBiquad(0.48, kSqrt2), DesignLowpassBiquad(0.48, kInvSqrt2)},
      {"highpass to bandpass", DesignBiquad(BiquadHighpass, 0.01, 2.0, 1.0),
       DesignBiquad(BiquadBandpass, 0.2, 0.5, 1.0)},
      {"notch to shelf", DesignBiquad(BiquadNotch, 0.3, 1.0, 1.0), DesignBiquad(BiquadHighShelf, 0.02, 1.0, 4.0)},
  };
  std::mt19937 random(4711);
  for (const Case& c : cases) {
    BiquadState state{0.0, 0.0};
    SecondOrderPrototype old = PrototypeFor(c.from);
    const double peak = WarmUp(state, c.from, old, random, 40000);
    double w1, w2;
    old.Ahead(w1, w2);
    Carry(CarryBetween(c.from, c.to), state);
    SecondOrderPrototype next = PrototypeFor(c.to);
    double expected = next.StartAhead(w1, w2);
    double worst = 0.0;
    for (int n = 0; n < 2000; ++n) {
      const float zero = 0.0f;
      worst = std::fmax(worst, std::fabs(BiquadStep(&zero, &zero + 1, state, c.to) - expected));
      expected = next.Step(0.0);
    }
    EXPECT_LE(worst, 1e-9 * peak) << c.name;
  }
}

// In the integrators' coordinates no design's step lengthens the state, so a
// state carried into a new design at every sample never gives more than it
// held: lowpass designs drawn anywhere, emphasis on or off, one a sample.
TEST(Biquad, CarriedStatesGiveNoMoreThanTheyHeldWhateverTheDesigns) {
  const std::uint32_t seed = 90210u;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> octaves(-13.3, -1.06);  // 0.0001 to 0.48 cycles per sample
  const auto design = [&] {
    return DesignLowpassBiquad(std::exp2(octaves(random)), random() % 2 ? kSqrt2 : kInvSqrt2);
  };
  for (int trial = 0; trial < 20; ++trial) {
    BiquadCoefficients c = design();
    BiquadState state{0.0, 0.0};
    SecondOrderPrototype p = PrototypeFor(c);
    const double peak = WarmUp(state, c, p, random, 3000);
    double w1, w2;
    p.Ahead(w1, w2);
    const double held = std::hypot(w1, w2);
    double largest = 0.0;
    double worst = 0.0;
    for (int n = 0; n < 3000; ++n) {
      const BiquadCoefficients next = design();
      Carry(CarryBetween(c, next), state);
      c = next;
      p = PrototypeFor(c);
      const double expected = p.StartAhead(w1, w2);
      const float zero = 0.0f;
      const double y = BiquadStep(&zero, &zero + 1, state, c);
      worst = std::fmax(worst, std::fabs(y - expected));
      largest = std::fmax(largest, std::fabs(y));
      p.Ahead(w1, w2);
    }
    EXPECT_LE(worst, 1e-9 * peak) << "trial " << trial;
    EXPECT_LE(largest, held * (1.0 + 1e-9)) << "trial " << trial;
    EXPECT_LE(std::hypot(w1, w2), held * (1.0 + 1e-12)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace sondrel
