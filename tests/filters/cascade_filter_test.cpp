#include "filters/cascade_filter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "tests/filters/analog_prototype.h"
#include "tests/support/designed_filter.h"

namespace sondrel {
namespace {

constexpr double kPi = std::numbers::pi;

// Frequency is in cycles per sample, so 0.5 is half the sample rate. The feedback coefficients are
// added in the difference equation, y = … + a1·y1 + a2·y2, which is why they appear with a minus
// sign in the denominator. The histories play no part.
std::complex<double> SectionResponse(const FilterSection& s, double normalisedFrequency) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * normalisedFrequency);
  const std::complex<double> z2 = z1 * z1;
  return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 - s.a1 * z1 - s.a2 * z2);
}

// |gain · Π H_s(e^{jω})| over the sections in use, ω = 2π·normalisedFrequency.
double Response(const CascadeFilter& filter, double normalisedFrequency) {
  // Starting from the gain means a filter with no sections yields |gain|, not 1.
  std::complex<double> h = filter.gain;
  for (std::int32_t s = 0; s < filter.sectionCount; ++s) h *= SectionResponse(filter.sections[s], normalisedFrequency);
  return std::abs(h);
}

// A magnitude of 0 gives minus infinity, so the checks at 0 Hz, where a highpass has its zero,
// compare the plain magnitude instead.
double Decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

// Poles of z² − a1·z − a2 strictly inside the unit circle.
bool Stable(const FilterSection& s) { return std::fabs(s.a2) < 1.0 && std::fabs(s.a1) < 1.0 - s.a2; }

using sondrel_test::Designed;

// Equality is exact: the callers expect either untouched values or the same computation repeated,
// and a tolerance would hide a needless redesign.
void ExpectSameCoefficients(const FilterSection& a, const FilterSection& b, const char* what) {
  EXPECT_EQ(a.b0, b.b0) << what;
  EXPECT_EQ(a.b1, b.b1) << what;
  EXPECT_EQ(a.b2, b.b2) << what;
  EXPECT_EQ(a.a1, b.a1) << what;
  EXPECT_EQ(a.a2, b.a2) << what;
}

void ExpectSameHistories(const SectionHistory& a, const SectionHistory& b, const char* what) {
  EXPECT_EQ(a.x1, b.x1) << what;
  EXPECT_EQ(a.x2, b.x2) << what;
  EXPECT_EQ(a.y1, b.y1) << what;
  EXPECT_EQ(a.y2, b.y2) << what;
}

void FillHistories(CascadeState& state) {
  for (int s = 0; s < 4; ++s) state.sections[s] = {1.0 + s, 2.0 + s, 3.0 + s, 4.0 + s};
}

// A stale filter whose old design passes the input through unchanged and whose
// next design (an allpass of radius 0) delays it by two samples: both outputs
// are then known exactly.
CascadeFilter StaleIdentityBecomingDelay() {
  CascadeFilter filter;
  filter.sections[0] = {1.0, 0.0, 0.0, 0.0, 0.0};
  filter.sectionCount = 1;
  filter.gain = 1.0;
  filter.SetKind(Allpass1);
  filter.SetCutoff(0.0);
  filter.SetRipple(0.0);
  return filter;
}

// --- construction, setters, reset ---

TEST(CascadeFilter, ConstructionHoldsAStaleDesignOfItsDefaults) {
  const CascadeFilter filter;
  EXPECT_EQ(filter.designValid, 0);
  EXPECT_EQ(filter.kind, 0u);
  EXPECT_EQ(filter.cutoff, 0.001);
  EXPECT_EQ(filter.ripple, 0.1);
  EXPECT_EQ(filter.sectionCount, 1);
  const CascadeFilter reference = Designed(HighpassButterworth2, 0.001, 0.1);
  EXPECT_EQ(filter.gain, reference.gain);
  ExpectSameCoefficients(filter.sections[0], reference.sections[0], "section 0");
}

TEST(CascadeFilter, SettersOnlyMarkTheDesignStale) {
  enum Setter { Kind, Cutoff, Ripple };
  struct Case {
    const char* name;
    Setter setter;
    double value;
  };
  const Case cases[] = {
      {"kind, same", Kind, HighpassChebyshev3},
      {"kind, new", Kind, HighpassButterworth4},
      {"cutoff, same", Cutoff, 0.01},
      {"cutoff, new", Cutoff, 0.2},
      {"ripple, same", Ripple, 0.5},
      {"ripple, new", Ripple, 1.0},
  };
  for (const Case& c : cases) {
    CascadeFilter filter = Designed(HighpassChebyshev3, 0.01, 0.5);
    const CascadeFilter before = filter;
    switch (c.setter) {
      case Kind: filter.SetKind(static_cast<std::uint32_t>(c.value)); break;
      case Cutoff: filter.SetCutoff(c.value); break;
      case Ripple: filter.SetRipple(c.value); break;
    }
    EXPECT_EQ(filter.designValid, 0) << c.name;
    EXPECT_EQ(filter.kind, c.setter == Kind ? static_cast<std::uint32_t>(c.value) : before.kind) << c.name;
    EXPECT_EQ(filter.cutoff, c.setter == Cutoff ? c.value : before.cutoff) << c.name;
    EXPECT_EQ(filter.ripple, c.setter == Ripple ? c.value : before.ripple) << c.name;
    EXPECT_EQ(filter.sectionCount, before.sectionCount) << c.name;
    EXPECT_EQ(filter.gain, before.gain) << c.name;
    for (int s = 0; s < 4; ++s) ExpectSameCoefficients(filter.sections[s], before.sections[s], c.name);
  }
}

