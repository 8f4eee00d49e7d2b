#include "filters/cascade_filter.h"

#include "elementary/elementary.h"

namespace sondrel {

namespace {

// 2π: the cascade's band edge and blend phase.
constexpr double kTwoPi = 2.0 * kPi;

// Complex running product P = Π(−p), kept as two doubles so the rounding
// follows (a + bj)(c + dj) = (ac − bd) + (ad + bc)j.
struct PoleProduct {
  double re = 1.0;
  double im = 0.0;

  void TimesNegated(double poleRe, double poleIm) {
    const double c = -poleRe;
    const double d = -poleIm;
    // Both parts are computed before either is stored, since nextIm still needs the old re.
    const double nextRe = re * c - im * d;
    const double nextIm = re * d + im * c;
    re = nextRe;
    im = nextIm;
  }
};

// The conjugate pair re ± j·im at i and i + 1; both enter the product, in that order.
void StorePair(PrototypePoles& p, std::int32_t i, double re, double im, PoleProduct& product) {
  p.re[i] = re;
  p.im[i] = im;
  p.re[i + 1] = re;
  p.im[i + 1] = -im;
  // The two factors multiply to re² + im², so the imaginary part cancels and the callers can take
  // product.re as the gain.
  product.TimesNegated(re, im);
  product.TimesNegated(re, -im);
}

// For the even i of the pair loops the angle lies between π/2 and π, so its cosine is negative and
// the poles fall in the stable left half-plane. Order 2, i = 0 gives 3π/4.
double PrototypeAngle(std::int32_t i, std::int32_t order) { return kPi * (0.5 + (i + 1.0) / (2.0 * order)); }

// ln(x + √(x² + 1)), written out rather than as a function of its own, so that
// the rounding is that of the formula.
double Asinh(double x) { return Log(x + Sqrt(x * x + 1.0)); }

}  // namespace

PrototypePoles ButterworthPoles(std::int32_t order, double ripple) {
  PrototypePoles p{};
  p.order = order;
  const double g = Pow(10.0, -ripple / 20.0);
  PoleProduct product;
  for (std::int32_t i = 0; i < order - 1; i += 2) {
    const double theta = PrototypeAngle(i, order);
    const double re = g * Cos(theta);
    // Needs |re| ≤ 1, which a ripple of 0 or more ensures because g is then at most 1. Order 2
    // with ripple 0.1: g ≈ 0.9886, re ≈ −0.699, im ≈ 0.715.
    const double im = Sqrt(1.0 - re * re);
    StorePair(p, i, re, im, product);
  }
  if (order % 2 == 1) {
    p.re[order - 1] = -1.0;  // unscaled by g; its factor −p is 1
    p.im[order - 1] = 0.0;
  }
  p.gain = product.re;
  return p;
}

PrototypePoles ChebyshevPoles(std::int32_t order, double ripple) {
  PrototypePoles p{};
  p.order = order;
  // The floor keeps epsilon above 0, so that 1/epsilon below stays finite; at 0.05 dB epsilon is
  // about 0.108.
  const double r = ripple < 0.05 ? 0.05 : ripple;
  const double epsilon = Sqrt(Pow(10.0, r / 10.0) - 1.0);
  const double mu = Asinh(1.0 / epsilon) / order;
  const double sinhMu = Sinh(mu);
  const double coshMu = Cosh(mu);
  PoleProduct product;
  for (std::int32_t i = 0; i < order - 1; i += 2) {
    const double theta = PrototypeAngle(i, order);
    const double re = sinhMu * Cos(theta);
    const double im = coshMu * Sin(theta);
    StorePair(p, i, re, im, product);
  }
  if (order % 2 == 1) {
    p.re[order - 1] = -sinhMu;
    p.im[order - 1] = 0.0;
    product.TimesNegated(-sinhMu, 0.0);
    p.gain = product.re;
  } else {
    p.gain = product.re / Sqrt(1.0 + epsilon * epsilon);
  }
  return p;
}

void BilinearPair(double re, double im, FilterSection& section) {
  const double K = kBilinearK;
  const double K2 = kBilinearKSquared;
  const double M = re * re + im * im;
  // D equals |2 − K·p|² for the pole p, so it is above 0 for a pole in the left half-plane.
  const double D = 4.0 - 4.0 * K * re + K2 * M;
  section.b0 = K2 / D;
  section.b1 = 2.0 * K2 / D;
  section.b2 = K2 / D;
  section.a1 = (8.0 - 2.0 * K2 * M) / D;
  section.a2 = (-4.0 - 4.0 * K * re - K2 * M) / D;
}

double BilinearReal(double pole, double prototypeGain, FilterSection& section) {
  const double K = kBilinearK;
  // The numerator is left undivided: its divisor 2 − K·pole goes into the returned gain instead,
  // so the caller must replace its running gain with the result.
  section.b0 = K;
  section.b1 = K;
  section.b2 = 0.0;
  section.a1 = (2.0 + K * pole) / (2.0 - K * pole);
  section.a2 = 0.0;
  return prototypeGain / (2.0 - K * pole);
}

HighpassMapping HighpassMappingFor(double cutoff) {
  const double w = kTwoPi * cutoff;
  // For a cutoff from 0 to 0.5 the divisor's angle runs from −0.5 to about 1.07, where the cosine
  // is not 0. A cutoff of 0.25 gives alpha ≈ −0.293, one of 0.001 about −0.9966.
  const double alpha = -Cos((w + 1.0) / 2.0) / Cos((w - 1.0) / 2.0);
  return {alpha, alpha * alpha};
}

void LowpassToHighpass(FilterSection& section, const HighpassMapping& mapping) {
  const double al = mapping.alpha;
  const double al2 = mapping.alphaSquared;
  // Local copies, because the section is rewritten in place and the later formulas still need the
  // old weights.
  const double b0 = section.b0;
  const double b1 = section.b1;
  const double b2 = section.b2;
  const double a1 = section.a1;
  const double a2 = section.a2;
  const double N = 1.0 + al * a1 - al2 * a2;
  section.b0 = (b0 - al * b1 + al2 * b2) / N;
  section.b1 = (2.0 * al * b0 - (1.0 + al2) * b1 + 2.0 * al * b2) / N;
  section.b2 = (al2 * b0 - al * b1 + b2) / N;
  section.a1 = -((1.0 + al2) * a1 + 2.0 * al - 2.0 * al * a2) / N;
  section.a2 = (a2 - al * a1 - al2) / N;
}

void AllpassChain(FilterSection* sections, std::int32_t count, double radius, double angle) {
  for (std::int32_t s = 0; s < count; ++s) {
    FilterSection& section = sections[s];
    // The numerator is the denominator's weights (1, −2r·cos θ, r²) in reverse order, which makes
    // the magnitude response flat. The radius must stay below 1 for the section to be stable.
    section.b0 = radius * radius;
    section.b1 = -2.0 * radius * Cos(angle);
    section.b2 = 1.0;
    section.a1 = 2.0 * radius * Cos(angle);
    section.a2 = -(radius * radius);
  }
}

CascadeFilter::CascadeFilter()
    : designValid(0), kind(0), cutoff(0.0), ripple(0.0), sectionCount(0), gain(0.0), sections{}, designedKind(0) {
  SetKind(HighpassButterworth2);
  SetCutoff(0.001);
  SetRipple(0.1);
  Design();
  designValid = 0;
}

void CascadeFilter::SetKind(std::uint32_t newKind) {
  designValid = 0;
  kind = newKind;
}

void CascadeFilter::SetCutoff(double newCutoff) {
  designValid = 0;
  cutoff = newCutoff;
}

void CascadeFilter::SetRipple(double newRipple) {
  designValid = 0;
  ripple = newRipple;
}

void CascadeFilter::Reset(CascadeState& state) {
  state = {};
  if (designValid == 0) Design();
}

void CascadeFilter::Design() {
  if (kind <= HighpassChebyshev4) {
    const std::int32_t order = static_cast<std::int32_t>(kind / 2) + 2;
    const bool chebyshev = kind % 2 == 1;
    const PrototypePoles poles = chebyshev ? ChebyshevPoles(order, ripple) : ButterworthPoles(order, ripple);
    const HighpassMapping mapping = HighpassMappingFor(cutoff);
    double prototypeGain = poles.gain;
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < order - 1; i += 2) {
      BilinearPair(poles.re[i], poles.im[i], sections[next]);
      LowpassToHighpass(sections[next], mapping);
      ++next;
    }
    if (order % 2 == 1) {
      prototypeGain = BilinearReal(poles.re[order - 1], prototypeGain, sections[next]);
      LowpassToHighpass(sections[next], mapping);
      ++next;
    }
    sectionCount = next;
    gain = prototypeGain;
  } else if (kind >= Allpass1 && kind <= Allpass4) {
    const std::int32_t count = static_cast<std::int32_t>(kind - 16);
    AllpassChain(sections, count, ripple, cutoff);
    sectionCount = count;
    gain = 1.0;
  } else {
    sectionCount = 0;  // gain keeps its value: nothing runs
  }
  designedKind = kind;
  designValid = 1;
  ++designs;
}

