// Hyperbolic tangent, faithful (within 1 ulp) for every double, scalar and two
// lanes; the saturator's function, so its one core is short and branch-free.
#pragma once

#include "elementary/double_pair.h"
#include "elementary/lanes.h"
#include "elementary/tables/tanh_table.h"

namespace sondrel {

namespace tanh_detail {

// At and above 19.5, tanh rounds to 1: the core clamps there (and so takes
// +inf, and NaN, whose pattern it restores at the end).
inline constexpr double kClamp = 19.5;
// Below 2^-6 (after rounding to five fraction bits) the offset is 0 and the
// odd polynomial alone gives tanh; the table's first binade, 2^-7, holds the
// entries for that offset.
inline constexpr double kSmall = 0x1p-6;
inline constexpr double kFirstBinade = 0x1p-7;
// Rounds a positive pattern to five fraction bits: add half of bit 47, clear below it.
inline constexpr std::uint64_t kHalfOffsetStep = std::uint64_t{1} << 46;
inline constexpr std::uint64_t kOffsetMask = ~((std::uint64_t{1} << 47) - 1);
// The rounded pattern less that of the first entry's offset, shifted right by
// 45, is the entry's first position in the table of four doubles an entry.
inline constexpr std::uint64_t kFirstEntryPattern = static_cast<std::uint64_t>(tables::kTanhFirstKey) << 47;
inline constexpr int kHigh = 0, kLow = 1, kSech2 = 2;

// The core, for any lane type. With a = |x| rounded to five fraction bits
// (or 0 below 2^-6) and r = |x| - a (exact, |r| <= a/64 or |r| < 2^-6):
//   tanh|x| = T + (1 - T^2) t / (1 + T t),  T = tanh a,  t = tanh r,
// the addition formula, with T = kTanhHigh + kTanhLow and 1 - T^2 from the
// table (tables/tanh_table.h) and t = r + r^3 q(r^2) from the Remez cubic (error 2^-63 relative).
// The correction is at most 1/64 of the result, so its few roundings weigh
// little; the final sum rounds once. The sign goes back by its bit (that of
// x + x, which is x's), and a NaN input comes out quieted through the same OR.
template <class L>
[[gnu::always_inline]] inline L TanhCore(L x) {
  const L ax = Abs(x);
  const L xc = Min(ax, Constant<L, PatternOf(kClamp)>());
  const L xi = Max(xc, Constant<L, PatternOf(kFirstBinade)>());
  const L rounded = BitAnd(AddBits(xi, ConstantBits<L, kHalfOffsetStep>()), ConstantBits<L, kOffsetMask>());
  const auto key = LowWord(ShiftBitsRight<45>(AddBits(rounded, ConstantBits<L, 0 - kFirstEntryPattern>())));
  const L a = BitAndNot(LessMask(rounded, Constant<L, PatternOf(kSmall)>()), rounded);
  const L r = xc - a;
  const L s = r * r;
  const L q = Constant<L, PatternOf(tables::kTanhQ0)>() +
              s * (Constant<L, PatternOf(tables::kTanhQ1)>() +
                   s * (Constant<L, PatternOf(tables::kTanhQ2)>() + s * Constant<L, PatternOf(tables::kTanhQ3)>()));
  const L t = r + r * (s * q);
  const L high = Lookup(tables::kTanhTable + kHigh, key);
  const L low = Lookup(tables::kTanhTable + kLow, key);
  const L sech2 = Lookup(tables::kTanhTable + kSech2, key);
  const L correction = (t * sech2) / (Constant<L, PatternOf(1.0)>() + high * t);
  const L magnitude = high + (low + correction);
  return BitOr(magnitude, BitAnd(x + x, BitOr(NanMask(x), ConstantBits<L, kSignBit>())));
}

}  // namespace tanh_detail

// tanh(x) for any double: ±0, subnormals and ±inf (±1) as C99 gives them, NaN
// quieted. Measured error below 0.55 ulp.
[[gnu::always_inline]] inline double Tanh(double x) { return tanh_detail::TanhCore(x); }

// Tanh of each lane, with exactly the bits of the scalar function.
[[gnu::always_inline]] inline DoublePair Tanh(DoublePair x) { return tanh_detail::TanhCore(x); }

}  // namespace sondrel
