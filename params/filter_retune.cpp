/*
 * Turns knob working values into filter settings: the sweep in hertz is divided by the sample
 * rate, then capped before a design uses it. The lowpass comes back as finished coefficients, the
 * highpass as plain values that ApplyHighpass later hands to the cascade. No state is kept between
 * calls.
 */
#include "params/filter_retune.h"

#include "elementary/elementary.h"
#include "laws/laws.h"

namespace sondrel {

double LowpassFrequency(float lowpass, double sampleRate) { return LowpassSweepHz(lowpass) / sampleRate; }

double HighpassFrequency(float highpass, double sampleRate) { return HighpassSweepHz(highpass) / sampleRate; }

double LimitFilterFrequency(double frequency) {
  // At 32 kHz a fully open lowpass gives 20000 / 32000 = 0.625, which comes out as 0.48.
  return frequency > kMaxFilterFrequency ? kMaxFilterFrequency : frequency;
}

LowpassDesign RetuneLowpass(float lowpass, float lowQ, double sampleRate) {
  const double frequency = LimitFilterFrequency(LowpassFrequency(lowpass, sampleRate));
  double q;
  double gain;
  if (lowQ == 0.0f) {
    q = 1.0 / Sqrt(2.0);
    gain = 1.0;
  } else {
    q = Sqrt(2.0);
    gain = 1.0 / Sqrt(Sqrt(Sqrt(2.0)));
  }
  return {DesignLowpassBiquad(frequency, q), gain};
}

HighpassSetting RetuneHighpass(float highpass, float highQ, double sampleRate) {
  const double cutoff = LimitFilterFrequency(HighpassFrequency(highpass, sampleRate));
  if (highQ == 0.0f) return {HighpassChebyshev3, cutoff, 0.5, 1.0};
  const double gain = Sqrt(Sqrt(Sqrt(Pow(10.0, -0.15))));
  return {HighpassButterworth2, cutoff, 3.0, gain};
}

void ApplyHighpass(CascadeFilter& filter, const HighpassSetting& setting) {
  filter.SetKind(setting.kind);
  filter.SetCutoff(setting.cutoff);
  filter.SetRipple(setting.ripple);
}

}  // namespace sondrel
