#include "filters/biquad.h"

#include "elementary/elementary.h"

namespace sondrel {

BiquadCoefficients DesignBiquad(std::int32_t kind, double frequency, double q, double gain) {
  const double w0 = frequency * kTwoPiFloat;
  const double sn = Sin(w0);
  const double cs = Cos(w0);
  const double A = Sqrt(gain);

  double alpha;
  switch (kind) {
    case BiquadLowpass:
    case BiquadHighpass: alpha = sn / q; break;
    case BiquadBandpass:
    case BiquadNotch: alpha = sn * Sinh(q * w0 / sn); break;
    case BiquadHighShelf: alpha = (sn / 2.0) * Sqrt((A + 1.0 / A) * (1.0 / Sqrt(2.0) - 1.0) + 2.0); break;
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
  return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

BiquadCoefficients DesignLowpassBiquad(double frequency, double q) {
  return DesignBiquad(BiquadLowpass, frequency, q, 1.0);
}

}  // namespace sondrel
