// The wide steps over AVX2 quads (this file is compiled with -mavx2, and its
// steps run only where the processor has AVX2): two frames' floats a
// FloatQuad, their four doubles one DoubleQuad, each law in four lanes.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "elementary/quad.h"
#include "engine/lanes_quad.h"
#include "engine/piece_flow.h"
#include "engine/wide_steps.h"

namespace sondrel {

namespace {

struct QuadLanes {
  using Two = FloatQuad;
  using Wide = DoubleQuad;
  static constexpr bool kQuad = true;
  static constexpr bool kGathers = true;
  static constexpr bool kFloatRange = true;

  // The least and the largest pattern of the floats taken, as signed
  // integers. Among floats of one sign the patterns order as the values;
  // every negative one's (-0 too) lies below every positive one's, and a
  // positive NaN's above +inf's. So for positive a and b the floats all lie
  // from a to b, none a NaN, exactly where both patterns do.
  struct FloatRange {
    __m128i least = _mm_set1_epi32(INT32_MAX);
    __m128i most = _mm_set1_epi32(INT32_MIN);
    [[gnu::always_inline]] void Take(const float* v) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
      least = _mm_min_epi32(least, p);
      most = _mm_max_epi32(most, p);
    }
    bool Within(float a, float b) const {
      const __m128i below = _mm_cmplt_epi32(least, _mm_set1_epi32(std::bit_cast<std::int32_t>(a)));
      const __m128i above = _mm_cmpgt_epi32(most, _mm_set1_epi32(std::bit_cast<std::int32_t>(b)));
      return _mm_testz_si128(_mm_or_si128(below, above), _mm_or_si128(below, above)) != 0;
    }
  };

