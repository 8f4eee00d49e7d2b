#include <limits>

#include "elementary/elementary.h"
#include "elementary/parts.h"

namespace sondrel {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// At and above 2^53 every double is an even integer.
constexpr double kAllEvenFrom = 0x1p53;
// Above 2^64, |y ln x| exceeds 2^11 for every finite x other than 1, so the
// result is 0 or inf (and the product below cannot overflow its splitting).
constexpr double kExponentSaturates = 0x1p64;

bool IsInteger(double y) { return Floor(y) == y; }
bool IsOddInteger(double y) { return Abs(y) < kAllEvenFrom && IsInteger(y) && !IsInteger(y * 0.5); }

}  // namespace

// e^(y ln|x|) with ln|x| a double-double (relative error 2^-68), y ln|x| an
// exact product plus its low part, and e^z of that double-double rounded once: the error of z stays below 2^-60 for
// any z below 746, a thousandth of an ulp of the result. The special cases
// are C99's, in the order it lists them.
double Pow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  // A NaN argument's own NaN, quieted; y's where both are. (x + y would leave
  // the choice between two NaNs to the compiler's order of the operands.)
  if (y != y) return y + y;
  if (x != x) return x + x;
  const double ax = Abs(x);
  const double ay = Abs(y);
  if (ay == kInfinity) {
    if (ax == 1.0) return 1.0;
    return ((ax < 1.0) == (y > 0.0)) ? 0.0 : kInfinity;
  }
  const bool odd = IsOddInteger(y);
  if (x == 0.0) {
    if (y < 0.0) return odd ? 1.0 / x : kInfinity;
    return odd ? x : 0.0;
  }
  if (ax == kInfinity) {
    if (x < 0.0) {
      if (y < 0.0) return odd ? -0.0 : 0.0;
      return odd ? -kInfinity : kInfinity;
    }
    return y < 0.0 ? 0.0 : kInfinity;
  }
  double sign = 1.0;
  if (x < 0.0) {
    if (!IsInteger(y)) return parts::kInvalid;
    if (odd) sign = -1.0;
  }
  const bool grows = (ax > 1.0) == (y > 0.0);
  if (ay > kExponentSaturates) return grows ? sign * kInfinity : sign * 0.0;
  const DoubleDouble l = parts::LogOfPositive(ax);
  const DoubleDouble product = TwoProduct(y, l.hi);
  const DoubleDouble z = FastTwoSum(product.hi, product.lo + y * l.lo);
  if (z.hi >= parts::kExpOverflowFrom) return sign * kInfinity;
  if (z.hi < parts::kExpUnderflowBelow) return sign * 0.0;
  const parts::ScaledDoubleDouble e = parts::ExpOfDoubleDouble(z.hi, z.lo);
  return sign * parts::ScaleByPowerOfTwo(e.value, e.exponent);
}

}  // namespace sondrel
