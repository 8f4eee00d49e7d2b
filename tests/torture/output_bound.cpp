#include "tests/torture/output_bound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/piece_settings.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/filter_retune.h"
#include "params/parameters.h"
#include "tests/torture/host_driver.h"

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
  return sondrel::WorkingOf(parameter, static_cast<std::uint32_t>(byte)).value;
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
  filter.Design();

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

namespace {

// w ← Φ·w + B·x, y = b0·x + c·w: a section in its integrators' coordinates.
struct Integrators {
  double p11, p12, p21, p22;  // Φ
  double B1, B2;
  double c1, c2, b0;
};

Integrators IntegratorsOf(double b0, double b1, double b2, double a1, double a2) {
  const sondrel::AnalogPrototype p = sondrel::PrototypeOf(a1, a2);
  const sondrel::IntegratorReadout c = sondrel::ReadoutOf(b0, b1, b2, a1, p);
  Integrators f;
  f.p11 = (a1 - p.W) / 2.0;
  f.p12 = -p.r / 2.0;
  f.p21 = p.r / 2.0;
  f.p22 = (a1 + p.W) / 2.0;
  const double g1 = p.r / 4.0;  // Γ: the step's input into the integrators
  const double g2 = p.U / 4.0;
  f.B1 = (1.0 + f.p11) * g1 + f.p12 * g2;  // B = (I + Φ)·Γ
  f.B2 = f.p21 * g1 + (1.0 + f.p22) * g2;
  f.c1 = c.c1;
  f.c2 = c.c2;
  f.b0 = b0;
  return f;
}

// ‖A‖_E = ‖Lᵀ·A·L⁻ᵀ‖ with E = L·Lᵀ, L = [[1, 0], [e, t]], t = √(s − e²).
double FormNorm(QuadraticForm q, double a11, double a12, double a21, double a22) {
  const double t = std::sqrt(q.s - q.e * q.e);
  const double m11 = a11 + q.e * a21;
  const double m12 = a12 + q.e * a22;
  const double m21 = t * a21;
  const double m22 = t * a22;
  const double n11 = m11;
  const double n12 = (m12 - m11 * q.e) / t;
  const double n21 = m21;
  const double n22 = (m22 - m21 * q.e) / t;
  const double squares = n11 * n11 + n12 * n12 + n21 * n21 + n22 * n22;
  const double det = n11 * n22 - n12 * n21;
  return std::sqrt((squares + std::sqrt(std::max(0.0, squares * squares - 4.0 * det * det))) / 2.0);
}
double FormLength(QuadraticForm q, double w1, double w2) {
  return std::sqrt(w1 * w1 + 2.0 * q.e * w1 * w2 + q.s * w2 * w2);
}
double DualLength(QuadraticForm q, double c1, double c2) {
  return std::sqrt((q.s * c1 * c1 - 2.0 * q.e * c1 * c2 + c2 * c2) / (q.s - q.e * q.e));
}

// R = max ‖B‖_E/(1 − ρ) over the sections, or infinity when one does not shrink.
double StateBound(QuadraticForm q, const std::vector<Integrators>& sections) {
  double R = 0.0;
  for (const Integrators& f : sections) {
    const double rho = FormNorm(q, f.p11, f.p12, f.p21, f.p22);
    if (!(rho < 1.0)) return INFINITY;
    R = std::max(R, FormLength(q, f.B1, f.B2) / (1.0 - rho));
  }
  return R;
}

double OutputBound(QuadraticForm q, const Integrators& f, double R) {
  return std::fabs(f.b0) + DualLength(q, f.c1, f.c2) * R;
}

struct Design {
  Integrators integrators;
  double gain;
};

// Every design a tick selects, at every torture rate, for bytes 0 to 128.
template <class Each>
void ForEveryByteAndRate(Each each) {
  for (std::int32_t rate : kTortureRates) {
    for (int v = 0; v <= 128; ++v) {
      for (int q = 0; q <= 1; ++q) each(v, q, rate);
    }
  }
}

}  // namespace

