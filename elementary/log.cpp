#include <bit>
#include <cstdint>
#include <limits>

#include "elementary/elementary.h"
#include "elementary/parts.h"
#include "elementary/tables/log_table.h"

namespace sondrel {

namespace {

constexpr std::uint64_t kExponentOfOne = std::uint64_t{1023} << 52;
// The low 9 bits of the mantissa: clearing them leaves 44 bits, whose product
// with a 9-bit factor is exact.
constexpr std::uint64_t kLow9Bits = 0x1FF;
// Lifts a subnormal into the normal range before its exponent is read.
constexpr double kSubnormalLift = 0x1p54;
constexpr int kSubnormalLiftExponent = 54;

double WithBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
std::uint64_t BitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace

namespace parts {

// x = 2^e m, m in [1, 2), j = the top eight fraction bits of m. Then
//   ln x = (e + E_j) ln 2 + tau_j + ln(1 + r),  r = m f_j - 1 (exact),
// with the table's f_j, E_j, tau_j (tables/log_table.h). (e + E_j) ln2High +
// tauHigh is exact, and so are r and r^2/2 split into 26-bit halves; they sum
// by two-sums, and the rest (the low parts and r^3 q(r), the Remez quintic)
// is a tail below 2^-24 of the result.
DoubleDouble LogOfPositive(double x) {
  std::uint64_t bits = BitsOf(x);
  int e = static_cast<int>(bits >> 52) - 1023;
  if ((bits >> 52) == 0) {
    bits = BitsOf(x * kSubnormalLift);
    e = static_cast<int>(bits >> 52) - 1023 - kSubnormalLiftExponent;
  }
  const int j = static_cast<int>((bits >> 44) & 255);
  const double m = WithBits((bits & kFractionMask) | kExponentOfOne);
  const double f = tables::kLogFactor[j];
  const double mHigh = WithBits(BitsOf(m) & ~kLow9Bits);
  const double mLow = m - mHigh;
  const double r = (mHigh * f - 1.0) + mLow * f;
  const double n = static_cast<double>(e) + tables::kLogExtraExponent[j];
  const double head = n * tables::kLn2High + tables::kLogTauHigh[j];
  const double rHigh = WithBits(BitsOf(r) & kHigh26Mask);
  const double rLow = r - rHigh;
  const double halfSquareHigh = 0.5 * (rHigh * rHigh);
  const double halfSquareLow = rHigh * rLow + 0.5 * (rLow * rLow);
  const double q =
      tables::kLogQ0 +
      r * (tables::kLogQ1 + r * (tables::kLogQ2 + r * (tables::kLogQ3 + r * (tables::kLogQ4 + r * tables::kLogQ5))));
  const double tail = ((tables::kLogTauLow[j] + n * tables::kLn2Low) - halfSquareLow) + ((r * r) * r) * q;
  const DoubleDouble first = TwoSum(head, r);
  const DoubleDouble second = TwoSum(first.hi, -halfSquareHigh);
  return FastTwoSum(second.hi, (first.lo + second.lo) + tail);
}

}  // namespace parts

namespace {

// The C99 results outside the positive finite numbers, or false.
bool LogSpecial(double x, double& result) {
  if (x != x) {
    result = x + x;
  } else if (x == 0.0) {
    result = -std::numeric_limits<double>::infinity();
  } else if (x < 0.0) {
    result = parts::kInvalid;
  } else if (x == std::numeric_limits<double>::infinity()) {
    result = x;
  } else {
    return false;
  }
  return true;
}

}  // namespace

double Log(double x) {
  double special;
  if (LogSpecial(x, special)) return special;
  const DoubleDouble l = parts::LogOfPositive(x);
  return l.hi + l.lo;
}

// ln x times 1/ln 10, both double-doubles, the leading product exact.
double Log10(double x) {
  double special;
  if (LogSpecial(x, special)) return special;
  const DoubleDouble l = parts::LogOfPositive(x);
  const DoubleDouble p = TwoProduct(l.hi, tables::kInvLn10High);
  return p.hi + (p.lo + (l.hi * tables::kInvLn10Low + l.lo * tables::kInvLn10High));
}

}  // namespace sondrel
