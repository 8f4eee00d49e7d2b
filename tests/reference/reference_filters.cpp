#include "tests/reference/reference_filters.h"

#include <cmath>
#include <cstring>

#include "elementary/elementary.h"

namespace sondrel::reference {

namespace {

constexpr double kPi = 3.141592653589793;

// 2π narrowed to the nearest float and widened again: the lowpass designer's
// angle factor, a little above 2π.
constexpr double kTwoPiFloat = static_cast<double>(static_cast<float>(2.0 * kPi));

// 2·tan(1/2) to 15 digits: the bilinear map's factor, which lands the
// prototype's band edge of 1 rad/s on 1 rad/sample.
constexpr double kBilinearK = 1.09260497968758;

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The cascade's kinds 0 to 5: the prototype's order, 2 to 4.
std::int32_t Order(std::uint32_t kind) { return static_cast<std::int32_t>(kind / 2) + 2; }
bool IsHighpass(std::uint32_t kind) { return kind <= 5; }
bool HasFirstOrderSection(std::uint32_t kind) { return IsHighpass(kind) && Order(kind) % 2 == 1; }

// The analog lowpass prototype with its band edge at 1 rad/s: poles p[i] in
// conjugate pairs re ± j·im at i and i + 1 for i = 0, 2, … below n − 1, the
// real pole last for an odd order n, and the prototype gain G.
struct Prototype {
  double re[4];
  double im[4];
  double gain;
};

// The pairs' angle in the second quadrant: θ = π·(1/2 + (i + 1)/(2n)).
double PoleAngle(std::int32_t i, std::int32_t n) { return kPi * (0.5 + (i + 1.0) / (2.0 * n)); }

// P ← P·(−p), with (a + bj)(c + dj) = (ac − bd) + (ad + bc)j.
void TimesNegatedPole(double& pRe, double& pIm, double re, double im) {
  const double c = -re;
  const double d = -im;
  const double nextRe = pRe * c - pIm * d;
  const double nextIm = pRe * d + pIm * c;
  pRe = nextRe;
  pIm = nextIm;
}

// The pair re ± j·im at i and i + 1, both entering the product P in that order.
void PutPair(Prototype& p, std::int32_t i, double re, double im, double& pRe, double& pIm) {
  p.re[i] = re;
  p.im[i] = im;
  p.re[i + 1] = re;
  p.im[i + 1] = -im;
  TimesNegatedPole(pRe, pIm, re, im);
  TimesNegatedPole(pRe, pIm, re, -im);
}

// Butterworth with its damping reduced: g = 10^(−ripple/20), re = g·cos θ,
// im = √(1 − re²), each pair on the unit circle. The odd real pole is −1,
// whose −p is 1: it stays out of P. G = Re P.
Prototype ButterworthPrototype(std::int32_t n, double ripple) {
  Prototype p = {};
  const double g = Pow(10.0, -ripple / 20.0);
  double pRe = 1.0;
  double pIm = 0.0;
  for (std::int32_t i = 0; i < n - 1; i += 2) {
    const double re = g * Cos(PoleAngle(i, n));
    PutPair(p, i, re, Sqrt(1.0 - re * re), pRe, pIm);
  }
  if (n % 2 == 1) {
    p.re[n - 1] = -1.0;
    p.im[n - 1] = 0.0;
  }
  p.gain = pRe;
  return p;
}

// Chebyshev type I: r = ripple, at least 0.05; ε = √(10^(r/10) − 1);
// μ = asinh(1/ε)/n with asinh x = ln(x + √(x² + 1)); re = sinh μ·cos θ,
// im = cosh μ·sin θ; the odd real pole −sinh μ enters P. G = Re P, for an
// even order over √(1 + ε²), so that the passband lies between −r dB and 0 dB.
Prototype ChebyshevPrototype(std::int32_t n, double ripple) {
  Prototype p = {};
  const double r = ripple < 0.05 ? 0.05 : ripple;
  const double epsilon = Sqrt(Pow(10.0, r / 10.0) - 1.0);
  const double x = 1.0 / epsilon;
  const double mu = Log(x + Sqrt(x * x + 1.0)) / n;
  double pRe = 1.0;
  double pIm = 0.0;
  for (std::int32_t i = 0; i < n - 1; i += 2) {
    const double theta = PoleAngle(i, n);
    PutPair(p, i, Sinh(mu) * Cos(theta), Cosh(mu) * Sin(theta), pRe, pIm);
  }
  if (n % 2 == 1) {
    p.re[n - 1] = -Sinh(mu);
    p.im[n - 1] = 0.0;
    TimesNegatedPole(pRe, pIm, p.re[n - 1], 0.0);
    p.gain = pRe;
  } else {
    p.gain = pRe / Sqrt(1.0 + epsilon * epsilon);
  }
  return p;
}

// The pair re ± j·im through s = K·(1 − z⁻¹)/(1 + z⁻¹): M = re² + im²,
// D = 4 − 4K·re + K²·M, b = (K², 2K², K²)/D, a1 = (8 − 2K²·M)/D,
// a2 = (−4 − 4K·re − K²·M)/D. Its gain at 0 Hz, 1/M, is undone by the M in G.
void BilinearPair(double re, double im, PlainSection& s) {
  const double K = kBilinearK;
  const double K2 = K * K;
  const double M = re * re + im * im;
  const double D = 4.0 - 4.0 * K * re + K2 * M;
  s.b0 = K2 / D;
  s.b1 = 2.0 * K2 / D;
  s.b2 = K2 / D;
  s.a1 = (8.0 - 2.0 * K2 * M) / D;
  s.a2 = (-4.0 - 4.0 * K * re - K2 * M) / D;
}

// The real pole p through the same map: b = (K, K, 0), a1 = (2 + K·p)/(2 − K·p),
// a2 = 0. Returns G/(2 − K·p).
double BilinearReal(double pole, double prototypeGain, PlainSection& s) {
  const double K = kBilinearK;
  s.b0 = K;
  s.b1 = K;
  s.b2 = 0.0;
  s.a1 = (2.0 + K * pole) / (2.0 - K * pole);
  s.a2 = 0.0;
  return prototypeGain / (2.0 - K * pole);
}

// z⁻¹ → −(z⁻¹ + α)/(1 + α·z⁻¹), which moves the lowpass edge at 1 rad/sample
// to a highpass edge at w = 2π·cutoff with α = −cos((w + 1)/2)/cos((w − 1)/2),
// and the gain at 0 Hz to half the sample rate. With N = 1 + α·a1 − α²·a2,
// every right-hand side from before: b0 ← (b0 − α·b1 + α²·b2)/N,
// b1 ← (2α·b0 − (1 + α²)·b1 + 2α·b2)/N, b2 ← (α²·b0 − α·b1 + b2)/N,
// a1 ← −((1 + α²)·a1 + 2α − 2α·a2)/N, a2 ← (a2 − α·a1 − α²)/N.
void LowpassToHighpass(PlainSection& s, double alpha) {
  const double al = alpha;
  const double al2 = alpha * alpha;
  const double b0 = s.b0;
  const double b1 = s.b1;
  const double b2 = s.b2;
  const double a1 = s.a1;
  const double a2 = s.a2;
  const double N = 1.0 + al * a1 - al2 * a2;
  s.b0 = (b0 - al * b1 + al2 * b2) / N;
  s.b1 = (2.0 * al * b0 - (1.0 + al2) * b1 + 2.0 * al * b2) / N;
  s.b2 = (al2 * b0 - al * b1 + b2) / N;
  s.a1 = -((1.0 + al2) * a1 + 2.0 * al - 2.0 * al * a2) / N;
  s.a2 = (a2 - al * a1 - al2) / N;
}

double HighpassAlpha(double cutoff) {
  const double w = 2.0 * kPi * cutoff;
  return -Cos((w + 1.0) / 2.0) / Cos((w - 1.0) / 2.0);
}

// The retune's carry, written out: a set's analog prototype (U, V, W, r), the
// readout of its two integrators (c1, c2, d) and the matrix M that gives the
// transposed form's states from the integrators' states a sample ahead; the
// carry T = M_to·diag(band, low)·M_from⁻¹. False when the set is not stable
// or reads out nothing.
bool IntegratorMatrix(double b0, double b1, double b2, double a1, double a2, double m[4]) {
  const double U = 1.0 - a1 - a2;
  const double V = 1.0 + a1 - a2;
  const double W = 1.0 + a2;
  if (!(U > 0.0 && V > 0.0 && W > 0.0)) return false;
  const double r = Sqrt(U * V);
  const double d = (b0 - b1 + b2) / V;
  const double Q = (b1 + d * a1) / 2.0;
  const double P = b0 - Q - d;
  const double c1 = 4.0 * P / r;
  const double c2 = 4.0 * Q / U;
  m[0] = c1;
  m[1] = c2;
  m[2] = (-c1 * (1.0 + a1 + a2) + c2 * r) / 2.0;
  m[3] = (-c1 * r + c2 * (1.0 - a1 + a2)) / 2.0;
  const double det = m[0] * m[3] - m[1] * m[2];
  return det != 0.0 && std::isfinite(det);
}

// s1, s2 carried from one set (b, a) into another (nb, na); left as they are,
// and false, for the same bits or when either set has no matrix.
bool CarryStates(const double b[3], const double a[2], const double nb[3], const double na[2], double band, double low,
                 double& s1, double& s2) {
  if (Same(b[0], nb[0]) && Same(b[1], nb[1]) && Same(b[2], nb[2]) && Same(a[0], na[0]) && Same(a[1], na[1])) {
    return false;
  }
  double m[4];
  double n[4];
  if (!IntegratorMatrix(b[0], b[1], b[2], a[0], a[1], m)) return false;
  if (!IntegratorMatrix(nb[0], nb[1], nb[2], na[0], na[1], n)) return false;
  const double det = m[0] * m[3] - m[1] * m[2];
  const double i11 = band * m[3] / det;
  const double i12 = -band * m[1] / det;
  const double i21 = -low * m[2] / det;
  const double i22 = low * m[0] / det;
  const double t11 = n[0] * i11 + n[1] * i21;
  const double t12 = n[0] * i12 + n[1] * i22;
  const double t21 = n[2] * i11 + n[3] * i21;
  const double t22 = n[2] * i12 + n[3] * i22;
  const double n1 = t11 * s1 + t12 * s2;
  const double n2 = t21 * s1 + t22 * s2;
  s1 = n1;
  s2 = n2;
  return true;
}

// A highpass's cutoff falling by more than an octave: the prewarped gains' ratio, doubled, at most 1.
double Fall(double from, double to) {
  const double f = 2.0 * to / from;
  return f < 1.0 ? f : 1.0;
}

// The odd order's last section: both polynomials carry (1 + alpha z^-1), the
// first-order section is b0 + beta1 z^-1 over 1 - pole z^-1, with its
// prototype's integrator gain g and readout c.
struct FirstOrder {
  double pole, beta1, g, c;
};

FirstOrder FirstOrderOf(const PlainSection& s) {
  const double alpha = -s.b2 / s.b0;
  const double pole = s.a1 + alpha;
  const double beta1 = s.b1 - alpha * s.b0;
  const double d = (s.b0 - beta1) / (1.0 + pole);
  return {pole, beta1, (1.0 - pole) / (1.0 + pole), 2.0 * (s.b0 - d) / (1.0 - pole)};
}

// One section of a retuned cascade: o holds the old coefficients and
// histories, n the new coefficients, whose histories are written.
void CarryOneSection(const PlainSection& o, PlainSection& n, bool firstOrder, bool highpass) {
  n.x1 = o.x1;
  n.x2 = o.x2;
  n.y1 = o.y1;
  n.y2 = o.y2;
  if (Same(o.b0, n.b0) && Same(o.b1, n.b1) && Same(o.b2, n.b2) && Same(o.a1, n.a1) && Same(o.a2, n.a2)) return;
  if (firstOrder) {
    const FirstOrder f = FirstOrderOf(o);
    const FirstOrder nf = FirstOrderOf(n);
    if (!(f.pole > -1.0 && f.pole < 1.0 && nf.pole > -1.0 && nf.pole < 1.0) || !(f.c != 0.0) || !(nf.beta1 != 0.0)) {
      return;
    }
    const double fall = highpass ? Fall(f.g, nf.g) : 1.0;
    const double w = (f.beta1 * o.x1 + f.pole * o.y1) / f.c;
    const double sigma = nf.c * w * fall;
    n.x1 = (sigma - nf.pole * n.y1) / nf.beta1;
    n.x2 = (n.y1 - nf.pole * n.y2 - n.b0 * n.x1) / nf.beta1;
    return;
  }
  const double U = 1.0 - o.a1 - o.a2;
  const double V = 1.0 + o.a1 - o.a2;
  const double nU = 1.0 - n.a1 - n.a2;
  const double nV = 1.0 + n.a1 - n.a2;
  const double fall = highpass ? Fall(Sqrt(U * V) / V, Sqrt(nU * nV) / nV) : 1.0;
  double s1 = o.b1 * o.x1 + o.b2 * o.x2 + o.a1 * o.y1 + o.a2 * o.y2;
  double s2 = o.b2 * o.x1 + o.a2 * o.y1;
  const double b[3] = {o.b0, o.b1, o.b2};
  const double a[2] = {o.a1, o.a2};
  const double nb[3] = {n.b0, n.b1, n.b2};
  const double na[2] = {n.a1, n.a2};
  if (!CarryStates(b, a, nb, na, fall, fall * fall, s1, s2) || n.b2 == 0.0) return;
  n.x1 = (s2 - n.a2 * n.y1) / n.b2;
  n.x2 = (s1 - n.b1 * n.x1 - n.a1 * n.y1 - n.a2 * n.y2) / n.b2;
}

// The new design's sections in use take the old ones' histories carried; a
// section newly in use, or one of another order, starts at rest.
void CarryCascade(const PlainCascade& before, PlainCascade& filter) {
  const bool highpass = IsHighpass(filter.designedKind) && IsHighpass(before.designedKind);
  for (std::int32_t s = 0; s < filter.sectionCount; ++s) {
    const bool firstOrder = HasFirstOrderSection(filter.designedKind) && s == filter.sectionCount - 1;
    const bool wasFirstOrder = HasFirstOrderSection(before.designedKind) && s == before.sectionCount - 1;
    if (s >= before.sectionCount || firstOrder != wasFirstOrder) {
      filter.sections[s].x1 = filter.sections[s].x2 = filter.sections[s].y1 = filter.sections[s].y2 = 0.0;
    } else {
      CarryOneSection(before.sections[s], filter.sections[s], firstOrder, highpass);
    }
  }
}

// The cascade over a block of one sample: every section in direct form I,
// then the gain unless the result is silent.
bool CascadeRun(PlainCascade& filter, float& sample) {
  for (std::int32_t s = 0; s < filter.sectionCount; ++s) {
    PlainSection& f = filter.sections[s];
    const double x = sample;
    const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 + f.a1 * f.y1 + f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    sample = static_cast<float>(y);
  }
  if (!HasSignalOf(&sample, 1)) return false;
  sample = static_cast<float>(filter.gain * sample);
  return true;
}

}  // namespace

bool HasSignalOf(const float* values, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(values[i])) > 0.1) return true;
  }
  return false;
}

