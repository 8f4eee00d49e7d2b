#include "elementary/exp.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "elementary/parts.h"

namespace sondrel {

namespace {

// Beyond these e^x is +inf or +0 whatever the rounding of the last bits:
// ln(2^1024) = 709.78 and ln(2^-1075) = -745.13, with room.
constexpr double kOverflowFrom = 710.0;
constexpr double kUnderflowBelow = -746.0;
// A scaling of the subnormal range in two steps: first up into the normal
// range (exact), then one rounding.
constexpr int kSubnormalLift = 600;

double PowerOfTwo(int n) {  // n in [-1022, 1023]
  return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

}  // namespace

namespace parts {

// As ExpCore, with the low part of the argument added to r and the last sum
// and scaling left to the caller.
ScaledDoubleDouble ExpOfDoubleDouble(double hi, double lo) {
  const double shifted = hi * tables::k128OverLn2 + exp_detail::kRoundingShift;
  const double k = shifted - exp_detail::kRoundingShift;
  const double r = ((hi - k * tables::kLn2Over128Part1) - k * tables::kLn2Over128Part2) + lo;
  const int kInt = static_cast<int>(k);
  const int j = kInt & exp_detail::kTableMask;
  const double p = r + (r * r) * (tables::kExpQ0 + r * (tables::kExpQ1 + r * (tables::kExpQ2 + r * tables::kExpQ3)));
  const double high = tables::kExp2High[j];
  return {{high, tables::kExp2Low[j] + high * p}, kInt >> 7};
}

double ScaleByPowerOfTwo(double y, int n) {
  if (n > 1023) return (y * PowerOfTwo(1023)) * PowerOfTwo(n - 1023);
  if (n < -1022) return (y * PowerOfTwo(n + kSubnormalLift)) * PowerOfTwo(-kSubnormalLift);
  return y * PowerOfTwo(n);
}

}  // namespace parts

namespace exp_detail {

double ExpLarge(double x) {
  if (x != x) return x + x;
  if (x >= kOverflowFrom) return std::numeric_limits<double>::infinity();
  if (x < kUnderflowBelow) return 0.0;
  const parts::ScaledDoubleDouble e = parts::ExpOfDoubleDouble(x, 0.0);
  return parts::ScaleByPowerOfTwo(e.value.hi + e.value.lo, e.exponent);
}

}  // namespace exp_detail

}  // namespace sondrel
