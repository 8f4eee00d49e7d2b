// The biquad lowpass stage: one second-order section per channel in the
// feedback path, run in transposed direct form II in double precision. Both
// channels share one BiquadCoefficients; each channel keeps its own
// BiquadState. The coefficients come from a cookbook-style designer that knows
// five responses, of which the machine asks only for the lowpass; a redesign
// replaces the set between blocks and leaves the states as they are.
#pragma once

#include <cstdint>

namespace sondrel {

// 2π rounded to the nearest 32-bit float and widened: the biquad designer's
// angle factor. It lies slightly above 2π, so a frequency of 0.25 lands just
// past π/2.
inline constexpr double kTwoPiFloat = 6.2831854820251465;

// H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 − a1·z⁻¹ − a2·z⁻²): the raw design divided
// by a0, the feedback weights negated so that the step adds them.
struct BiquadCoefficients {
  double b0, b1, b2, a1, a2;
};

// y[n] = b0·x[n] + s1;  s1 ← b1·x[n] + a1·y[n] + s2;  s2 ← b2·x[n] + a2·y[n]
struct BiquadState {
  double s1, s2;  // the two delayed partial sums of the transposed form
};

enum BiquadKind : std::int32_t {
  BiquadLowpass = 0,
  BiquadHighpass = 1,
  BiquadBandpass = 2,  // 0 dB at the peak
  BiquadNotch = 3,
  BiquadHighShelf = 4,
};

// frequency in cycles per sample, strictly between 0 and 0.5; q > 0 damps
// kinds 0 and 1 (alpha = sin(w0)/q, no factor 2) and sets the bandwidth of
// kinds 2 and 3; gain > 0 is the linear gain of the shelf (kind 4 only). A
// kind outside 0 to 4 yields all-zero coefficients: a stage that outputs 0.
BiquadCoefficients DesignBiquad(std::int32_t kind, double frequency, double q, double gain);

// DesignBiquad(BiquadLowpass, frequency, q, 1.0). q = √2 is Butterworth
// (−3.01 dB at the cutoff), q = 1/√2 over-damped (−9.03 dB).
BiquadCoefficients DesignLowpassBiquad(double frequency, double q);

// The step's arithmetic over a lane type L (a double, or both channels in a
// pair of them), with coefficients C whose five fields are of that type.
template <class L, class C>
L BiquadCore(L x, L& s1, L& s2, const C& c) {
  const L y = c.b0 * x + s1;
  s1 = c.b1 * x + c.a1 * y + s2;
  s2 = c.b2 * x + c.a2 * y;
  return y;
}

// One frame through the stage: reads only *first; an empty range returns 0.0
// and leaves the state. The result is not narrowed to float.
inline double BiquadStep(const float* first, const float* end, BiquadState& state, const BiquadCoefficients& c) {
  if (first == end) return 0.0;
  return BiquadCore(static_cast<double>(*first), state.s1, state.s2, c);
}

}  // namespace sondrel
