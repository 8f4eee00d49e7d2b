// The wide steps over AVX2 quads (this file is compiled with -mavx2, and its
// steps run only where the processor has AVX2): two frames' floats a
// FloatQuad, their four doubles one DoubleQuad, each law in four lanes.
#include <immintrin.h>

#include "elementary/quad.h"
#include "engine/lanes_quad.h"
#include "engine/wide_steps.h"

namespace sondrel {

namespace {

struct QuadLanes {
  using Two = FloatQuad;
  using Wide = DoubleQuad;
  static constexpr bool kQuad = true;

  static Wide Four(const float* v) { return {_mm256_cvtps_pd(_mm_loadu_ps(v))}; }
  static void Put(double* out, Wide w) { _mm256_storeu_pd(out, w.v); }
  static Wide SineWeight(Wide x) { return SineWeightInLanes(x); }
  static Wide DelayCurve(Wide x) { return DelayCurveInLanes(x); }
  static Wide CosInFirstTurn(Wide x) { return sondrel::CosInFirstTurn(x); }
  static Wide FrameValues(const double* v) { return PerFrame<FloatQuad>(v); }
  static Wide FrameIntegers(const std::int32_t* v) {
    const __m128d two = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    return {_mm256_permute4x64_pd(_mm256_castpd128_pd256(two), _MM_SHUFFLE(1, 1, 0, 0))};
  }
  static Wide Channels(DoublePair x) { return PerChannel<FloatQuad>(x); }
  // An unsigned phase p is the signed p - 2^31 moved up by 2^31, exactly.
  static Wide Phases(const std::uint32_t* p) {
    const __m128i shifted =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(INT32_MIN));
    return {_mm256_add_pd(_mm256_cvtepi32_pd(shifted), _mm256_set1_pd(2147483648.0))};
  }
  static void PutWhole(std::int32_t* out, Wide w) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(w.v));
  }
  static std::int32_t Smallest(Wide w) {
    const __m128d half = _mm_min_pd(_mm256_castpd256_pd128(w.v), _mm256_extractf128_pd(w.v, 1));
    return static_cast<std::int32_t>(_mm_cvtsd_f64(_mm_min_sd(half, _mm_unpackhi_pd(half, half))));
  }
};

}  // namespace

const WideSteps kQuadSteps = WideStepsOf<QuadLanes>::kSteps;

}  // namespace sondrel
