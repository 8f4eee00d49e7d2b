// The plain evaluation's tone filters, designed from their formulas at every
// retune: the cookbook lowpass of the lowpass stage, and the highpass cascade
// from its analog prototype's poles through the bilinear map and the
// lowpass-to-highpass substitution. Each is run one sample at a time, and a
// new design takes the states of the old one carried through the analog
// prototype's integrators. The records are the reference's own, with the
// engine's fields under the engine's names, so that the equivalence test
// compares them field by field; no filter code of the engine runs here.
#pragma once

#include <cstdint>

namespace sondrel::reference {

// H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 − a1·z⁻¹ − a2·z⁻²): the feedback
// weights stored with the sign under which they are added.
struct PlainBiquad {
  double b0, b1, b2, a1, a2;
};

// Transposed direct form II: y = b0·x + s1; s1 ← b1·x + a1·y + s2; s2 ← b2·x + a2·y.
struct PlainBiquadState {
  double s1, s2;
};

// Direct form I: y = b0·x + b1·x1 + b2·x2 + a1·y1 + a2·y2.
struct PlainSection {
  double b0, b1, b2, a1, a2;
  double x1, x2, y1, y2;  // x[n-1], x[n-2], y[n-1], y[n-2]
};

// The highpass cascades the tick selects.
inline constexpr std::uint32_t kButterworth2Kind = 0;  // HighQ on
inline constexpr std::uint32_t kChebyshev3Kind = 3;    // HighQ off

// Up to four sections in series, then gain. kind 0 to 5 is a highpass of
// order 2 + kind/2, Butterworth for an even kind (its damping reduced by
// ripple dB) and Chebyshev type I for an odd one (ripple dB in the passband);
// cutoff is its band edge in cycles per sample. Any other kind designs no
// section. Retuned, it turns stale and designs again on its next sample.
struct PlainCascade {
  std::uint8_t designValid = 0;
  std::uint32_t kind = 0;
  double cutoff = 0.0;
  double ripple = 0.0;
  std::int32_t sectionCount = 0;
  double gain = 0.0;
  PlainSection sections[4] = {};
  std::uint32_t designedKind = 0;  // the kind the sections hold, which a retune leaves

  // Kind 0 at 0.001 with ripple 0.1, designed at rest, and then stale.
  PlainCascade();
};

// True when any of the n values has a magnitude above 0.1.
bool HasSignalOf(const float* values, std::int32_t n);

// The lowpass stage: the cookbook lowpass at frequency (cycles per sample)
// with damping 1/q.
PlainBiquad DesignLowpass(double frequency, double q);
double BiquadStepOne(float input, PlainBiquadState& state, const PlainBiquad& c);
// The state, as it was under from, carried into to.
void CarryLowpass(const PlainBiquad& from, const PlainBiquad& to, PlainBiquadState& state);

// The new settings; the design is left to the next sample.
void CascadeRetune(PlainCascade& filter, std::uint32_t kind, double cutoff, double ripple);
// Every section's history cleared, in use or not; designed when stale.
void CascadeReset(PlainCascade& filter);
void CascadeDesign(PlainCascade& filter);
// One sample through the cascade; a stale one designs first and blends from
// its old design's output.
void CascadeProcess(PlainCascade& filter, float& sample);

}  // namespace sondrel::reference
