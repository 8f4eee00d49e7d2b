#include "params/loop_gain.h"

#include "elementary/elementary.h"
#include "filters/response.h"
#include "laws/laws.h"

namespace sondrel {

LoopGain LoopGain::Of(float feedback, float lowpass, float lowQ, float highpass, float highQ, float feedbackToFx,
                      double sampleRate) {
  LoopGain loop{sampleRate,
                FeedbackGain(feedback) * (kSaturateInputScale * kSaturateCeiling),
                feedbackToFx != 0.0f,
                RetuneLowpass(lowpass, lowQ, sampleRate),
                {},
                1.0};
  const HighpassSetting setting = RetuneHighpass(highpass, highQ, sampleRate);
  ApplyHighpass(loop.highpass, setting);
  loop.highpass.Design();
  loop.highpassGain = setting.gain;
  return loop;
}

double LoopGain::At(double hz) const {
  if (!filtered) return feedback;
  const double f = hz / sampleRate;
  return feedback * Magnitude(lowpass.coefficients, f) * lowpass.gain * Magnitude(highpass, f) * highpassGain;
}

LoopPeak PeakOf(const LoopGain& loop) {
  constexpr int kGrid = 2048;
  const double low = 1.0;
  const double high = loop.sampleRate * 0.4999;
  const double ratio = Pow(high / low, 1.0 / (kGrid - 1));
  int best = 0;
  double bestGain = -1.0;
  double hz = low;
  for (int i = 0; i < kGrid; ++i, hz *= ratio) {
    const double g = loop.At(hz);
    if (g > bestGain) {
      bestGain = g;
      best = i;
    }
  }
  if (!loop.filtered) return {bestGain, low};
  // Golden sections between the grid's neighbours of the largest point, in
  // the logarithm of the frequency.
  double a = Log(low) + (best > 0 ? best - 1 : 0) * Log(ratio);
  double b = Log(low) + (best < kGrid - 1 ? best + 1 : kGrid - 1) * Log(ratio);
  constexpr double kInverseGolden = 0.6180339887498949;
  double c = b - (b - a) * kInverseGolden, d = a + (b - a) * kInverseGolden;
  double gc = loop.At(Exp(c)), gd = loop.At(Exp(d));
  for (int i = 0; i < 40; ++i) {
    if (gc > gd) {
      b = d;
      d = c;
      gd = gc;
      c = b - (b - a) * kInverseGolden;
      gc = loop.At(Exp(c));
    } else {
      a = c;
      c = d;
      gc = gd;
      d = a + (b - a) * kInverseGolden;
      gd = loop.At(Exp(d));
    }
  }
  const double x = (a + b) / 2.0;
  const double gx = loop.At(Exp(x));
  return gx >= bestGain ? LoopPeak{gx, Exp(x)} : LoopPeak{bestGain, low * Pow(ratio, best)};
}

}  // namespace sondrel
