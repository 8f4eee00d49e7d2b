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

// y 2^n rounded once where the result is normal or infinite; in the
// subnormals y rounds first and then the scaling, which stays within 0.75 ulp.
// For y in [0.5, 4) and n in [-1100, 1100].
double ScaleByPowerOfTwo(double y, int n);

// ln x as a double-double with relative error below 2^-68, for finite x > 0
// (subnormals included).
DoubleDouble LogOfPositive(double x);

}  // namespace sondrel::parts