TEST(CascadeFilter, ResetOnAValidDesignOnlyClearsHistories) {
  CascadeFilter filter = Designed(HighpassChebyshev3, 0.01, 0.5);
  CascadeState state;
  FillHistories(state);
  filter.sections[3].b0 = 42.0;  // beyond sectionCount: must survive
  const CascadeFilter before = filter;
  filter.Reset(state);
  EXPECT_EQ(filter.designValid, 1);
  for (int s = 0; s < 4; ++s) {
    ExpectSameCoefficients(filter.sections[s], before.sections[s], "coefficients");
    ExpectSameHistories(state.sections[s], SectionHistory{}, "histories");
  }
}

TEST(CascadeFilter, ResetOnAStaleDesignAlsoDesigns) {
  CascadeFilter filter = Designed(HighpassChebyshev3, 0.01, 0.5);
  CascadeState state;
  FillHistories(state);
  filter.SetCutoff(0.1);
  filter.Reset(state);
  EXPECT_EQ(filter.designValid, 1);
  const CascadeFilter reference = Designed(HighpassChebyshev3, 0.1, 0.5);
  EXPECT_EQ(filter.gain, reference.gain);
  for (int s = 0; s < 2; ++s) ExpectSameCoefficients(filter.sections[s], reference.sections[s], "coefficients");
  for (const SectionHistory& h : state.sections) ExpectSameHistories(h, SectionHistory{}, "histories");
}

TEST(CascadeFilter, DesignLeavesUnusedSections) {
  CascadeFilter filter = Designed(HighpassChebyshev4, 0.05, 0.5);
  filter.sections[2].b0 = 42.0;
  const CascadeFilter before = filter;
  filter.SetKind(HighpassButterworth2);
  filter.Design();
  EXPECT_EQ(filter.sectionCount, 1);
  for (int s = 1; s < 4; ++s) ExpectSameCoefficients(filter.sections[s], before.sections[s], "unused sections");
}

// --- design steps ---

struct PoleCase {
  const char* name;
  bool chebyshev;
  std::int32_t order;
  double ripple;
  // Conjugate partners sit side by side, the positive imaginary part first, and the real pole of
  // an odd order comes last. The tests below take poles in steps of two on the strength of this
  // order. Entries from index order onward are not read.
  double re[4], im[4];
  // For the Chebyshev row this is the product of the pole magnitudes: (0.3132² + 1.0219²) · 0.6265
  // = 0.7157, which makes the odd-order prototype 1 at 0 Hz.
  double gain;
};

// The prototype figures, to the four places they are known by.
const PoleCase kPoles[] = {
    {"Butterworth 2", false, 2, 0.0, {-0.7071, -0.7071}, {0.7071, -0.7071}, 1.0},
    {"Butterworth 2 at -3 dB", false, 2, 3.0, {-0.5006, -0.5006}, {0.8657, -0.8657}, 1.0},
    {"Butterworth 3", false, 3, 0.0, {-0.5, -0.5, -1.0}, {0.8660, -0.8660, 0.0}, 1.0},
    {"Butterworth 4", false, 4, 0.0, {-0.3827, -0.3827, -0.9239, -0.9239}, {0.9239, -0.9239, 0.3827, -0.3827}, 1.0},
    {"Chebyshev 3, 0.5 dB", true, 3, 0.5, {-0.3132, -0.3132, -0.6265}, {1.0219, -1.0219, 0.0}, 0.7157},
};

TEST(CascadeFilter, PrototypePoles) {
  for (const PoleCase& c : kPoles) {
    // For Butterworth the second argument lowers the damping and leaves the poles on the unit
    // circle: 0.7071 · 10^(−3/20) = 0.5006, and 0.5006² + 0.8657² = 1.
    const PrototypePoles p = c.chebyshev ? ChebyshevPoles(c.order, c.ripple) : ButterworthPoles(c.order, c.ripple);
    EXPECT_EQ(p.order, c.order) << c.name;
    for (int i = 0; i < c.order; ++i) {
      // Half a unit in the fourth decimal is the rounding error of the table itself, so a tighter
      // bound would reject correct poles.
      EXPECT_NEAR(p.re[i], c.re[i], 0.5e-4) << c.name << ", pole " << i;
      EXPECT_NEAR(p.im[i], c.im[i], 0.5e-4) << c.name << ", pole " << i;
    }
    EXPECT_NEAR(p.gain, c.gain, 0.5e-4) << c.name;
  }
}

TEST(CascadeFilter, BilinearPairKeepsTheBandEdgeAtOneRadian) {
  for (const PoleCase& c : kPoles) {
    const PrototypePoles p = c.chebyshev ? ChebyshevPoles(c.order, c.ripple) : ButterworthPoles(c.order, c.ripple);
    // The bound i + 1 < order skips the unpaired real pole: order 3 runs for i = 0 alone, order 4
    // for i = 0 and 2.
    for (int i = 0; i + 1 < c.order; i += 2) {
      FilterSection s{};
      BilinearPair(p.re[i], p.im[i], s);
      const double m = p.re[i] * p.re[i] + p.im[i] * p.im[i];
      // 0 Hz: 1/M. One radian per sample: the analog pair's |1/((j − p)(j − p̄))|.
      EXPECT_NEAR(std::abs(SectionResponse(s, 0.0)), 1.0 / m, 1e-12) << c.name;
      const std::complex<double> j(0.0, 1.0);
      const double analog =
          1.0 / std::abs((j - std::complex<double>(p.re[i], p.im[i])) * (j - std::complex<double>(p.re[i], -p.im[i])));
      // One radian per sample is 1/(2π), about 0.159 cycles per sample. The bilinear map bends the
      // frequency axis, and this is the point where its scale makes digital and analog agree; the
      // highpass mapping later moves this same point to the cutoff.
      EXPECT_NEAR(std::abs(SectionResponse(s, 1.0 / (2.0 * kPi))), analog, 1e-12) << c.name;
    }
  }
}

