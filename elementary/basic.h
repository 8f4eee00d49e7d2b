// Square root and floor, exact, scalar and two lanes, from SSE2 instructions
// alone (the 32-bit target has no SSE4.1 rounding instruction).
#pragma once

#include <emmintrin.h>

#include "elementary/double_pair.h"
#include "elementary/lanes.h"

namespace sondrel {

// The correctly rounded square root (sqrtsd): -0 for -0, NaN below zero, no
// errno and no library call.
[[gnu::always_inline]] inline double Sqrt(double x) {
  const __m128d v = _mm_set_sd(x);
  return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}
[[gnu::always_inline]] inline DoublePair Sqrt(DoublePair x) { return {_mm_sqrt_pd(x.v)}; }

namespace floor_detail {

// At and above 2^52 every double is an integer; below, adding 2^52 with the
// argument's sign rounds it to a nearest integer in the low bits.
inline constexpr double kIntegerFrom = 0x1p52;

// Rounds |x| < 2^52 to nearest with (x + s) - s, s = ±2^52 by x's sign, steps
// down by 1 where that went above x, and puts x's sign back (so floor(-0) = -0
// and floor(-0.25) = -1); larger values and ±inf come back unchanged, NaN
// quieted (x + 0).
template <class L>
[[gnu::always_inline]] inline L FloorCore(L x) {
  const L sign = SignOf(x);
  const L shift = BitOr(Constant<L, PatternOf(kIntegerFrom)>(), sign);
  const L nearest = (x + shift) - shift;
  const L below = nearest - BitAnd(LessMask(x, nearest), Constant<L, PatternOf(1.0)>());
  const L result = BitOr(below, sign);
  const L inRange = LessMask(Abs(x), Constant<L, PatternOf(kIntegerFrom)>());
  return BitOr(BitAnd(inRange, result), BitAndNot(inRange, x + Constant<L, PatternOf(0.0)>()));
}

}  // namespace floor_detail

// The largest integer not above x, exactly, for any double.
[[gnu::always_inline]] inline double Floor(double x) { return floor_detail::FloorCore(x); }
[[gnu::always_inline]] inline DoublePair Floor(DoublePair x) { return floor_detail::FloorCore(x); }

}  // namespace sondrel
