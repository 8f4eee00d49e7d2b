// The biquad lowpass stage: one second-order section per channel in the
// feedback path, run in transposed direct form II in double precision. Both
// channels share one BiquadCoefficients; each channel keeps its own
// BiquadState. The coefficients come from a cookbook-style designer that knows
// five responses, of which the machine asks only for the lowpass. A redesign
// replaces the set between blocks; what the states held is carried into the
// new set by BiquadCarry (below), so that they keep their meaning.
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
// Always inlined, so that no copy of it built for AVX2 is one the other
// files link to.
template <class L, class C>
[[gnu::always_inline]] inline L BiquadCore(L x, L& s1, L& s2, const C& c) {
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

// The carry of a retune. Every stable second-order section is the bilinear
// image of an analog prototype with two integrators, band v1 and low v2:
// v1' = ω·(x − k·v1 − v2), v2' = ω·v1, read out as y = c1·v1 + c2·v2 + d·x.
// The integrators' states mean the same in every design (a filter's knob
// turns, its capacitors keep their charge), so a retune takes them from the
// old states and reads them out through the new design. Taken a sample
// ahead, as the transposed form holds its states (what the integrators would
// reach on a zero input: w), they move by w ← Φ·w between inputs, where Φ,
// the trapezoidal image of a dissipative system, never lengthens w: a state
// carried this way gives no design more than it held, however often the
// design changes. The coordinates follow from the coefficients alone.

// The prototype of a section with the weights a1, a2 (added, as stored):
// U = 1 − a1 − a2 = 4g²/D, V = 1 + a1 − a2 = 4/D, W = 1 + a2 = 2gk/D and
// r = √(U·V) = 4g/D, with g = tan(ω/2) the prewarped integrator gain and
// D = 1 + g·k + g². A stable section has U, V and W above 0; g = r/V.
struct AnalogPrototype {
  double U, V, W, r;
};
AnalogPrototype PrototypeOf(double a1, double a2);

// The readout c1, c2, d that gives the numerator b0, b1, b2: the section's
// transfer to v1 is (r/4)·(1, 0, −1) and to v2 (U/4)·(1, 2, 1) over the
// denominator (1, −a1, −a2), so d = (b0 − b1 + b2)/V and, with
// Q = (b1 + d·a1)/2 and P = b0 − Q − d, c1 = 4P/r and c2 = 4Q/U. A lowpass
// (b ∝ 1, 2, 1) reads c1 = d = 0, c2 = 1.
struct IntegratorReadout {
  double c1, c2, d;
};
IntegratorReadout ReadoutOf(double b0, double b1, double b2, double a1, const AnalogPrototype& p);

// The transposed form's states from the integrators' states a sample ahead:
// s = M·w. s1 is the next output on a zero input, c·w, and a1·s1 + s2 the
// one after, c·Φ·w, with Φ = [[(a1 − W)/2, −r/2], [r/2, (a1 + W)/2]]:
// M = [[c1, c2], [(−c1·(1 + a1 + a2) + c2·r)/2, (−c1·r + c2·(1 − a1 + a2))/2]].
struct IntegratorMap {
  double m11, m12, m21, m22;
};
IntegratorMap MapOf(const IntegratorReadout& c, double a1, double a2, const AnalogPrototype& p);

// s ← T·s with T = M_to·diag(band, low)·M_from⁻¹: the integrators' states of
// one design, each scaled (by 1 unless a caller says otherwise), read out
// through another. The identity, leaving the states exactly as they are,
// when the two sets are the same bits, or when the old set has no map (not
// stable, or reading out nothing, as the all-zero set before the first
// design) or the new set has none.
// Every weight the same bits: a redesign that changed nothing.
bool SameBits(const BiquadCoefficients& a, const BiquadCoefficients& b);

struct BiquadCarry {
  double t11, t12, t21, t22;
  bool identity;
};
BiquadCarry CarryBetween(const BiquadCoefficients& from, const BiquadCoefficients& to, double band = 1.0,
                         double low = 1.0);

// The state of a transposed form (or the two partial sums of a direct form)
// carried as the carry says.
inline void Carry(const BiquadCarry& t, double& s1, double& s2) {
  if (t.identity) return;
  const double n1 = t.t11 * s1 + t.t12 * s2;
  const double n2 = t.t21 * s1 + t.t22 * s2;
  s1 = n1;
  s2 = n2;
}
inline void Carry(const BiquadCarry& t, BiquadState& state) { Carry(t, state.s1, state.s2); }

}  // namespace sondrel
