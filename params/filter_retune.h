// What the tick computes when it retunes the tone filters: the lowpass stage's
// coefficients and gain from the Lowpass and LowQ working values, and the
// highpass cascade's kind, cutoff, ripple and gain from Highpass and HighQ.
// Lowpass spans 40 Hz to 20 kHz and Highpass 20 Hz to 12 kHz, geometric in the
// working value (0 to 1). At low sample rates the top of both ranges reaches
// or passes half the sample rate, where the designs are unstable or
// meaningless; the frequency handed to each designer is therefore limited to
// kMaxFilterFrequency.
#pragma once

#include <cstdint>

#include "filters/biquad.h"
#include "filters/cascade_filter.h"

namespace sondrel {

// Cycles per sample, a little below half the sample rate. Closer to it the
// lowpass keeps a pole pair almost on the unit circle whose resonance the
// zeros at half the rate hide from the output but not from the states, and a
// retune under automation releases it into the loop. 0.48 lies above every
// cutoff the tick computes at sample rates from 41,667 Hz (lowpass, at most
// 20000/41667) and 25,000 Hz (highpass, 12000/25000), so at 44.1 kHz and
// above the limit never acts.
inline constexpr double kMaxFilterFrequency = 0.48;
static_assert(kMaxFilterFrequency < 0.5);

// (500^L × 40) / sampleRate: the Lowpass cutoff before the limit.
double LowpassFrequency(float lowpass, double sampleRate);

// (600^H × 20) / sampleRate: the Highpass cutoff before the limit.
double HighpassFrequency(float highpass, double sampleRate);

// The frequency, or kMaxFilterFrequency when it lies above.
double LimitFilterFrequency(double frequency);

struct LowpassDesign {
  BiquadCoefficients coefficients;
  double gain;  // lowpassGain
};

// LowQ off: q = 1/√2 (over-damped), gain 1.0. LowQ on: q = √2 (Butterworth),
// gain 1/√(√(√2)) = 2^(−1/8), about −0.75 dB.
LowpassDesign RetuneLowpass(float lowpass, float lowQ, double sampleRate);

struct HighpassSetting {
  std::uint32_t kind;
  double cutoff;  // cycles per sample, limited
  double ripple;
  double gain;  // highpassGain
};

// HighQ off: third-order Chebyshev, 0.5 dB ripple, gain 1.0. HighQ on:
// second-order Butterworth with its damping reduced by 3 dB (pole quality
// 1.0, a +1.2 dB peak near 1.4 times the cutoff), gain 10^(−0.15) taken to
// the eighth root by three square roots, 10^(−0.01875), about −0.375 dB.
HighpassSetting RetuneHighpass(float highpass, float highQ, double sampleRate);

// SetKind, SetCutoff, SetRipple, in that order: marks the design stale and
// leaves the design itself to the filter's next run.
void ApplyHighpass(CascadeFilter& filter, const HighpassSetting& setting);

}  // namespace sondrel
