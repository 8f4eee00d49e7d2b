// Error-free steps of double-double arithmetic: the exact sum and product of
// two doubles as a rounded value plus its error, over either lane type (one
// double, or a pair of them, each lane with the bits of the double alone).
// Products split each factor by Veltkamp's method (there is no fused
// multiply-add on the target), so they hold for factors below 2^995.
#pragma once

#include "elementary/lanes.h"

namespace sondrel {

template <class L>
struct DoubleDoubleOf {
  L hi, lo;  // value hi + lo, |lo| at most half an ulp of hi once normalised
};
using DoubleDouble = DoubleDoubleOf<double>;

// a + b exactly, for any a, b (Knuth's two-sum).
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> TwoSum(L a, L b) {
  const L s = a + b;
  const L bVirtual = s - a;
  const L aVirtual = s - bVirtual;
  return {s, (a - aVirtual) + (b - bVirtual)};
}

// a + b exactly when a is 0 or its exponent is at least b's (Dekker).
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> FastTwoSum(L a, L b) {
  const L s = a + b;
  return {s, b - (s - a)};
}

// a = hi + lo with hi of 26 bits and lo of 26 (Veltkamp, factor 2^27 + 1).
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> Split(L a) {
  const L c = Constant<L, PatternOf(134217729.0)>() * a;
  const L hi = c - (c - a);
  return {hi, a - hi};
}

// a b exactly (Dekker's product), with b already split (a factor used many
// times is split once).
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> TwoProduct(L a, L b, DoubleDoubleOf<L> sb) {
  const L p = a * b;
  const DoubleDoubleOf<L> sa = Split(a);
  const L error = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
  return {p, error};
}
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> TwoProduct(L a, L b) {
  return TwoProduct(a, b, Split(b));
}

}  // namespace sondrel
