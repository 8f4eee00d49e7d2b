#include "tests/torture/output_bound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/block_laws.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/filter_retune.h"
#include "params/parameters.h"

namespace sondrel_test {

namespace {

// An impulse response is summed until what its states still hold is this
// small against the sum so far; the tail then adds less than the rounding
// margin, even for the slowest pole.
constexpr double kTailShare = 1e-13;
constexpr int kShortestResponse = 64;
constexpr int kLongestResponse = 1 << 23;

}  // namespace

float WorkingValueOf(sondrel::ParamIndex parameter, int byte) {
  sondrel::ParameterSet set;
  set.Construct();
  std::memset(set.values.bytes, 0xFF, sizeof set.values.bytes);  // every other parameter absent
  const int at = sondrel::kValueOffset[sondrel::Index(parameter)];
  set.values.bytes[at] = static_cast<std::uint8_t>(byte);
  if (sondrel::kParameterDescriptors[sondrel::Index(parameter)].kind == sondrel::WordValue) {
    set.values.bytes[at + 1] = static_cast<std::uint8_t>(byte >> 8);
  }
  set.ReadParameters();
  return set.Value(parameter);
}

// Every Mix value a tick can set comes from a byte within the range, since
// the update holds those beyond it at 128. The weights are the flow's own,
// worked out once: the random host asks at every work call.
double CrossfadeLargest(double dryPeak, double wetPeak) {
  static const std::vector<sondrel::CrossfadeWeights> weights = [] {
    const sondrel::ParameterDescriptor& mix = sondrel::kParameterDescriptors[sondrel::Index(sondrel::ParamIndex::Mix)];
    std::vector<sondrel::CrossfadeWeights> w;
    for (int v = mix.minimum; v <= mix.maximum; ++v)
      w.push_back(sondrel::WeightsOf(WorkingValueOf(sondrel::ParamIndex::Mix, v)));
    return w;
  }();
  double largest = 0.0;
  for (const sondrel::CrossfadeWeights& w : weights) {
    largest = std::max(largest, dryPeak * std::fabs(w.dry) + wetPeak * std::fabs(w.wet));
  }
  return largest;
}

double LowpassStageL1(int lowpassByte, int lowQByte, std::int32_t sampleRate) {
  const sondrel::LowpassDesign design =
      sondrel::RetuneLowpass(WorkingValueOf(sondrel::ParamIndex::Lowpass, lowpassByte),
                             WorkingValueOf(sondrel::ParamIndex::LowQ, lowQByte), sampleRate);
  sondrel::BiquadState state = {};
  double sum = 0.0;
  for (int n = 0; n < kLongestResponse; ++n) {
    const float x = n == 0 ? 1.0f : 0.0f;
    sum += std::fabs(sondrel::BiquadStep(&x, &x + 1, state, design.coefficients));
    if (n >= kShortestResponse && std::fabs(state.s1) + std::fabs(state.s2) < kTailShare * sum) break;
  }
  return sum * std::fabs(design.gain);
}

double HighpassStageL1(int highpassByte, int highQByte, std::int32_t sampleRate) {
  const sondrel::HighpassSetting setting =
      sondrel::RetuneHighpass(WorkingValueOf(sondrel::ParamIndex::Highpass, highpassByte),
                              WorkingValueOf(sondrel::ParamIndex::HighQ, highQByte), sampleRate);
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
  b.output = CrossfadeLargest(x, b.delayedRead + S) * kRoundingMargin;
  const double feedback = kDynamicsFactorLargest * kFeedbackGainLargest * b.delayedRead * kRoundingMargin;
  b.send = std::max(kProbeStep, (feedback + x) * kRoundingMargin);
  return b;
}

}  // namespace sondrel_test