PartialSums PartialSumsOf(const FilterSection& f, const SectionHistory& h) {
  return {f.b1 * h.x1 + f.b2 * h.x2 + f.a1 * h.y1 + f.a2 * h.y2, f.b2 * h.x1 + f.a2 * h.y1};
}

void RealizePartialSums(const FilterSection& f, SectionHistory& h, PartialSums wanted) {
  if (f.b2 == 0.0) return;
  h.x1 = (wanted.s2 - f.a2 * h.y1) / f.b2;
  h.x2 = (wanted.s1 - f.b1 * h.x1 - f.a1 * h.y1 - f.a2 * h.y2) / f.b2;
}

FirstOrderSection FirstOrderOf(const FilterSection& f) {
  FirstOrderSection q;
  q.alpha = -f.b2 / f.b0;
  q.pole = f.a1 + q.alpha;
  q.beta0 = f.b0;
  q.beta1 = f.b1 - q.alpha * f.b0;
  q.gain = (1.0 - q.pole) / (1.0 + q.pole);
  const double d = (q.beta0 - q.beta1) / (1.0 + q.pole);
  // For a highpass beta1 is −beta0, so the readout comes out as −d: once the integrator has
  // settled on a constant input, the two terms cancel and the output is 0.
  q.readout = 2.0 * (q.beta0 - d) / (1.0 - q.pole);
  return q;
}

