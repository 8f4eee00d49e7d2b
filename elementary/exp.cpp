#include "elementary/exp.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "elementary/parts.h"

namespace sondrel {

namespace {

// Subnormal results are formed 600 binades up, where every step is exact
// but the one rounding at the subnormals' spacing.
constexpr int kSubnormalLift = 600;
// 2^(-1022 + 600): its ulp is the subnormals' spacing lifted by 2^600.
constexpr double kSubnormalGrid = 0x1p-422;

}  // namespace

namespace parts {

// As ExpCoreOfDoubleDouble, with the last sum and scaling left to the caller.
ScaledDoubleDouble ExpOfDoubleDouble(double hi, double lo) {
  const exp_detail::ExpReduced<double> red = exp_detail::ReduceExp(hi);
  return {exp_detail::ExpMantissa(red.shifted, red.r + lo), static_cast<int>(red.k) >> 7};
}

double PowerOfTwo(int n) { return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52); }

// Above 2^1023 the scaling goes in two steps, the first exact. Below 2^-1022
// (y itself may be just below 1),
// with Y = y 2^(n + 600) exact: adding Y to the grid constant G = 2^-422
// rounds it at the lifted spacing of the subnormals, by a two-sum whose error
// and y.lo then join in one rounded sum; subtracting G and scaling back down
// are exact.
double ScaleByPowerOfTwo(DoubleDouble y, int n) {
  if (n > 1023) return ((y.hi + y.lo) * PowerOfTwo(1023)) * PowerOfTwo(n - 1023);
  if (n > -1022 || (n == -1022 && y.hi + y.lo >= 1.0)) return (y.hi + y.lo) * PowerOfTwo(n);
  const double lift = PowerOfTwo(n + kSubnormalLift);
  const DoubleDouble onGrid = FastTwoSum(kSubnormalGrid, y.hi * lift);
  const double rounded = onGrid.hi + (onGrid.lo + y.lo * lift);
  return (rounded - kSubnormalGrid) * PowerOfTwo(-kSubnormalLift);
}

}  // namespace parts

namespace exp_detail {

double ExpLarge(double x) {
  if (x != x) return x + x;
  if (x >= parts::kExpOverflowFrom) return std::numeric_limits<double>::infinity();
  if (x < parts::kExpUnderflowBelow) return 0.0;
  const parts::ScaledDoubleDouble e = parts::ExpOfDoubleDouble(x, 0.0);
  return parts::ScaleByPowerOfTwo(e.value, e.exponent);
}

DoublePair ExpByLanes(DoublePair x) { return MakePair(Exp(Lane0(x)), Exp(Lane1(x))); }

}  // namespace exp_detail

}  // namespace sondrel
