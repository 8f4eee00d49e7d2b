// The exponential, faithful (within 1 ulp) for every double, scalar and two
// lanes. Arguments below 708 in magnitude, whose results are normal, run
// through the branch-free core; beyond, the rare path scales in two steps
// into the subnormals or overflows.
#pragma once

#include <cstdint>

#include "elementary/double_pair.h"
#include "elementary/lanes.h"
#include "elementary/tables/exp_table.h"

namespace sondrel {

namespace exp_detail {

// |x| < 708 keeps 2^m of the result's scale between 2^-1022 and 2^1022.
inline constexpr double kCoreLimit = 708.0;
// 1.5 * 2^52: adding it rounds to an integer held in the pattern's low bits.
inline constexpr double kRoundingShift = 0x1.8p52;
inline constexpr int kTableMask = 127;
inline constexpr std::uint64_t kExponentBias = std::uint64_t{1023} << 52;

// With k = round(128 x/ln 2) = 128 m + j and r = x - k ln(2)/128 (two-part
// Cody-Waite, |r| <= ln(2)/256), e^x = 2^m 2^(j/128) e^r, where 2^(j/128) is
// kExp2High + kExp2Low and e^r - 1 = r + r^2 q(r) (Remez cubic, error 2^-63
// relative). The product rounds once in the sum, then 2^m scales it exactly,
// its pattern built from the high bits of k.
template <class L>
L ExpCore(L x) {
  const L shifted = x * Splat<L>(tables::k128OverLn2) + Splat<L>(kRoundingShift);
  const L k = shifted - Splat<L>(kRoundingShift);
  const L r = (x - k * Splat<L>(tables::kLn2Over128Part1)) - k * Splat<L>(tables::kLn2Over128Part2);
  const auto key = KeyAnd(LowWord(shifted), kTableMask);
  const L p =
      r + (r * r) * (Splat<L>(tables::kExpQ0) +
                     r * (Splat<L>(tables::kExpQ1) + r * (Splat<L>(tables::kExpQ2) + r * Splat<L>(tables::kExpQ3))));
  const L high = Lookup(tables::kExp2High, key);
  const L low = Lookup(tables::kExp2Low, key);
  const L y = high + (low + high * p);
  const L scale = AddBits(ShiftBitsLeft<52>(ShiftBitsRight<7>(shifted)), FromBits<L>(kExponentBias));
  return y * scale;
}

// The rare path, for |x| >= 708 and NaN (elementary/exp.cpp).
double ExpLarge(double x);

}  // namespace exp_detail

// e^x for any double: +inf above 709.78, subnormals down to -745.13, then +0;
// e^-inf = +0, NaN unchanged. Measured error below 0.6 ulp.
inline double Exp(double x) {
  if (!(Abs(x) < exp_detail::kCoreLimit)) return exp_detail::ExpLarge(x);
  return exp_detail::ExpCore(x);
}

// Exp of each lane, with exactly the bits of the scalar function; a pair with
// a lane beyond the core's range goes lane by lane.
inline DoublePair Exp(DoublePair x) {
  const DoublePair inside = LessMask(Abs(x), Splat<DoublePair>(exp_detail::kCoreLimit));
  if (!AllSet(inside)) return MakePair(Exp(Lane0(x)), Exp(Lane1(x)));
  return exp_detail::ExpCore(x);
}

}  // namespace sondrel
