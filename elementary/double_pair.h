// DoublePair: two doubles side by side in one SSE2 register, the second lane
// type of the elementary functions' cores beside plain double. Each operator
// and lane operation does to both lanes exactly what the scalar one does to a
// double (the same IEEE operation, rounded alike), so that a core written once
// over the lane type gives the same bits for a value in either lane as for the
// value on its own.
#pragma once

#include <emmintrin.h>

namespace sondrel {

struct DoublePair {
  __m128d v;  // lane 0 in the low half
};

[[gnu::always_inline]] inline DoublePair MakePair(double lane0, double lane1) { return {_mm_set_pd(lane1, lane0)}; }
[[gnu::always_inline]] inline DoublePair SplatPair(double both) { return {_mm_set1_pd(both)}; }
[[gnu::always_inline]] inline double Lane0(DoublePair p) { return _mm_cvtsd_f64(p.v); }
[[gnu::always_inline]] inline double Lane1(DoublePair p) { return _mm_cvtsd_f64(_mm_unpackhi_pd(p.v, p.v)); }

[[gnu::always_inline]] inline DoublePair operator+(DoublePair a, DoublePair b) { return {_mm_add_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair operator-(DoublePair a, DoublePair b) { return {_mm_sub_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair operator*(DoublePair a, DoublePair b) { return {_mm_mul_pd(a.v, b.v)}; }
[[gnu::always_inline]] inline DoublePair operator/(DoublePair a, DoublePair b) { return {_mm_div_pd(a.v, b.v)}; }

}  // namespace sondrel