TEST(CascadeFilter, BilinearRealFoldsItsScaleIntoTheGain) {
  for (double pole : {-1.0, -0.6265, -0.25}) {
    FilterSection s{};
    // The section is left without its scale, which comes back multiplied into the gain passed in.
    // Passing 1.0 isolates that scale, and both responses below need the factor g to match the
    // analog pole.
    const double g = BilinearReal(pole, 1.0, s);
    EXPECT_EQ(g, 1.0 / (2.0 - kBilinearK * pole));
    // The analog response 1/(s − p) is 1/−p at 0 Hz and 1/√(1 + p²) at one radian: for the pole
    // −0.25 that is 4 and about 0.970.
    EXPECT_NEAR(g * std::abs(SectionResponse(s, 0.0)), 1.0 / -pole, 1e-12) << pole;
    EXPECT_NEAR(g * std::abs(SectionResponse(s, 1.0 / (2.0 * kPi))), 1.0 / std::sqrt(1.0 + pole * pole), 1e-12) << pole;
  }
}

TEST(CascadeFilter, LowpassToHighpassMovesTheEdgeAndMirrorsTheEnds) {
  // Order 3 supplies both shapes at once: poles 0 and 1 form a pair, and pole 2 is real.
  const PrototypePoles p = ChebyshevPoles(3, 0.5);
  for (double cutoff : {0.001, 0.05, 0.2, 0.45}) {
    FilterSection pair{};
    BilinearPair(p.re[0], p.im[0], pair);
    FilterSection real{};
    // The returned gain can be dropped here, as it would scale the response before and after the
    // mapping alike.
    BilinearReal(p.re[2], 1.0, real);
    const HighpassMapping mapping = HighpassMappingFor(cutoff);
    for (FilterSection* s : {&pair, &real}) {
      // LowpassToHighpass overwrites the section in place, so the lowpass has to be copied first.
      const FilterSection lowpass = *s;
      LowpassToHighpass(*s, mapping);
      // The lowpass response at one radian has to reappear at the cutoff, and the two ends of the
      // band change places: half the rate takes over the 0 Hz value and the other way round.
      EXPECT_NEAR(std::abs(SectionResponse(*s, cutoff)), std::abs(SectionResponse(lowpass, 1.0 / (2.0 * kPi))), 1e-9)
          << cutoff;
      EXPECT_NEAR(std::abs(SectionResponse(*s, 0.5)), std::abs(SectionResponse(lowpass, 0.0)), 1e-9) << cutoff;
      EXPECT_NEAR(std::abs(SectionResponse(*s, 0.0)), std::abs(SectionResponse(lowpass, 0.5)), 1e-9) << cutoff;
      EXPECT_TRUE(Stable(*s)) << cutoff;
    }
    // The first-order section gains a pole and a zero that cancel at z = −α.
    const double z = -mapping.alpha;
    // Both polynomials are written multiplied by z², so a result of 0 at z = −α means that α is a
    // root of numerator and denominator alike.
    EXPECT_NEAR(real.b0 * z * z + real.b1 * z + real.b2, 0.0, 1e-12) << cutoff;
    EXPECT_NEAR(z * z - real.a1 * z - real.a2, 0.0, 1e-12) << cutoff;
  }
}

TEST(CascadeFilter, SectionCountAndGainByKind) {
  EXPECT_EQ(Designed(HighpassButterworth2, 0.01, 0.0).sectionCount, 1);
  EXPECT_NEAR(Designed(HighpassButterworth2, 0.01, 0.0).gain, 1.0, 1e-15);
  EXPECT_EQ(Designed(HighpassChebyshev2, 0.01, 0.5).sectionCount, 1);
  EXPECT_EQ(Designed(HighpassButterworth3, 0.01, 0.0).sectionCount, 2);
  // The third-order Butterworth has its real pole at −1, so the scale 1/(2 − K·pole) becomes 1/(2
  // + K). The next line pins the figure itself: 1/0.3234 − 2 puts kBilinearK near 1.092, which a
  // wrong constant used on both sides here would not reveal.
  EXPECT_NEAR(Designed(HighpassButterworth3, 0.01, 0.0).gain, 1.0 / (2.0 + kBilinearK), 1e-15);
  EXPECT_NEAR(Designed(HighpassButterworth3, 0.01, 0.0).gain, 0.3234, 0.5e-4);
  EXPECT_EQ(Designed(HighpassChebyshev3, 0.01, 0.5).sectionCount, 2);
  EXPECT_EQ(Designed(HighpassButterworth4, 0.01, 0.0).sectionCount, 2);
  EXPECT_EQ(Designed(HighpassChebyshev4, 0.01, 0.5).sectionCount, 2);
}

TEST(CascadeFilter, ChebyshevRippleBelowFloorDesignsAsFloor) {
  for (std::uint32_t kind : {HighpassChebyshev2, HighpassChebyshev3, HighpassChebyshev4}) {
    const CascadeFilter low = Designed(kind, 0.02, 0.01);
    const CascadeFilter floor = Designed(kind, 0.02, 0.05);
    // The floor of 0.05 applies inside the design. The ripple field keeps the value that was set,
    // so reading it back gives 0.01.
    EXPECT_EQ(low.ripple, 0.01);
    EXPECT_EQ(low.gain, floor.gain) << "kind " << kind;
    EXPECT_EQ(low.sectionCount, floor.sectionCount);
    for (int s = 0; s < low.sectionCount; ++s) ExpectSameCoefficients(low.sections[s], floor.sections[s], "floor");
  }
}