double SwitchedLowpassStageGain(QuadraticForm form) {
  std::vector<Design> designs;
  ForEveryByteAndRate([&](int v, int q, std::int32_t rate) {
    const sondrel::LowpassDesign d = sondrel::RetuneLowpass(WorkingValueOf(sondrel::ParamIndex::Lowpass, v),
                                                            WorkingValueOf(sondrel::ParamIndex::LowQ, q), rate);
    const sondrel::BiquadCoefficients& c = d.coefficients;
    designs.push_back({IntegratorsOf(c.b0, c.b1, c.b2, c.a1, c.a2), d.gain});
  });
  std::vector<Integrators> sections;
  for (const Design& d : designs) sections.push_back(d.integrators);
  const double R = StateBound(form, sections);
  if (!std::isfinite(R)) return 0.0;
  double gain = 0.0;
  for (const Design& d : designs) gain = std::max(gain, OutputBound(form, d.integrators, R) * std::fabs(d.gain));
  return gain;
}

double SwitchedHighpassStageGain(QuadraticForm form) {
  // The fall's diag(f, f²) must not lengthen w either.
  for (int i = 1; i <= 1000; ++i) {
    const double f = i / 1000.0;
    if (FormNorm(form, f, 0.0, 0.0, f * f) > 1.0 + 1e-12) return 0.0;
  }
  struct Cascade {
    Integrators pair;
    bool third;  // a first-order section follows
    sondrel::FirstOrderSection last;
    double gain;  // the cascade's and highpassGain
  };
  std::vector<Cascade> designs;
  ForEveryByteAndRate([&](int v, int q, std::int32_t rate) {
    const sondrel::HighpassSetting setting = sondrel::RetuneHighpass(
        WorkingValueOf(sondrel::ParamIndex::Highpass, v), WorkingValueOf(sondrel::ParamIndex::HighQ, q), rate);
    sondrel::CascadeFilter filter;
    sondrel::ApplyHighpass(filter, setting);
    filter.Design();
    const sondrel::FilterSection& s = filter.sections[0];
    Cascade c{IntegratorsOf(s.b0, s.b1, s.b2, s.a1, s.a2), filter.sectionCount == 2, {}, 0.0};
    if (c.third) c.last = sondrel::FirstOrderOf(filter.sections[1]);
    c.gain = std::fabs(filter.gain) * std::fabs(setting.gain);
    designs.push_back(c);
  });
  std::vector<Integrators> pairs;
  for (const Cascade& c : designs) pairs.push_back(c.pair);
  const double R = StateBound(form, pairs);
  if (!std::isfinite(R)) return 0.0;
  // The pair's output under the third order: the first-order section's input.
  double input = 0.0;
  for (const Cascade& c : designs) {
    if (c.third) input = std::max(input, OutputBound(form, c.pair, R));
  }
  double R1 = 0.0;
  for (const Cascade& c : designs) {
    if (!c.third) continue;
    const double rho = c.last.pole;
    R1 = std::max(R1, std::fabs((1.0 + rho) * (1.0 - rho) / 2.0) / (1.0 - std::fabs(rho)) * input);
  }
  double gain = 0.0;
  for (const Cascade& c : designs) {
    const double out =
        c.third ? std::fabs(c.last.beta0) * input + std::fabs(c.last.readout) * R1 : OutputBound(form, c.pair, R);
    gain = std::max(gain, out * c.gain);
  }
  return gain;
}

SignalBounds DeriveBounds(double inputPeak, bool retuned) {
  const double S = kSaturatorCeiling;
  const double x = inputPeak;
  const double stages =
      retuned ? kSwitchedLowpassStageGain * kSwitchedHighpassStageGain : kLowpassStageGain * kHighpassStageGain;
  SignalBounds b;
  b.lineContent = std::max(S, S * stages * kRoundingMargin);
  b.delayedRead = ((1.0 + kEtaLargest) * b.lineContent + kNoisePeak) / (1.0 - kEtaLargest) * kRoundingMargin;
  b.output = CrossfadeLargest(x, b.delayedRead + S) * kRoundingMargin;
  const double feedback = kDynamicsFactorLargest * kFeedbackGainLargest * b.delayedRead * kRoundingMargin;
  b.send = std::max(kProbeStep, (feedback + x) * kRoundingMargin);
  return b;
}

}  // namespace sondrel_test
