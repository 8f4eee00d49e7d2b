// Error-free steps of double-double arithmetic for the scalar paths: the
// exact sum and product of two doubles as a rounded value plus its error.
// Products split each factor by Veltkamp's method (there is no fused
// multiply-add on the target), so they hold for factors below 2^995.
#pragma once

namespace sondrel {

struct DoubleDouble {
  double hi, lo;  // value hi + lo, |lo| at most half an ulp of hi once normalised
};

// a + b exactly, for any a, b (Knuth's two-sum).
inline DoubleDouble TwoSum(double a, double b) {
  const double s = a + b;
  const double bVirtual = s - a;
  const double aVirtual = s - bVirtual;
  return {s, (a - aVirtual) + (b - bVirtual)};
}

// a + b exactly when a is 0 or its exponent is at least b's (Dekker).
inline DoubleDouble FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a = hi + lo with hi of 26 bits and lo of 26 (Veltkamp, factor 2^27 + 1).
inline DoubleDouble Split(double a) {
  constexpr double kVeltkamp = 134217729.0;
  const double c = kVeltkamp * a;
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a b exactly (Dekker's product).
inline DoubleDouble TwoProduct(double a, double b) {
  const double p = a * b;
  const DoubleDouble sa = Split(a);
  const DoubleDouble sb = Split(b);
  const double error = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
  return {p, error};
}

}  // namespace sondrel