TEST(CascadeFilter, KindsWithoutSections) {
  // The values probe the edges of the known ranges: 6 follows the six highpass kinds 0 to 5, 16
  // comes just before Allpass1, and the last is the largest 32-bit value.
  for (std::uint32_t kind : {6u, 16u, 21u, 4294967295u}) {
    CascadeFilter filter = Designed(HighpassChebyshev3, 0.01, 0.5);
    const CascadeFilter before = filter;
    filter.SetKind(kind);
    filter.Design();
    EXPECT_EQ(filter.sectionCount, 0) << "kind " << kind;
    // An unknown kind still counts as a finished design, with zero sections, so it does not stay
    // stale from block to block.
    EXPECT_EQ(filter.designValid, 1) << "kind " << kind;
    for (int s = 0; s < 4; ++s)
      ExpectSameCoefficients(filter.sections[s], before.sections[s], "no coefficient written");
  }
}

TEST(CascadeFilter, AllpassChain) {
  // For an allpass the cutoff field is the pole angle in radians and the ripple field the pole
  // radius, so this is a pole pair at radius 0.9 and angle 1.0.
  const CascadeFilter one = Designed(Allpass1, 1.0, 0.9);
  ASSERT_EQ(one.sectionCount, 1);
  EXPECT_EQ(one.gain, 1.0);
  EXPECT_EQ(one.sections[0].b0, 0.9 * 0.9);
  EXPECT_EQ(one.sections[0].b1, -1.8 * std::cos(1.0));
  EXPECT_EQ(one.sections[0].b2, 1.0);
  // The feedback is the numerator mirrored: a1 = −b1 and a2 = −b0. Numerator and denominator then
  // have equal magnitude at each frequency, which is what keeps the response at 1 in the sweep
  // below.
  EXPECT_EQ(one.sections[0].a1, 1.8 * std::cos(1.0));
  EXPECT_EQ(one.sections[0].a2, -(0.9 * 0.9));
  for (std::uint32_t kind : {Allpass1, Allpass2, Allpass3, Allpass4}) {
    const CascadeFilter filter = Designed(kind, 2.5, 0.7);
    // This must stop the test on failure, since sectionCount bounds the indexing that follows.
    ASSERT_EQ(filter.sectionCount, static_cast<std::int32_t>(kind - 16));
    for (int s = 1; s < filter.sectionCount; ++s)
      ExpectSameCoefficients(filter.sections[s], filter.sections[0], "same");
    for (double f = 0.0; f <= 0.5; f += 0.01) EXPECT_NEAR(Response(filter, f), 1.0, 1e-12) << "kind " << kind;
  }
}

// --- responses against limits ---

struct HighpassCase {
  std::uint32_t kind;
  // For the Butterworth rows 0 means unchanged damping; for the Chebyshev rows it is the passband
  // depth in dB.
  double ripple;
  double atCutoffDb;     // response at the band edge
  double passbandLowDb;  // lowest above the edge
  double atHalfRateDb;
};

const HighpassCase kHighpassCases[] = {
    {HighpassButterworth2, 0.0, -3.0103, -3.0103, 0.0},
    {HighpassButterworth3, 0.0, -3.0103, -3.0103, 0.0},
    {HighpassButterworth4, 0.0, -3.0103, -3.0103, 0.0},
    {HighpassChebyshev2, 0.5, -0.5, -0.5, -0.5},  // even order ends at the bottom of the ripple: 0.944
    {HighpassChebyshev3, 0.5, -0.5, -0.5, 0.0},
    {HighpassChebyshev4, 0.5, -0.5, -0.5, -0.5},
    {HighpassChebyshev2, 1.0, -1.0, -1.0, -1.0},
    {HighpassChebyshev3, 2.0, -2.0, -2.0, 0.0},
};

TEST(CascadeFilter, HighpassResponsesAgainstLimits) {
  for (const HighpassCase& c : kHighpassCases) {
    // The fractions are frequencies in Hz over a 44100 Hz sample rate. The range runs from very
    // low cutoffs, where poles crowd z = 1 and rounding matters most, up to nearly half the rate.
    for (double cutoff : {20.0 / 44100.0, 0.001, 490.0 / 44100.0, 0.05, 0.2, 12000.0 / 44100.0, 0.45}) {
      const CascadeFilter filter = Designed(c.kind, cutoff, c.ripple);
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", ripple " << c.ripple << ", cutoff " << cutoff);
      for (int s = 0; s < filter.sectionCount; ++s) EXPECT_TRUE(Stable(filter.sections[s]));
      EXPECT_LT(Response(filter, 0.0), 1e-9);
      EXPECT_NEAR(Decibels(Response(filter, cutoff)), c.atCutoffDb, 1e-3);
      EXPECT_NEAR(Decibels(Response(filter, 0.5)), c.atHalfRateDb, 1e-6);
      double low = INFINITY;
      double high = -INFINITY;
      for (int k = 0; k <= 1000; ++k) {
        // The sweep is logarithmic, from the cutoff at k = 0 to half the rate at k = 1000. With
        // cutoff 0.05, k = 500 gives 0.05 · √10, about 0.158.
        const double db = Decibels(Response(filter, cutoff * std::pow(0.5 / cutoff, k / 1000.0)));
        low = std::fmin(low, db);
        high = std::fmax(high, db);
      }
      EXPECT_GE(low, c.passbandLowDb - 1e-3);
      EXPECT_LE(high, 1e-6);
      // The sweep covers just the passband. This line checks the other side: an octave below the
      // edge the response must already be lower than at the edge.
      EXPECT_LT(Decibels(Response(filter, cutoff / 2.0)), c.atCutoffDb);
    }
  }
}

