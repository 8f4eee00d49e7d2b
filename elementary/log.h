// The natural logarithm's core as a double-double, over either lane type, for
// Log, Log10 and Pow (elementary/log.cpp, elementary/pow.h). Branch-free for a
// positive normal argument; the scalar parts lift a subnormal first.
#pragma once

#include <cstdint>

#include "elementary/double_double.h"
#include "elementary/lanes.h"
#include "elementary/tables/log_table.h"

namespace sondrel::log_detail {

// The key is the top eight fraction bits, j.
inline constexpr std::uint32_t kKeyMask = 255;
// The low 9 bits of the mantissa: clearing them leaves 44 bits, whose product
// with a 9-bit factor is exact.
inline constexpr std::uint64_t kLow9Bits = 0x1FF;
// The biased exponent E sits in the low bits of 2^52's pattern: 2^52 + E,
// less 2^52 + 1023, is the exponent e exactly.
inline constexpr double kExponentField = 0x1p52;
inline constexpr double kExponentBias = 0x1p52 + 1023;

// ln x for a positive normal x (its pattern read as 2^e m, m in [1, 2), e =
// E + 2^52 - exponentBias; kExponentBias for x itself), with the top eight
// fraction bits of m as j:
//   ln x = (e + E_j) ln 2 + tau_j + ln(1 + r),  r = m f_j - 1 (exact),
// with the table's f_j, E_j, tau_j (tables/log_table.h). (e + E_j) ln2High +
// tauHigh is exact, and so are r and r^2/2 split into 26-bit halves; they sum
// by two-sums, and the rest (the low parts and r^3 q(r), the Remez quintic)
// is a tail below 2^-24 of the result. Relative error below 2^-68. Any other
// pattern gives a meaningless value (and reads the tables within bounds).
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> LogCore(L x, L exponentBias) {
  const auto key = KeyAnd<kKeyMask>(LowWord(ShiftBitsRight<44>(x)));
  const L e = BitOr(ShiftBitsRight<52>(x), Constant<L, PatternOf(kExponentField)>()) - exponentBias;
  const L m = BitOr(BitAnd(x, ConstantBits<L, kFractionMask>()), Constant<L, PatternOf(1.0)>());
  const L f = Lookup(tables::kLogFactor, key);
  const L mHigh = BitAnd(m, ConstantBits<L, ~kLow9Bits>());
  const L mLow = m - mHigh;
  const L r = (mHigh * f - Constant<L, PatternOf(1.0)>()) + mLow * f;
  const L n = e + Lookup(tables::kLogExtraExponent, key);
  const L head = n * Constant<L, PatternOf(tables::kLn2High)>() + Lookup(tables::kLogTauHigh, key);
  const L rHigh = BitAnd(r, ConstantBits<L, kHigh26Mask>());
  const L rLow = r - rHigh;
  const L half = Constant<L, PatternOf(0.5)>();
  const L halfSquareHigh = half * (rHigh * rHigh);
  const L halfSquareLow = rHigh * rLow + half * (rLow * rLow);
  const L q =
      Constant<L, PatternOf(tables::kLogQ0)>() +
      r * (Constant<L, PatternOf(tables::kLogQ1)>() +
           r * (Constant<L, PatternOf(tables::kLogQ2)>() +
                r * (Constant<L, PatternOf(tables::kLogQ3)>() +
                     r * (Constant<L, PatternOf(tables::kLogQ4)>() + r * Constant<L, PatternOf(tables::kLogQ5)>()))));
  const L tail = ((Lookup(tables::kLogTauLow, key) + n * Constant<L, PatternOf(tables::kLn2Low)>()) - halfSquareLow) +
                 ((r * r) * r) * q;
  const DoubleDoubleOf<L> first = TwoSum(head, r);
  const DoubleDoubleOf<L> second = TwoSum(first.hi, Negate(halfSquareHigh));
  return FastTwoSum(second.hi, (first.lo + second.lo) + tail);
}

}  // namespace sondrel::log_detail
