#include "elementary/pow.h"

#include "elementary/basic.h"
#include "elementary/parts.h"

namespace sondrel {

namespace {

// At and above 2^53 every double is an even integer.
constexpr double kAllEvenFrom = 0x1p53;
// Above 2^64, |y ln x| exceeds 2^11 for every finite x other than 1, so the
// result is 0 or inf (and the product below cannot overflow its splitting).
constexpr double kExponentSaturates = 0x1p64;

bool IsInteger(double y) { return Floor(y) == y; }
bool IsOddInteger(double y) { return Abs(y) < kAllEvenFrom && IsInteger(y) && !IsInteger(y * 0.5); }

}  // namespace

double Pow(double x, double y) { return pow_detail::PowCore(x, y); }

namespace pow_detail {

// e^(y ln|x|) with ln|x| a double-double (relative error 2^-68), y ln|x| an
// exact product plus its low part, and e^z of that double-double rounded
// once, scaled into the normals, the subnormals or to infinity. The special
// cases are C99's, in the order it lists them.
double PowBeyondCore(double x, double y) {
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
  const DoubleDouble z = ExponentOf(y, l, Split(l.hi));
  if (z.hi >= parts::kExpOverflowFrom) return sign * kInfinity;
  if (z.hi < parts::kExpUnderflowBelow) return sign * 0.0;
  const parts::ScaledDoubleDouble e = parts::ExpOfDoubleDouble(z.hi, z.lo);
  return sign * parts::ScaleByPowerOfTwo(e.value, e.exponent);
}

DoublePair PowBeyondCore(DoublePair x, DoublePair y) {
  return MakePair(Pow(Lane0(x), Lane0(y)), Pow(Lane1(x), Lane1(y)));
}

}  // namespace pow_detail

}  // namespace sondrel