TEST(CascadeFilter, EvenChebyshevHalfRateGain) {
  // An even order ends at the bottom of its ripple: 10^(−0.5/20) = 0.944.
  EXPECT_NEAR(Response(Designed(HighpassChebyshev2, 0.05, 0.5), 0.5), 0.944, 0.5e-3);
}

// HighQ on: kind 0 with 3 dB less damping. Flat to −0.01 dB at the edge, then
// a peak of about +1.2 dB near 1.4 times the cutoff (where the band is not
// warped by the bilinear map).
TEST(CascadeFilter, ReducedDampingButterworthPeaks) {
  for (double cutoff : {20.0 / 44100.0, 0.001, 490.0 / 44100.0, 0.01, 0.1, 0.3, 0.45}) {
    const CascadeFilter filter = Designed(HighpassButterworth2, cutoff, 3.0);
    SCOPED_TRACE(testing::Message() << "cutoff " << cutoff);
    ASSERT_EQ(filter.sectionCount, 1);
    // With the real part of the poles at 0.5006, the edge response is 1/(2 · 0.5006) = 0.9988, or
    // −0.01 dB.
    EXPECT_NEAR(Decibels(Response(filter, cutoff)), -0.01, 0.005);
    EXPECT_NEAR(Decibels(Response(filter, 0.5)), 0.0, 1e-6);
    double peak = -INFINITY;
    double at = 0.0;
    for (int k = 0; k <= 4000; ++k) {
      const double f = cutoff * std::pow(0.5 / cutoff, k / 4000.0);
      const double db = Decibels(Response(filter, f));
      if (db > peak) {
        peak = db;
        at = f;
      }
    }
    // The analog figure is 1/(2 · 0.5006 · 0.8657) = 1.154, or 1.24 dB, reached at 1/√(1 − 2 ·
    // 0.5006²) = 1.42 times the cutoff.
    EXPECT_NEAR(peak, 1.2, 0.1);
    // The height of the peak survives the mapping at high cutoffs, but its position is squeezed
    // towards half the rate, so the position is checked for low cutoffs alone.
    if (cutoff <= 0.02) {
      EXPECT_NEAR(at / cutoff, 1.4, 0.05);
    }
  }
}

TEST(CascadeFilter, RandomHighpassDesignsAreStableAndPinnedAtTheEnds) {
  // The fixed seed makes a failing trial repeatable, and the trace prints it with the drawn
  // parameters.
  const std::uint32_t seed = 20240613u;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> kinds(0, 5);
  // Drawing the logarithm gives each decade of cutoff an equal share; a plain uniform draw would
  // seldom land below 0.01.
  std::uniform_real_distribution<double> cutoffs(std::log(1e-4), std::log(0.49));
  std::uniform_real_distribution<double> ripples(0.0, 3.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::uint32_t kind = kinds(random);
    const double cutoff = std::exp(cutoffs(random));
    const double ripple = ripples(random);
    const CascadeFilter filter = Designed(kind, cutoff, ripple);
    SCOPED_TRACE(testing::Message() << "kind " << kind << ", cutoff " << cutoff << ", ripple " << ripple);
    for (int s = 0; s < filter.sectionCount; ++s) ASSERT_TRUE(Stable(filter.sections[s]));
    ASSERT_LT(Response(filter, 0.0), 1e-9);
    const bool evenChebyshev = kind == HighpassChebyshev2 || kind == HighpassChebyshev4;
    // This mirrors the ripple floor of the design. A drawn ripple of 0.02 counts as 0.05 and gives
    // 10^(−0.05/20) = 0.9943 at half the rate. Butterworth kinds stay at 1 whatever the draw.
    const double r = ripple < 0.05 ? 0.05 : ripple;
    ASSERT_NEAR(Response(filter, 0.5), evenChebyshev ? std::pow(10.0, -r / 20.0) : 1.0, 1e-9);
  }
}

// --- running ---

// One sample through one section: direct form I, the history keeping the
// double output and the sample getting it narrowed.
TEST(CascadeFilter, RunIsDirectFormOne) {
  CascadeFilter filter;
  filter.sections[0] = {0.5, 0.25, 0.125, 0.5, -0.25};
  filter.sectionCount = 1;
  filter.gain = 1.0;
  filter.designValid = 1;
  CascadeState state = {};
  state.sections[0] = {1.0, 2.0, 3.0, 4.0};
  float first = 8.0f;
  float second = 0.1f;
  EXPECT_TRUE(filter.Run(state, first));
  EXPECT_TRUE(filter.Run(state, second));
  // y = 0.5·8 + 0.25·1 + 0.125·2 + 0.5·3 − 0.25·4 = 5
  const double y1 = 5.0;
  const double y2 = 0.5 * static_cast<double>(0.1f) + 0.25 * 8.0 + 0.125 * 1.0 + 0.5 * y1 - 0.25 * 3.0;
  EXPECT_EQ(first, 5.0f);
  EXPECT_EQ(second, static_cast<float>(y2));
  const SectionHistory& h = state.sections[0];
  EXPECT_EQ(h.x1, static_cast<double>(0.1f));
  EXPECT_EQ(h.x2, 8.0);
  EXPECT_EQ(h.y1, y2);  // the double, not the narrowed sample
  EXPECT_NE(h.y1, static_cast<double>(second));
  EXPECT_EQ(h.y2, y1);
}

