// The exponential, faithful (within 1 ulp) for every double, scalar and two
// lanes. Arguments below 708 in magnitude, whose results are normal, run
// through the branch-free core; beyond, the rare path scales in two steps
// into the subnormals or overflows.
#pragma once

#include <cstdint>

#include "elementary/double_double.h"
#include "elementary/double_pair.h"
#include "elementary/lanes.h"
#include "elementary/tables/exp_table.h"

namespace sondrel {

namespace exp_detail {

// |x| < 708 keeps 2^m of the result's scale between 2^-1022 and 2^1022.
inline constexpr double kCoreLimit = 708.0;
// Entries of two doubles for j = k mod 128: the key is 2j, from the pattern
// of the rounded 128x/ln 2 shifted left by 1.
inline constexpr std::uint32_t kKeyMask = 127 << 1;
inline constexpr std::uint64_t kExponentBias = std::uint64_t{1023} << 52;

// With k = round(128 x/ln 2) = 128 m + j and r = x - k ln(2)/128 (two-part
// Cody-Waite, |r| <= ln(2)/256), e^x = 2^m 2^(j/128) e^r, where 2^(j/128) is
// kExp2High + kExp2Low and e^r - 1 = r + r^2 q(r) (Remez cubic, error 2^-63
// relative). The product rounds once in the sum, then 2^m scales it exactly,
// its pattern built from the high bits of k. The steps apart serve the
// double-double argument (its low part joins r) and the scalar parts that
// leave the last sum and scaling to the caller.
template <class L>
struct ExpReduced {
  L shifted;  // k in the low bits of its pattern
  L k, r;
};
template <class L>
[[gnu::always_inline]] inline ExpReduced<L> ReduceExp(L x) {
  const L shifted = x * Constant<L, PatternOf(tables::k128OverLn2)>() + Constant<L, PatternOf(kRoundingShift)>();
  const L k = shifted - Constant<L, PatternOf(kRoundingShift)>();
  const L r = (x - k * Constant<L, PatternOf(tables::kLn2Over128Part1)>()) -
              k * Constant<L, PatternOf(tables::kLn2Over128Part2)>();
  return {shifted, k, r};
}

// 2^(j/128) e^r as its table's high part and the rest.
template <class L>
[[gnu::always_inline]] inline DoubleDoubleOf<L> ExpMantissa(L shifted, L r) {
  const auto key = KeyAnd<kKeyMask>(LowWord(ShiftBitsLeft<1>(shifted)));
  const L p =
      r +
      (r * r) * (Constant<L, PatternOf(tables::kExpQ0)>() +
                 r * (Constant<L, PatternOf(tables::kExpQ1)>() +
                      r * (Constant<L, PatternOf(tables::kExpQ2)>() + r * Constant<L, PatternOf(tables::kExpQ3)>())));
  const L high = Lookup(tables::kExp2Table, key);
  const L low = Lookup(tables::kExp2Table + 1, key);
  return {high, low + high * p};
}

template <class L>
[[gnu::always_inline]] inline L ExpOfReduced(L shifted, L r) {
  const DoubleDoubleOf<L> y = ExpMantissa(shifted, r);
  const L scale = AddBits(ShiftBitsLeft<52>(ShiftBitsRight<7>(shifted)), LaneAddend<L, kExponentBias>::Get());
  return (y.hi + y.lo) * scale;
}

template <class L>
[[gnu::always_inline]] inline L ExpCore(L x) {
  const ExpReduced<L> red = ReduceExp(x);
  return ExpOfReduced(red.shifted, red.r);
}

// e^(hi + lo) for |hi| < 708 and |lo| <= ulp(hi), rounded once; there the
// result is normal and this is parts::ExpOfDoubleDouble then
// parts::ScaleByPowerOfTwo bit for bit.
template <class L>
[[gnu::always_inline]] inline L ExpCoreOfDoubleDouble(L hi, L lo) {
  const ExpReduced<L> red = ReduceExp(hi);
  return ExpOfReduced(red.shifted, red.r + lo);
}

// The rare paths (elementary/exp.cpp): for |x| >= 708 and NaN, and for a
// pair with such a lane, lane by lane.
double ExpLarge(double x);
DoublePair ExpByLanes(DoublePair x);

}  // namespace exp_detail

// e^x for any double: +inf above 709.78, subnormals down to -745.13, then +0;
// e^-inf = +0, NaN quieted. Measured error below 0.51 ulp.
[[gnu::always_inline]] inline double Exp(double x) {
  if (!(Abs(x) < exp_detail::kCoreLimit)) return exp_detail::ExpLarge(x);
  return exp_detail::ExpCore(x);
}

// Exp of each lane, with exactly the bits of the scalar function; a pair with
// a lane beyond the core's range goes lane by lane.
[[gnu::always_inline]] inline DoublePair Exp(DoublePair x) {
  if (!AllSet(LessMask(Abs(x), Constant<DoublePair, PatternOf(exp_detail::kCoreLimit)>())))
    return exp_detail::ExpByLanes(x);
  return exp_detail::ExpCore(x);
}

}  // namespace sondrel
