#include "tests/torture/output_bound.h"

#include <algorithm>
#include <cmath>

#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/filter_retune.h"

namespace sondrel_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kByteToUnit = 0.0078125f;  // a byte parameter's working value is v/128

// An impulse response is summed until what its states still hold is this
// small against the sum so far; the tail then adds less than the rounding
// margin, even for the slowest pole.
constexpr double kTailShare = 1e-13;
constexpr int kShortestResponse = 64;
constexpr int kLongestResponse = 1 << 23;

}  // namespace

double CrossfadeWeightSumLargest() {
  static const double largest = [] {
    double l = 0.0;
    for (int v = 0; v <= 128; ++v) {
      const float t = static_cast<float>(v) * kByteToUnit;
      const double u = 1.0 - t;
      const double dry = std::pow(std::sin(u * (kPi / 2)), 1.5);
      const double wet = t / (u + 1.0);
      l = std::max(l, dry + wet);
    }
    return l;
  }();
  return largest;
}

double LowpassStageL1(int lowpassByte, int lowQ, std::int32_t sampleRate) {
  const sondrel::LowpassDesign design =
      sondrel::RetuneLowpass(static_cast<float>(lowpassByte) / 128.0f, static_cast<float>(lowQ), sampleRate);
  sondrel::BiquadState state = {};
  double sum = 0.0;
  for (int n = 0; n < kLongestResponse; ++n) {
    const float x = n == 0 ? 1.0f : 0.0f;
    sum += std::fabs(sondrel::BiquadStep(&x, &x + 1, state, design.coefficients));
    if (n >= kShortestResponse && std::fabs(state.s1) + std::fabs(state.s2) < kTailShare * sum) break;
  }
  return sum * std::fabs(design.gain);
}

double HighpassStageL1(int highpassByte, int highQ, std::int32_t sampleRate) {
  const sondrel::HighpassSetting setting =
      sondrel::RetuneHighpass(static_cast<float>(highpassByte) / 128.0f, static_cast<float>(highQ), sampleRate);
  sondrel::CascadeFilter filter;
  sondrel::ApplyHighpass(filter, setting);
  filter.Reset();  // designs, the setters having made it stale, with clear histories

  // The sections in double, as their difference equation reads, without the
  // float narrowing between them.
  double x1[4] = {}, x2[4] = {}, y1[4] = {}, y2[4] = {};
  double sum = 0.0;
  for (int n = 0; n < kLongestResponse; ++n) {
    double v = n == 0 ? 1.0 : 0.0;
    double held = 0.0;
    for (int s = 0; s < filter.sectionCount; ++s) {
      const sondrel::FilterSection& c = filter.sections[s];
      const double y = c.b0 * v + c.b1 * x1[s] + c.b2 * x2[s] + c.a1 * y1[s] + c.a2 * y2[s];
      x2[s] = x1[s];
      x1[s] = v;
      y2[s] = y1[s];
      y1[s] = y;
      v = y;
      held += std::fabs(x1[s]) + std::fabs(x2[s]) + std::fabs(y1[s]) + std::fabs(y2[s]);
    }
    sum += std::fabs(v);
    if (n >= kShortestResponse && held < kTailShare * sum) break;
  }
  return sum * std::fabs(filter.gain) * std::fabs(setting.gain);
}

SignalBounds DeriveBounds(double inputPeak) {
  const double S = kSaturatorCeiling;
  const double x = inputPeak;
  SignalBounds b;
  b.lineContent = std::max(S, S * kLowpassStageGain * kHighpassStageGain * kRoundingMargin);
  b.delayedRead = ((1.0 + kEtaLargest) * b.lineContent + kNoisePeak) / (1.0 - kEtaLargest) * kRoundingMargin;
  b.output = std::max(x, b.delayedRead + S) * CrossfadeWeightSumLargest() * kRoundingMargin;
  const double feedback = std::max(1.0, kDynamicsFactorLargest) * b.delayedRead * kRoundingMargin;
  b.send = std::max(kProbeStep, (feedback + x) * kRoundingMargin);
  return b;
}

}  // namespace sondrel_test