TEST(CascadeFilter, GainOnlyOnASampleWithSignal) {
  struct Case {
    float in;
    bool signal;
  };
  const Case cases[] = {{0.05f, false}, {-0.099999994f, false}, {0.0f, false}, {0.2f, true}, {0.1f, true}};
  for (const Case& c : cases) {
    CascadeFilter filter;
    filter.sections[0] = {1.0, 0.0, 0.0, 0.0, 0.0};
    filter.sectionCount = 1;
    filter.gain = 3.0;
    filter.designValid = 1;
    CascadeState state = {};
    float sample = c.in;
    EXPECT_EQ(filter.Run(state, sample), c.signal) << c.in;
    EXPECT_EQ(sample, c.signal ? static_cast<float>(3.0 * c.in) : c.in) << c.in;
  }
}

TEST(CascadeFilter, StaleOneSampleWithLoudOldOutputKeepsIt) {
  CascadeFilter filter = Designed(HighpassChebyshev3, 0.01, 0.5);
  filter.sections[0] = {1.0, 0.0, 0.0, 0.0, 0.0};
  filter.sections[1] = filter.sections[0];
  filter.gain = 2.0;
  filter.SetCutoff(0.02);
  CascadeState state = {};
  float sample = 2.5f;
  filter.ProcessStale(&state, &sample, 1);
  EXPECT_EQ(sample, 5.0f);  // old design, gain included
  EXPECT_EQ(filter.designValid, 1);
  // The sample is taken once, by the new design from the histories carried
  // into it: the old sections (pass-throughs) hold no state to carry.
  const SectionHistory& first = state.sections[0];
  EXPECT_EQ(first.x1, 2.5);
  EXPECT_EQ(first.x2, 0.0);
  EXPECT_EQ(first.y2, 0.0);
  const CascadeFilter reference = Designed(HighpassChebyshev3, 0.02, 0.5);
  EXPECT_EQ(first.y1, reference.sections[0].b0 * 2.5);
}

TEST(CascadeFilter, StaleOneSampleWithQuietOldOutputTakesTheNew) {
  CascadeFilter filter = StaleIdentityBecomingDelay();
  CascadeState state = {};
  state.sections[0].x2 = 700.0;  // what the new design's delay brings out next
  float sample = 0.05f;          // old output 0.05: no signal
  filter.ProcessStale(&state, &sample, 1);
  EXPECT_EQ(sample, 700.0f);
}

// Both channels of a frame through one stale design: it is redone once, and
// each channel gives what it gives through the stale design on its own.
TEST(CascadeFilter, StaleFrameOfTwoChannelsIsEachChannelsOwn) {
  CascadeFilter shared = Designed(HighpassChebyshev3, 0.01, 0.5);
  CascadeState states[2] = {};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> loud(-30000.0f, 30000.0f);
  for (int n = 0; n < 50; ++n) {
    for (CascadeState& state : states) {
      float x = loud(random);
      shared.Run(state, x);
    }
  }
  shared.SetCutoff(0.03);
  for (const float left : {20000.0f, 0.05f}) {
    CascadeFilter pair = shared;
    CascadeState pairStates[2] = {states[0], states[1]};
    float frame[2] = {left, -12000.0f};
    pair.ProcessStale(pairStates, frame, 2);
    for (int c = 0; c < 2; ++c) {
      CascadeFilter alone = shared;
      CascadeState state = states[c];
      float x = c == 0 ? left : -12000.0f;
      alone.ProcessStale(&state, &x, 1);
      EXPECT_EQ(frame[c], x) << "channel " << c;
      for (int s = 0; s < 4; ++s) ExpectSameHistories(pairStates[c].sections[s], state.sections[s], "histories");
    }
    EXPECT_EQ(pair.designValid, 1);
    ExpectSameCoefficients(pair.sections[0], Designed(HighpassChebyshev3, 0.03, 0.5).sections[0], "the new design");
  }
}

TEST(CascadeFilter, StaleWithoutSectionsLeavesTheSample) {
  CascadeFilter filter = Designed(21u, 0.01, 0.5);
  filter.SetKind(6u);  // stale, and still nothing to run
  CascadeState state = {};
  float sample = 1000.0f;
  filter.ProcessStale(&state, &sample, 1);
  EXPECT_EQ(filter.designValid, 1);
  EXPECT_EQ(sample, 1000.0f);
}

TEST(CascadeFilter, StaleFromNoSectionsRunsTheNewDesignWithoutBlend) {
  CascadeFilter filter = Designed(6u, 0.01, 0.5);
  filter.SetKind(HighpassButterworth2);
  const CascadeFilter reference = Designed(HighpassButterworth2, 0.01, 0.5);
  CascadeState state = {};
  CascadeState referenceState = {};
  const float in[] = {1000.0f, -2000.0f, 3000.0f};
  for (int i = 0; i < 3; ++i) {
    float sample = in[i];
    float expected = in[i];
    if (i == 0) {
      filter.ProcessStale(&state, &sample, 1);
    } else {
      EXPECT_TRUE(filter.Run(state, sample));
    }
    EXPECT_TRUE(reference.Run(referenceState, expected));
    EXPECT_EQ(sample, expected) << i;
  }
}

TEST(CascadeFilter, SameValueSetterStillRedesignsAndBlends) {
  CascadeFilter filter = Designed(HighpassButterworth2, 0.01, 3.0);
  CascadeState state = {};
  for (float warm : {3000.0f, -1000.0f, 2000.0f}) filter.Run(state, warm);
  const CascadeFilter oldDesign = filter;
  CascadeState oldState = state;
  filter.SetCutoff(0.01);
  float sample = 1500.0f;
  float expected = 1500.0f;
  ASSERT_TRUE(oldDesign.Run(oldState, expected));
  filter.ProcessStale(&state, &sample, 1);
  EXPECT_EQ(filter.designValid, 1);
  EXPECT_EQ(sample, expected);
  // The same coefficients carry the histories as they are, and the sample is
  // taken once: the filter holds what it would hold without the setter.
  for (int s = 0; s < 4; ++s) ExpectSameHistories(state.sections[s], oldState.sections[s], "histories");
}