  static Wide Four(const float* v) { return {_mm256_cvtps_pd(_mm_loadu_ps(v))}; }
  static void Put(double* out, Wide w) { _mm256_storeu_pd(out, w.v); }
  static Wide Get(const double* v) { return {_mm256_loadu_pd(v)}; }
  static Wide TwoFrames(const float* l, const float* r) { return Widen(LoadChannels<FloatQuad>(l, r)); }
  static Wide SineWeight(Wide x) { return SineWeightInLanes(x); }
  [[gnu::always_inline]] static Wide DelayCurve(Wide x) { return DelayCurveInLanes(x); }
  [[gnu::always_inline]] static Wide DelayCurveOfFloats(Wide x) { return sondrel::DelayCurveOfFloats(x); }
  static Wide CosInFirstTurn(Wide x) { return sondrel::CosInFirstTurn(x); }
  static Wide FrameValues(const double* v) { return PerFrame<FloatQuad>(v); }
  static Wide FrameIntegers(const std::int32_t* v) {
    const __m128d two = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    return {_mm256_permute4x64_pd(_mm256_castpd128_pd256(two), _MM_SHUFFLE(1, 1, 0, 0))};
  }
  static Wide FourIntegers(const std::int32_t* v) {
    return {_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)))};
  }
  static void PutTwice(double* out, Wide w) {
    _mm256_storeu_pd(out, _mm256_permute4x64_pd(w.v, _MM_SHUFFLE(1, 1, 0, 0)));
    _mm256_storeu_pd(out + 4, _mm256_permute4x64_pd(w.v, _MM_SHUFFLE(3, 3, 2, 2)));
  }
  static void PutWholeTwice(std::int32_t* out, Wide w) {
    const __m128i four = _mm256_cvttpd_epi32(w.v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(four, four));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(four, four));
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

  // The reads of distances that move, four frames of both channels at a
  // time, then two: each lane's read position as AllpassTap::Partial works
  // it out, in 32-bit lanes, and its two samples gathered from the lines (the
  // right line's positions offset by the distance between the two rings).
  static void GatheredPartials(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first,
                               std::int32_t count, double* partial) {
    const std::int32_t held[2] = {lines[0].Count(), lines[1].Count()};
    const auto apart = static_cast<std::int32_t>(
        (reinterpret_cast<std::uintptr_t>(lines[1].data) - reinterpret_cast<std::uintptr_t>(lines[0].data)) /
        sizeof(float));
    const std::int32_t* const whole = plan.whole + 2 * first;
    const double* const eta = plan.eta + 2 * first;
    double* const out = partial + 2 * first;
    const std::int32_t endLeft = lines[0].end;
    const std::int32_t endRight = lines[1].end;
    std::int32_t k = 0;
    {
      const __m256i heldLanes =
          _mm256_setr_epi32(held[0], held[1], held[0], held[1], held[0], held[1], held[0], held[1]);
      // The newest sample of each line, as frames k to k + 3 of the run see it.
      __m256i newest = _mm256_setr_epi32(endLeft - 1, endRight - 1, endLeft, endRight, endLeft + 1, endRight + 1,
                                         endLeft + 2, endRight + 2);
      const __m256i ring = _mm256_set1_epi32(kLineMask);
      const __m256i line = _mm256_setr_epi32(0, apart, 0, apart, 0, apart, 0, apart);
      for (; k + 4 <= count; k += 4) {
        const __m256i n =
            _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(whole + 2 * k)), heldLanes);
        const __m256i p0 = _mm256_and_si256(_mm256_sub_epi32(newest, n), ring);
        const __m256i atCount = _mm256_cmpeq_epi32(n, heldLanes);
        const __m256i p1 =
            _mm256_blendv_epi8(_mm256_and_si256(_mm256_add_epi32(p0, _mm256_set1_epi32(-1)), ring), p0, atCount);
        const __m256 x0 = GatherEight(lines[0].data, _mm256_add_epi32(p0, line));
        const __m256 x1 = GatherEight(lines[0].data, _mm256_add_epi32(p1, line));
        Put(out + 2 * k, TapPartial(Get(eta + 2 * k), Widen(FloatQuad{_mm256_castps256_ps128(x0)}),
                                    Widen(FloatQuad{_mm256_castps256_ps128(x1)})));
        Put(out + 2 * k + 4, TapPartial(Get(eta + 2 * k + 4), Widen(FloatQuad{_mm256_extractf128_ps(x0, 1)}),
                                        Widen(FloatQuad{_mm256_extractf128_ps(x1, 1)})));
        newest = _mm256_add_epi32(newest, _mm256_set1_epi32(4));
      }
    }
    const __m128i heldLanes = _mm_setr_epi32(held[0], held[1], held[0], held[1]);
    const __m128i newest = _mm_setr_epi32(endLeft - 1, endRight - 1, endLeft, endRight);
    const __m128i ring = _mm_set1_epi32(kLineMask);
    const __m128i line = _mm_setr_epi32(0, apart, 0, apart);
    for (; k + 2 <= count; k += 2) {
      const __m128i n = _mm_min_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(whole + 2 * k)), heldLanes);
      const __m128i p0 = _mm_and_si128(_mm_sub_epi32(_mm_add_epi32(newest, _mm_set1_epi32(k)), n), ring);
      const __m128i atCount = _mm_cmpeq_epi32(n, heldLanes);
      const __m128i p1 = _mm_blendv_epi8(_mm_and_si128(_mm_sub_epi32(p0, _mm_set1_epi32(1)), ring), p0, atCount);
      const Wide x0 = Widen(FloatQuad{Gather(lines[0].data, _mm_add_epi32(p0, line))});
      const Wide x1 = Widen(FloatQuad{Gather(lines[0].data, _mm_add_epi32(p1, line))});
      Put(out + 2 * k, TapPartial(Get(eta + 2 * k), x0, x1));
    }
    for (; k < count; ++k) {
      for (int c = 0; c < 2; ++c)
        out[2 * k + c] = AllpassTap::Partial(lines[c], held[c], whole[2 * k + c], eta[2 * k + c], k);
    }
  }

  // GCC's plain gather leaves its pass-through operand uninitialised on
  // purpose and then warns of it where it is inlined (clang knows no such
  // warning).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  static __m128 Gather(const float* base, __m128i positions) { return _mm_i32gather_ps(base, positions, 4); }
  static __m256 GatherEight(const float* base, __m256i positions) { return _mm256_i32gather_ps(base, positions, 4); }
#pragma GCC diagnostic pop
};

}  // namespace

const WideSteps kQuadSteps = {PieceFlow<QuadLanes>::Piece, WideStepsOf<QuadLanes>::Partials,
                              WideStepsOf<QuadLanes>::Glide, QuadLanes::kQuad};

}  // namespace sondrel
