// Magnitude responses of the filter records, at a frequency in cycles per
// sample: what a steady sine of that frequency keeps of its amplitude on one
// pass. For the tools that tell what the loop does to a sound; the audio
// path never evaluates them.
#pragma once

#include <cstdint>

#include "elementary/elementary.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"

namespace sondrel {

// |(b0 + b1·z⁻¹ + b2·z⁻²) / (1 − a1·z⁻¹ − a2·z⁻²)| at z = e^{jω},
// ω = 2π·frequency, the feedback weights added as they are stored. Written
// over the real and imaginary parts, so that it needs no complex type.
inline double SecondOrderMagnitude(double b0, double b1, double b2, double a1, double a2, double frequency) {
  const double w = 2.0 * kPi * frequency;
  const double c1 = Cos(w), s1 = Sin(w);
  const double c2 = Cos(2.0 * w), s2 = Sin(2.0 * w);
  const double nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
  const double dr = 1.0 - a1 * c1 - a2 * c2, di = a1 * s1 + a2 * s2;
  return Sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

inline double Magnitude(const BiquadCoefficients& c, double frequency) {
  return SecondOrderMagnitude(c.b0, c.b1, c.b2, c.a1, c.a2, frequency);
}

// The sections in use, then the cascade's gain (which the filter applies to
// every sample with signal).
inline double Magnitude(const CascadeFilter& f, double frequency) {
  double m = f.gain;
  for (std::int32_t s = 0; s < f.sectionCount; ++s) {
    const FilterSection& x = f.sections[s];
    m *= SecondOrderMagnitude(x.b0, x.b1, x.b2, x.a1, x.a2, frequency);
  }
  return m;
}

}  // namespace sondrel