double HighpassFall(double gainFrom, double gainTo) {
  // Gains 0.4 to 0.1 give 0.5; 0.4 to 0.3 give 1.5, held to 1. A rising cutoff also gives 1, and
  // so does a NaN.
  const double fall = 2.0 * gainTo / gainFrom;
  return fall < 1.0 ? fall : 1.0;
}

namespace {

SectionHistory CarryFirstOrder(const FilterSection& from, const SectionHistory& h, const FilterSection& to,
                               bool highpass) {
  const FirstOrderSection o = FirstOrderOf(from);
  const FirstOrderSection n = FirstOrderOf(to);
  // A pole outside (−1, 1) or a readout of 0 or NaN: no meaning to carry.
  if (!(o.pole > -1.0 && o.pole < 1.0 && n.pole > -1.0 && n.pole < 1.0) || !(o.readout != 0.0) || !(n.beta1 != 0.0)) {
    return h;
  }
  const double fall = highpass ? HighpassFall(o.gain, n.gain) : 1.0;
  const double w = (o.beta1 * h.x1 + o.pole * h.y1) / o.readout;
  const double sigma = n.readout * w * fall;
  SectionHistory carried = h;
  carried.x1 = (sigma - n.pole * carried.y1) / n.beta1;
  carried.x2 = (carried.y1 - n.pole * carried.y2 - n.beta0 * carried.x1) / n.beta1;
  return carried;
}

BiquadCoefficients CoefficientsOf(const FilterSection& f) { return {f.b0, f.b1, f.b2, f.a1, f.a2}; }

// The stale design's blend over a frame, at its first weight: the raised
// cosine (1 + cos 0)/2, new + w·(old − new).
float BlendedFirstFrame(float fresh, float old) {
  const double w = (1.0 + Cos(0.0)) / 2.0;
  const double f = fresh;
  return static_cast<float>(f + w * (static_cast<double>(old) - f));
}

}  // namespace

