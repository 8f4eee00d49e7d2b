#include <limits>

#include "elementary/elementary.h"
#include "elementary/parts.h"
#include "elementary/tables/sinh_table.h"

namespace sondrel {

namespace {

// Above this, e^-|x| is below 2^-115 of e^|x| and drops out.
constexpr double kOneSided = 40.0;
// Above this, cosh and sinh overflow (ln(2^1025) = 710.48), with room.
constexpr double kOverflowFrom = 711.0;
// Below this, sinh is its odd polynomial.
constexpr double kSinhSeriesBelow = 0.5;

// e^|x| + sign e^-|x| as a double-double, for |x| < kOneSided, where both
// scale exactly.
DoubleDouble ExpSum(double ax, double sign) {
  const parts::ScaledDoubleDouble up = parts::ExpOfDoubleDouble(ax, 0.0);
  const parts::ScaledDoubleDouble down = parts::ExpOfDoubleDouble(-ax, 0.0);
  const double upScale = parts::PowerOfTwo(up.exponent);
  const double downScale = sign * parts::PowerOfTwo(down.exponent);
  const DoubleDouble head = TwoSum(up.value.hi * upScale, down.value.hi * downScale);
  return {head.hi, head.lo + (up.value.lo * upScale + down.value.lo * downScale)};
}

// e^|x|/2 where e^-|x| no longer counts, up to overflow.
double HalfExp(double ax) {
  if (ax >= kOverflowFrom) return std::numeric_limits<double>::infinity();
  const parts::ScaledDoubleDouble e = parts::ExpOfDoubleDouble(ax, 0.0);
  return parts::ScaleByPowerOfTwo(e.value, e.exponent - 1);
}

}  // namespace

// (e^|x| + e^-|x|)/2 from the double-double exponentials, one rounding at the end.
double Cosh(double x) {
  const double ax = Abs(x);
  if (ax != ax) return x + x;
  if (ax >= kOneSided) return HalfExp(ax);
  const DoubleDouble sum = ExpSum(ax, 1.0);
  return (sum.hi + sum.lo) * 0.5;
}

// Below 1/2, x + x^3 q(x^2) with the Remez quintic q (error 2^-58 relative);
// above, (e^|x| - e^-|x|)/2 from the double-double exponentials, with x's sign.
double Sinh(double x) {
  const double ax = Abs(x);
  if (ax != ax) return x + x;
  if (ax < kSinhSeriesBelow) {
    const double s = x * x;
    const double q = tables::kSinhQ0 +
                     s * (tables::kSinhQ1 +
                          s * (tables::kSinhQ2 + s * (tables::kSinhQ3 + s * (tables::kSinhQ4 + s * tables::kSinhQ5))));
    return x + x * (s * q);
  }
  double magnitude;
  if (ax >= kOneSided) {
    magnitude = HalfExp(ax);
  } else {
    const DoubleDouble difference = ExpSum(ax, -1.0);
    magnitude = (difference.hi + difference.lo) * 0.5;
  }
  return BitOr(magnitude, SignOf(x));
}

}  // namespace sondrel
