// Four float samples at a time through the flow's double arithmetic, for the
// stages that run over a whole piece. Each lane goes exactly as one sample
// goes on its own: widened to double, multiplied and added in the written
// order, narrowed to float; packed double operations round lane by lane as
// the scalar ones do. The conversions are the explicit SSE2 instructions, so
// no narrowing can be folded away. Without SSE2 the callers' scalar loops do
// all the work.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sondrel {

#if defined(__SSE2__)
struct Lanes {
  __m128d low, high;  // lanes 0 and 1, lanes 2 and 3
};

inline Lanes Widen(__m128 v) { return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))}; }
inline __m128 Narrow(Lanes d) { return _mm_movelh_ps(_mm_cvtpd_ps(d.low), _mm_cvtpd_ps(d.high)); }

// float(x·a)
inline __m128 Scaled(__m128 x, double a) {
  const Lanes d = Widen(x);
  const __m128d k = _mm_set1_pd(a);
  return Narrow({_mm_mul_pd(d.low, k), _mm_mul_pd(d.high, k)});
}

// float(x·a + b)
inline __m128 ScaledPlus(__m128 x, double a, double b) {
  const Lanes d = Widen(x);
  const __m128d k = _mm_set1_pd(a);
  const __m128d c = _mm_set1_pd(b);
  return Narrow({_mm_add_pd(_mm_mul_pd(d.low, k), c), _mm_add_pd(_mm_mul_pd(d.high, k), c)});
}

// float(b + x·a)
inline __m128 PlusScaled(double b, __m128 x, double a) {
  const Lanes d = Widen(x);
  const __m128d k = _mm_set1_pd(a);
  const __m128d c = _mm_set1_pd(b);
  return Narrow({_mm_add_pd(c, _mm_mul_pd(d.low, k)), _mm_add_pd(c, _mm_mul_pd(d.high, k))});
}

// float(factors[k]·x[k]), a factor of its own per lane
inline __m128 TimesEach(const double* factors, __m128 x) {
  const Lanes d = Widen(x);
  return Narrow({_mm_mul_pd(_mm_loadu_pd(factors), d.low), _mm_mul_pd(_mm_loadu_pd(factors + 2), d.high)});
}

// float(g·a + w·b)
inline __m128 Blend(__m128 g, double a, __m128 w, double b) {
  const Lanes dg = Widen(g);
  const Lanes dw = Widen(w);
  const __m128d ka = _mm_set1_pd(a);
  const __m128d kb = _mm_set1_pd(b);
  return Narrow({_mm_add_pd(_mm_mul_pd(dg.low, ka), _mm_mul_pd(dw.low, kb)),
                 _mm_add_pd(_mm_mul_pd(dg.high, ka), _mm_mul_pd(dw.high, kb))});
}
#endif

}  // namespace sondrel