SectionHistory CarrySection(const FilterSection& from, const SectionHistory& history, const FilterSection& to,
                            bool firstOrder, bool highpass) {
  if (SameBits(CoefficientsOf(from), CoefficientsOf(to))) return history;
  if (firstOrder) return CarryFirstOrder(from, history, to, highpass);
  const AnalogPrototype o = PrototypeOf(from.a1, from.a2);
  const AnalogPrototype n = PrototypeOf(to.a1, to.a2);
  const double fall = highpass ? HighpassFall(o.r / o.V, n.r / n.V) : 1.0;
  const BiquadCarry carry = CarryBetween(CoefficientsOf(from), CoefficientsOf(to), fall, fall * fall);
  if (carry.identity) return history;
  PartialSums sums = PartialSumsOf(from, history);
  Carry(carry, sums.s1, sums.s2);
  SectionHistory carried = history;
  RealizePartialSums(to, carried, sums);
  return carried;
}

void CascadeFilter::CarryHistories(const CascadeFilter& before, CascadeState& state) const {
  const auto odd = [](std::uint32_t k) { return k == HighpassButterworth3 || k == HighpassChebyshev3; };
  const bool highpass = designedKind <= HighpassChebyshev4 && before.designedKind <= HighpassChebyshev4;
  for (std::int32_t k = 0; k < sectionCount; ++k) {
    SectionHistory& history = state.sections[k];
    const bool firstOrder = odd(designedKind) && k == sectionCount - 1;
    const bool wasFirstOrder = odd(before.designedKind) && k == before.sectionCount - 1;
    if (k >= before.sectionCount || firstOrder != wasFirstOrder) {
      history = {};
      continue;
    }
    history = CarrySection(before.sections[k], history, sections[k], firstOrder, highpass);
  }
}

bool CascadeFilter::Run(CascadeState& state, float& sample) const {
  for (std::int32_t k = 0; k < sectionCount; ++k) {
    SectionHistory& h = state.sections[k];
    const double x = sample;
    const double y = SectionOutput(sections[k], x, h.x1, h.x2, h.y1, h.y2);
    h = {x, h.x1, y, h.y1};
    sample = static_cast<float>(y);
  }
  if (!HasSignal(sample)) return false;
  sample = static_cast<float>(gain * sample);
  return true;
}

void CascadeFilter::ProcessStale(CascadeState* states, float* samples, std::int32_t channels) {
  const CascadeFilter before = *this;  // the old design, which runs the old output below
  Design();
  for (std::int32_t c = 0; c < channels; ++c) {
    CascadeState had = states[c];
    CarryHistories(before, states[c]);
    float& sample = samples[c];
    if (before.sectionCount == 0) {
      // Nothing ran under the old design, so there is nothing to blend from.
      if (sectionCount != 0) Run(states[c], sample);
      continue;
    }
    float old = sample;
    const bool oldHadSignal = before.Run(had, old);
    Run(states[c], sample);
    if (oldHadSignal) sample = BlendedFirstFrame(sample, old);
  }
}

}  // namespace sondrel
