// Powers: x^y for a double and for each lane of a pair, and the powers of one
// fixed base, all with the bits of the scalar Pow. For a positive, finite and
// normal x and |y ln x| < 708 (the result then normal), every one runs the
// same branch-free core: ln x as a double-double (LogCore), y ln x as
// an exact product plus its low part, and e^z of that double-double rounded
// once (ExpCoreOfDoubleDouble). Every other argument goes through the scalar
// Pow's special cases and general path (elementary/pow.cpp), lane by lane.
#pragma once

#include <emmintrin.h>

#include <limits>
#include <type_traits>

#include "elementary/double_double.h"
#include "elementary/double_pair.h"
#include "elementary/exp.h"
#include "elementary/lanes.h"
#include "elementary/log.h"

namespace sondrel {

// x^y with C99's special cases: x^±0 = 1 and 1^y = 1 even for NaN,
// (-1)^±inf = 1, NaN for a negative x with a non-integer y, the sign kept for
// odd integers y, ±0 to a negative power gives ±inf, and so on.
double Pow(double x, double y);

namespace pow_detail {

inline constexpr double kLargestSubnormal = 0x0.fffffffffffffp-1022;
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// z = y ln x as a double-double: the exact product of y and ln x's high part
// (that part split beforehand), plus y times ln x's low part. Its error stays
// below 2^-60 for any z below 746, a thousandth of an ulp of the result.
template <class L>
[[gnu::always_inline]] constexpr DoubleDoubleOf<L> ExponentOf(L y, DoubleDoubleOf<L> log,
                                                              DoubleDoubleOf<L> logHighSplit) {
  const DoubleDoubleOf<L> product = TwoProduct(y, log.hi, logHighSplit);
  return FastTwoSum(product.hi, product.lo + y * log.lo);
}

// All ones where e^z is the exponential's core (|z.hi| < 708); false for NaN.
template <class L>
[[gnu::always_inline]] inline L ExpInCore(L zHi) {
  return LessMask(Abs(zHi), Constant<L, PatternOf(exp_detail::kCoreLimit)>());
}

// Pow's special cases and general path (elementary/pow.cpp), right for every
// argument; for a pair, the scalar Pow lane by lane.
double PowBeyondCore(double x, double y);
DoublePair PowBeyondCore(DoublePair x, DoublePair y);

// The core where every lane takes it, else PowBeyondCore. In the core the
// general path's steps give the same bits without its branches: its special
// cases do not arise or give what the core gives (x = 1 or y = ±0: z = ±0 and
// e^z = 1 exactly), and |z.hi| < 708 keeps the scaling by 2^n with n in
// [-1022, 1021] exact and the result normal. That test also leaves out a y
// too large for the general path's product: any |y| >= 2^64 makes |z.hi| at
// least 2^11 (|ln x| >= 2^-53 for x other than 1), or NaN where the split of y
// overflows (beyond 2^996; for x = 1 too, whose z is otherwise ±0).
template <class L>
[[gnu::always_inline]] inline L PowCore(L x, L y) {
  const DoubleDoubleOf<L> log = log_detail::LogCore(x, Constant<L, PatternOf(log_detail::kExponentBias)>());
  const DoubleDoubleOf<L> z = ExponentOf(y, log, Split(log.hi));
  const L normalBase = BitAnd(LessMask(Constant<L, PatternOf(kLargestSubnormal)>(), x),
                              LessMask(x, Constant<L, PatternOf(kInfinity)>()));
  if (!AllSet(BitAnd(normalBase, ExpInCore(z.hi)))) return PowBeyondCore(x, y);
  return exp_detail::ExpCoreOfDoubleDouble(z.hi, z.lo);
}

// A double in both lanes, for a pair to read as one aligned memory operand.
struct BothLanes {
  alignas(16) double lanes[2];
  constexpr explicit BothLanes(double v) : lanes{v, v} {}
  template <class L>
  [[gnu::always_inline]] L Get() const {
    if constexpr (std::is_same_v<L, double>) {
      return lanes[0];
    } else if constexpr (std::is_same_v<L, DoublePair>) {
      return {_mm_load_pd(lanes)};
    } else {
      return Splat<L>(lanes[0]);
    }
  }
};

// The bases whose powers PowerOf takes through the core: positive, finite and
// normal.
constexpr bool BaseInCore(double base) { return kLargestSubnormal < base && base < kInfinity; }

}  // namespace pow_detail

// Pow of each lane, with exactly the bits of the scalar function; a pair with
// a lane outside the core goes lane by lane.
[[gnu::always_inline]] inline DoublePair Pow(DoublePair x, DoublePair y) { return pow_detail::PowCore(x, y); }

// base^y for one base whose logarithm is taken once, at construction (at
// compile time for a constexpr one): exactly Pow(base, y) for every y, for a
// double and in each lane of a pair. A positive, finite, normal base and a y
// with |y ln base| < 708 take Pow's core without the logarithm; any other y
// (±inf, NaN, a result near or beyond the ends of the normals) or base goes
// through Pow, lane by lane.
struct PowerOf {
  constexpr explicit PowerOf(double b) : base(b) {
    if (!pow_detail::BaseInCore(b)) return;
    const DoubleDouble log = log_detail::LogCore(b, log_detail::kExponentBias);
    const DoubleDouble split = Split(log.hi);
    logHigh = pow_detail::BothLanes(log.hi);
    logLow = pow_detail::BothLanes(log.lo);
    logHighUpper = pow_detail::BothLanes(split.hi);
    logHighLower = pow_detail::BothLanes(split.lo);
  }

  [[gnu::always_inline]] double operator()(double y) const { return Raise(y); }
  [[gnu::always_inline]] DoublePair operator()(DoublePair y) const { return Raise(y); }

  template <class L>
  [[gnu::always_inline]] L Raise(L y) const {
    const DoubleDoubleOf<L> z =
        pow_detail::ExponentOf(y, {logHigh.Get<L>(), logLow.Get<L>()}, {logHighUpper.Get<L>(), logHighLower.Get<L>()});
    // A wider lane type's PowBeyondCore is found beside it (elementary/quad.h).
    using pow_detail::PowBeyondCore;
    if (!AllSet(pow_detail::ExpInCore(z.hi))) return PowBeyondCore(Splat<L>(base), y);
    return exp_detail::ExpCoreOfDoubleDouble(z.hi, z.lo);
  }

  // Raise of a y with at most 26 significant bits and |y ln base| below 708
  // in every lane (y = 1 - x of a float x from 1/8 to 2, for a base below
  // e^354, say). Such a y splits into y and 0, so the exact product y·ln base
  // needs two of its four partial products: the other two add zeros, whose
  // signs the sum with y·(ln base)'s low part then drops (y = 0 gives +0
  // either way); and e^z is the exponential's core.
  template <class L>
  [[gnu::always_inline]] L RaiseShort(L y) const {
    const L p = y * logHigh.Get<L>();
    const L error = (y * logHighUpper.Get<L>() - p) + y * logHighLower.Get<L>();
    const DoubleDoubleOf<L> z = FastTwoSum(p, error + y * logLow.Get<L>());
    return exp_detail::ExpCoreOfDoubleDouble(z.hi, z.lo);
  }

  double base;
  // ln base as a double-double, and its high part split into 26-bit halves;
  // NaN for a base outside the core, so that z is NaN and every y goes
  // through Pow.
  pow_detail::BothLanes logHigh{pow_detail::kNaN}, logLow{pow_detail::kNaN}, logHighUpper{pow_detail::kNaN},
      logHighLower{pow_detail::kNaN};
};

}  // namespace sondrel
