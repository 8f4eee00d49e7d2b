/*
 * Designs second-order filter sections and works out how a running section's state carries over
 * when its coefficients change. For the carry, each coefficient set is read as a two-integrator
 * filter, through PrototypeOf, ReadoutOf and MapOf in that order, and the two maps combine into
 * one 2×2 matrix from old state to new. Nothing is kept between calls.
 */
#include "filters/biquad.h"

#include <cmath>

#include "elementary/elementary.h"
#include "elementary/same_bits.h"

namespace sondrel {

BiquadCoefficients DesignBiquad(std::int32_t kind, double frequency, double q, double gain) {
  // The frequency is in cycles per sample: 0.25 gives w0 of about π/2.
  const double w0 = frequency * kTwoPiFloat;
  const double sn = Sin(w0);
  const double cs = Cos(w0);
  const double A = Sqrt(gain);

  double alpha;
  switch (kind) {
    case BiquadLowpass:
    case BiquadHighpass: alpha = sn / q; break;
    case BiquadBandpass:
    // Here alpha grows with q, whereas for the lowpass and highpass it shrinks.
    case BiquadNotch: alpha = sn * Sinh(q * w0 / sn); break;
    case BiquadHighShelf: alpha = (sn / 2.0) * Sqrt((A + 1.0 / A) * (1.0 / Sqrt(2.0) - 1.0) + 2.0); break;
    // An unknown kind leaves with zeros, a silent filter, so the next switch's default meets only
    // the high shelf; a new kind needs a case in both.
    default: return {0.0, 0.0, 0.0, 0.0, 0.0};
  }

  double b0, b1, b2, a0, a1, a2;
  switch (kind) {
    case BiquadLowpass:
      b0 = (1.0 - cs) / 2.0;
      b1 = 1.0 - cs;
      b2 = (1.0 - cs) / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cs;
      a2 = 1.0 - alpha;
      break;
    case BiquadHighpass:
      b0 = (1.0 + cs) / 2.0;
      b1 = -(1.0 + cs);
      b2 = (1.0 + cs) / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cs;
      a2 = 1.0 - alpha;
      break;
    case BiquadBandpass:
      b0 = alpha;
      b1 = 0.0;
      b2 = -alpha;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cs;
      a2 = 1.0 - alpha;
      break;
    case BiquadNotch:
      b0 = 1.0;
      b1 = -2.0 * cs;
      b2 = 1.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cs;
      a2 = 1.0 - alpha;
      break;
    default: {  // BiquadHighShelf
      const double B = 2.0 * Sqrt(A) * alpha;
      b0 = A * ((A + 1.0) + (A - 1.0) * cs + B);
      b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
      b2 = A * ((A + 1.0) + (A - 1.0) * cs - B);
      a0 = (A + 1.0) - (A - 1.0) * cs + B;
      a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
      a2 = (A + 1.0) - (A - 1.0) * cs - B;
      break;
    }
  }
  // The feedback pair is negated, so the recurrence adds its terms. A lowpass at 0.25 with q = 2
  // has alpha 0.5 and a0 1.5, giving about 1/3, 2/3, 1/3, 0, -1/3.
  return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

BiquadCoefficients DesignLowpassBiquad(double frequency, double q) {
  return DesignBiquad(BiquadLowpass, frequency, q, 1.0);
}

AnalogPrototype PrototypeOf(double a1, double a2) {
  // U and V are the denominator 1 - a1·z⁻¹ - a2·z⁻² at z = 1 and z = -1.
  const double U = 1.0 - a1 - a2;
  const double V = 1.0 + a1 - a2;
  return {U, V, 1.0 + a2, Sqrt(U * V)};
}

IntegratorReadout ReadoutOf(double b0, double b1, double b2, double a1, const AnalogPrototype& p) {
  // d is the gain at z = -1; the rest of the numerator is P·(1 - z⁻²) + Q·(1 + z⁻¹)². The lowpass
  // above gives d = P = 0, Q = 1/3 and weights 0 and 1.
  const double d = (b0 - b1 + b2) / p.V;
  const double Q = (b1 + d * a1) / 2.0;
  const double P = b0 - Q - d;
  return {4.0 * P / p.r, 4.0 * Q / p.U, d};
}

IntegratorMap MapOf(const IntegratorReadout& c, double a1, double a2, const AnalogPrototype& p) {
  return {c.c1, c.c2, (-c.c1 * (1.0 + a1 + a2) + c.c2 * p.r) / 2.0, (-c.c1 * p.r + c.c2 * (1.0 - a1 + a2)) / 2.0};
}

namespace {

// The map of a stable set; false for any other (a NaN weight fails the test too).
bool StableMap(const BiquadCoefficients& c, IntegratorMap& map) {
  const AnalogPrototype p = PrototypeOf(c.a1, c.a2);
  if (!(p.U > 0.0 && p.V > 0.0 && p.W > 0.0)) return false;
  map = MapOf(ReadoutOf(c.b0, c.b1, c.b2, c.a1, p), c.a1, c.a2, p);
  const double det = map.m11 * map.m22 - map.m12 * map.m21;
  // A stable set may still have no inverse: all zeros give U = V = W = 1 but zero weights, so det
  // is 0, by which CarryBetween would divide.
  return det != 0.0 && std::isfinite(det);
}

}  // namespace

bool SameBits(const BiquadCoefficients& a, const BiquadCoefficients& b) {
  return SameBits(a.b0, b.b0) && SameBits(a.b1, b.b1) && SameBits(a.b2, b.b2) && SameBits(a.a1, b.a1) &&
         SameBits(a.a2, b.a2);
}

BiquadCarry CarryBetween(const BiquadCoefficients& from, const BiquadCoefficients& to, double band, double low) {
  constexpr BiquadCarry kKeep = {1.0, 0.0, 0.0, 1.0, true};
  IntegratorMap m;
  IntegratorMap n;
  // Keeping the state also ignores band and low, even for equal sets.
  if (SameBits(from, to) || !StableMap(from, m) || !StableMap(to, n)) return kKeep;
  // M_from⁻¹ with its rows scaled, then M_to on the left.
  const double det = m.m11 * m.m22 - m.m12 * m.m21;
  const double i11 = band * m.m22 / det;
  const double i12 = -band * m.m12 / det;
  const double i21 = -low * m.m21 / det;
  const double i22 = low * m.m11 / det;
  return {n.m11 * i11 + n.m12 * i21, n.m11 * i12 + n.m12 * i22, n.m21 * i11 + n.m22 * i21, n.m21 * i12 + n.m22 * i22,
          false};
}

}  // namespace sondrel
