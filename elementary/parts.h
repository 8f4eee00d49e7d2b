// The double-double pieces inside the scalar functions: e^z of a
// double-double argument before its last rounding and scaling, that scaling,
// and ln x as a double-double. Pow, Log10, Sinh and Cosh are built from them.
#pragma once

#include "elementary/double_double.h"

namespace sondrel::parts {

// e^(hi + lo) = 2^exponent (value.hi + value.lo), value in [1, 2) up to its
// last bits, relative error below 2^-62; for |hi| < 746 and |lo| <= ulp(hi).
struct ScaledDoubleDouble {
  DoubleDouble value;
  int exponent;
};
ScaledDoubleDouble ExpOfDoubleDouble(double hi, double lo);

// Beyond these e^z is +inf or +0 whatever the rounding of its last bits:
// ln(2^1024) = 709.78 and ln(2^-1075) = -745.13, with room.
inline constexpr double kExpOverflowFrom = 710.0;
inline constexpr double kExpUnderflowBelow = -746.0;

// (y.hi + y.lo) 2^n rounded once, into the normals, the subnormals or to
// infinity; for y.hi in [0.5, 4), |y.lo| <= ulp(y.hi) and n in [-1100, 1100].
double ScaleByPowerOfTwo(DoubleDouble y, int n);

// The NaN for an operation with no real result (ln of a negative number, a
// negative number to a non-integer power): x86's own for an invalid
// operation (0/0, inf - inf), the quiet NaN with the sign bit set, so that a
// text that prints it reads "-nan" as it always has.
inline constexpr double kInvalid = -__builtin_nan("");

// 2^n for n in [-1022, 1023].
double PowerOfTwo(int n);

// ln x as a double-double with relative error below 2^-68, for finite x > 0
// (subnormals included).
DoubleDouble LogOfPositive(double x);

}  // namespace sondrel::parts