// w0 = 2π·frequency, sn = sin w0, cs = cos w0, alpha = sn/q; b = ((1 − cs)/2,
// 1 − cs, (1 − cs)/2), a0 = 1 + alpha, a1 = −2·cs, a2 = 1 − alpha; stored
// over a0, the feedback weights negated.
PlainBiquad DesignLowpass(double frequency, double q) {
  const double w0 = frequency * kTwoPiFloat;
  const double sn = Sin(w0);
  const double cs = Cos(w0);
  const double alpha = sn / q;
  const double b0 = (1.0 - cs) / 2.0;
  const double b1 = 1.0 - cs;
  const double b2 = (1.0 - cs) / 2.0;
  const double a0 = 1.0 + alpha;
  const double a1 = -2.0 * cs;
  const double a2 = 1.0 - alpha;
  return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

double BiquadStepOne(float input, PlainBiquadState& s, const PlainBiquad& c) {
  const double x = input;
  const double y = c.b0 * x + s.s1;
  s.s1 = c.b1 * x + c.a1 * y + s.s2;
  s.s2 = c.b2 * x + c.a2 * y;
  return y;
}

void CarryLowpass(const PlainBiquad& from, const PlainBiquad& to, PlainBiquadState& state) {
  const double b[3] = {from.b0, from.b1, from.b2};
  const double a[2] = {from.a1, from.a2};
  const double nb[3] = {to.b0, to.b1, to.b2};
  const double na[2] = {to.a1, to.a2};
  CarryStates(b, a, nb, na, 1.0, 1.0, state.s1, state.s2);
}

PlainCascade::PlainCascade() {
  CascadeRetune(*this, kButterworth2Kind, 0.001, 0.1);
  CascadeReset(*this);
  designValid = 0;
}

void CascadeRetune(PlainCascade& filter, std::uint32_t kind, double cutoff, double ripple) {
  filter.designValid = 0;
  filter.kind = kind;
  filter.cutoff = cutoff;
  filter.ripple = ripple;
}

void CascadeReset(PlainCascade& filter) {
  for (PlainSection& s : filter.sections) s.x1 = s.x2 = s.y1 = s.y2 = 0.0;
  if (filter.designValid == 0) CascadeDesign(filter);
}

// The prototype's poles and G, then α; each pair through the bilinear map
// and the substitution into the next section, for an odd order the real pole
// last. A design writes no history, and sections past the ones in use keep
// what they held.
void CascadeDesign(PlainCascade& filter) {
  if (IsHighpass(filter.kind)) {
    const std::int32_t n = Order(filter.kind);
    const Prototype p =
        filter.kind % 2 == 1 ? ChebyshevPrototype(n, filter.ripple) : ButterworthPrototype(n, filter.ripple);
    const double alpha = HighpassAlpha(filter.cutoff);
    double gain = p.gain;
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < n - 1; i += 2) {
      BilinearPair(p.re[i], p.im[i], filter.sections[next]);
      LowpassToHighpass(filter.sections[next], alpha);
      ++next;
    }
    if (n % 2 == 1) {
      gain = BilinearReal(p.re[n - 1], gain, filter.sections[next]);
      LowpassToHighpass(filter.sections[next], alpha);
      ++next;
    }
    filter.sectionCount = next;
    filter.gain = gain;
  } else {
    filter.sectionCount = 0;  // the gain stays: nothing runs
  }
  filter.designedKind = filter.kind;
  filter.designValid = 1;
}

// A stale filter designs and carries its histories into the new design; the
// old design runs on a copy of the sample from the histories as they were,
// the new one on the sample, and the two blend: with one frame, h = 0 and
// the only frame has phase 0.
void CascadeProcess(PlainCascade& filter, float& sample) {
  if (filter.designValid != 0) {
    if (filter.sectionCount != 0) CascadeRun(filter, sample);
    return;
  }
  PlainCascade before = filter;
  CascadeDesign(filter);
  CarryCascade(before, filter);
  if (before.sectionCount == 0) {
    if (filter.sectionCount != 0) CascadeRun(filter, sample);
    return;
  }
  float old = sample;
  const bool oldHadSignal = CascadeRun(before, old);
  CascadeRun(filter, sample);
  if (oldHadSignal) {
    const double phase = 0.0;
    const double w = (1.0 + Cos(phase)) / 2.0;
    const double fresh = sample;
    sample = static_cast<float>(fresh + w * (static_cast<double>(old) - fresh));
  }
}

}  // namespace sondrel::reference