TEST(CascadeFilter, NewFilterRedesignsOnItsFirstFrame) {
  CascadeFilter filter;
  const CascadeFilter oldDesign = filter;
  CascadeState state = {};
  CascadeState oldState = {};
  float sample = 20000.0f;
  float expected = 20000.0f;
  oldDesign.Run(oldState, expected);
  filter.ProcessStale(&state, &sample, 1);
  EXPECT_EQ(filter.designValid, 1);
  EXPECT_EQ(sample, expected);
}

TEST(CascadeFilter, NonFiniteValuesPassThrough) {
  const CascadeFilter filter = Designed(HighpassChebyshev3, 0.01, 0.5);
  CascadeState state = {};
  float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(filter.Run(state, nan));
  EXPECT_TRUE(std::isnan(nan));
  CascadeState other = {};
  float inf = std::numeric_limits<float>::infinity();
  filter.Run(other, inf);
  EXPECT_FALSE(std::isfinite(inf));
}

// --- the carry of a retune ---

using sondrel_test::FirstOrderPrototype;
using sondrel_test::SecondOrderPrototype;

// The odd order's last section is its real pole's first-order highpass times
// the factor (1 + α·z⁻¹) of the lowpass-to-highpass substitution, in both
// polynomials: α is the mapping's own, the pole and zero at z = 1 follow.
TEST(CascadeFilter, TheOddOrdersLastSectionIsFirstOrderTimesACommonFactor) {
  for (std::uint32_t kind : {HighpassButterworth3, HighpassChebyshev3}) {
    // Near 0.341 the cutoff and 1/(2π) add up to about one half. There the mapping comes close to
    // a plain exchange of z for −z and α is close to 0, so splitting off the common factor must
    // also work when that factor nearly disappears.
    for (double cutoff : {0.00005, 0.001, 0.05, 0.25, 0.341, 0.45, 0.48}) {
      const CascadeFilter filter = Designed(kind, cutoff, 0.5);
      const FilterSection& last = filter.sections[filter.sectionCount - 1];
      const FirstOrderSection q = FirstOrderOf(last);
      const double alpha = HighpassMappingFor(cutoff).alpha;
      EXPECT_NEAR(q.alpha, alpha, 1e-12) << kind << " " << cutoff;
      // Multiplying out (1 + α·z⁻¹)(1 − pole·z⁻¹) gives a2 = α·pole and a1 = pole − α. The next
      // check, beta1 = −beta0, puts the remaining zero at z = 1.
      EXPECT_NEAR(last.a2, q.alpha * q.pole, 1e-14) << kind << " " << cutoff;
      EXPECT_NEAR(q.beta1, -q.beta0, 1e-14) << kind << " " << cutoff;
      EXPECT_GT(q.pole, -1.0);
      EXPECT_LT(q.pole, 1.0);
    }
  }
}

TEST(CascadeFilter, TheHighpassFallCountsOnlyBeyondAnOctave) {
  // The result is min(1, 2 · second/first). A rise or a fall of exactly one octave gives 1, a fall
  // to a quarter gives 0.5, and 0.8 to 0.01 gives 0.025.
  EXPECT_EQ(HighpassFall(1.0, 2.0), 1.0);
  EXPECT_EQ(HighpassFall(1.0, 0.5), 1.0);
  EXPECT_EQ(HighpassFall(1.0, 0.25), 0.5);
  EXPECT_DOUBLE_EQ(HighpassFall(0.8, 0.01), 0.025);
}

// One section of a design with its history, run as the cascade runs it.
struct RunningSection {
  FilterSection weights;
  SectionHistory h = {};

  void Step(float x) {
    const double y = SectionOutput(weights, static_cast<double>(x), h.x1, h.x2, h.y1, h.y2);
    h = {static_cast<double>(x), h.x1, y, h.y1};
  }
};

// Loud noise into a section and its prototype side by side (the prototype's
// step given as a function); the largest output.
template <class Prototype>
double WarmUp(RunningSection& section, Prototype& p, std::mt19937& random) {
  std::uniform_real_distribution<float> loud(-32768.0f, 32768.0f);
  double peak = 0.0;
  double worst = 0.0;
  for (int n = 0; n < 40000; ++n) {
    float x = loud(random);
    const double expected = p.Step(x);
    section.Step(x);
    worst = std::fmax(worst, std::fabs(section.h.y1 - expected));
    peak = std::fmax(peak, std::fabs(section.h.y1));
  }
  EXPECT_LE(worst, 1e-9 * peak) << "the prototype does not give the section's response";
  return peak;
}

// The section and the prototype on silence for 2000 frames, the prototype's
// next output expected first; the largest gap between their outputs.
template <class Prototype>
double ZeroInputGap(RunningSection& section, Prototype& p, double expected) {
  double worst = 0.0;
  for (int n = 0; n < 2000; ++n) {
    section.Step(0.0f);
    worst = std::fmax(worst, std::fabs(section.h.y1 - expected));
    expected = p.Step(0.0);
  }
  return worst;
}

// A carried section continues, on a zero input, as its new design's
// prototype does from the integrators the old one held, scaled by the
// highpass fall where the cutoff falls by more than an octave.
TEST(CascadeFilter, ACarriedSectionContinuesAsItsPrototypeFromTheSameIntegrators) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    double from, to, ripple;
    bool highpass;
  };
  const Case cases[] = {
      {"pair, highpass within an octave", HighpassChebyshev3, 0.01, 0.006, 0.5, true},
      {"pair, highpass falling far", HighpassChebyshev3, 0.2, 0.0005, 0.5, true},
      {"pair, highpass rising far", HighpassButterworth2, 0.0005, 0.3, 3.0, true},
      {"pair, allpass", Allpass1, 0.3, 2.5, 0.9, false},
  };
  std::mt19937 random(8128);
  for (const Case& c : cases) {
    RunningSection from = {Designed(c.kind, c.from, c.ripple).sections[0]};
    RunningSection to = {Designed(c.kind, c.to, c.ripple).sections[0]};
    const FilterSection& f = from.weights;
    const FilterSection& t = to.weights;
    SecondOrderPrototype old = SecondOrderPrototype::Of(f.b0, f.b1, f.b2, f.a1, f.a2);
    const double peak = WarmUp(from, old, random);
    SecondOrderPrototype next = SecondOrderPrototype::Of(t.b0, t.b1, t.b2, t.a1, t.a2);
    const double fall = c.highpass ? std::fmin(1.0, 2.0 * next.g / old.g) : 1.0;
    double w1, w2;
    old.Ahead(w1, w2);
    to.h = CarrySection(f, from.h, t, false, c.highpass);
    EXPECT_EQ(to.h.y1, from.h.y1) << c.name << ": the outputs are kept";
    EXPECT_EQ(to.h.y2, from.h.y2) << c.name;
    const double expected = next.StartAhead(w1 * fall, w2 * fall * fall);
    EXPECT_LE(ZeroInputGap(to, next, expected), 1e-9 * peak) << c.name;
  }

  // The first-order section: one integrator, and none of the common factor.
  const std::uint32_t kind = HighpassChebyshev3;
  for (auto [from, to] : {std::pair{0.01, 0.007}, {0.3, 0.0002}, {0.0002, 0.3}}) {
    RunningSection old = {Designed(kind, from, 0.5).sections[1]};
    RunningSection next = {Designed(kind, to, 0.5).sections[1]};
    const auto prototype = [](const FilterSection& f, double alpha) {
      return FirstOrderPrototype::Of(f.b0, f.b1 - alpha * f.b0, f.a1 + alpha);
    };
    const double alphaFrom = HighpassMappingFor(from).alpha;
    const double alphaTo = HighpassMappingFor(to).alpha;
    FirstOrderPrototype p = prototype(old.weights, alphaFrom);
    const double peak = WarmUp(old, p, random);
    FirstOrderPrototype q = prototype(next.weights, alphaTo);
    const double fall = std::fmin(1.0, 2.0 * q.g / p.g);
    next.h = CarrySection(old.weights, old.h, next.weights, true, true);
    const FilterSection& n = next.weights;
    const SectionHistory& h = next.h;
    const double pole = n.a1 + alphaTo;
    const double beta1 = n.b1 - alphaTo * n.b0;
    EXPECT_NEAR(h.y1 - pole * h.y2 - n.b0 * h.x1 - beta1 * h.x2, 0.0, 1e-9 * peak) << from << " " << to;
    const double expected = q.StartAhead(p.Ahead() * fall);
    EXPECT_LE(ZeroInputGap(next, q, expected), 1e-9 * peak) << from << " to " << to;
  }
}

// A section that comes into use starts at rest, and so does one that changes
// order at its place; one that goes out of use keeps what it held.
TEST(CascadeFilter, ASectionNewlyInUseOrOfAnotherOrderStartsAtRest) {
  struct Case {
    const char* name;
    std::uint32_t from, to;
    int section;
    bool atRest;
  };
  const Case cases[] = {{"second order to third", HighpassButterworth2, HighpassChebyshev3, 1, true},
                        {"third order to fourth", HighpassChebyshev3, HighpassChebyshev4, 1, true},
                        {"third order to second", HighpassChebyshev3, HighpassButterworth2, 1, false},
                        {"no section to two", 6u, HighpassChebyshev4, 0, true}};
  for (const Case& c : cases) {
    CascadeFilter filter = Designed(c.from, 0.01, 0.5);
    CascadeState state;
    FillHistories(state);
    const CascadeFilter before = filter;
    const CascadeState had = state;
    filter.SetKind(c.to);
    filter.Design();
    filter.CarryHistories(before, state);
    const SectionHistory& s = state.sections[c.section];
    if (c.atRest) {
      EXPECT_TRUE(s.x1 == 0.0 && s.x2 == 0.0 && s.y1 == 0.0 && s.y2 == 0.0) << c.name;
    } else {
      ExpectSameHistories(s, had.sections[c.section], c.name);
    }
  }
}

// A sine through the filter settles at the amplitude Response promises: the
// runtime and the design agree.
TEST(CascadeFilter, ProcessedSineMatchesResponse) {
  for (std::uint32_t kind : {HighpassChebyshev3, HighpassButterworth2}) {
    const double ripple = kind == HighpassChebyshev3 ? 0.5 : 3.0;
    CascadeFilter filter = Designed(kind, 0.01, ripple);
    const CascadeFilter design = filter;
    for (double f : {0.0041, 0.0103, 0.0147, 0.0513}) {
      CascadeState state;
      filter.Reset(state);
      double peak = 0.0;
      for (int n = 0; n < 20000; ++n) {
        float sample = static_cast<float>(10000.0 * std::sin(2.0 * kPi * f * n));
        filter.Run(state, sample);
        if (n >= 15000) peak = std::fmax(peak, std::fabs(sample));
      }
      const double expected = Response(design, f);
      EXPECT_NEAR(peak / 10000.0, expected, 0.005 * expected + 1e-4) << "kind " << kind << ", f " << f;
    }
  }
}

}  // namespace
}  // namespace sondrel
