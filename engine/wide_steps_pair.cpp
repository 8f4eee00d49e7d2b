// The wide steps over SSE2 pairs: two frames' floats a Float4, their four
// doubles two DoublePairs (Double4), each law a pair's own on each half.
#include <emmintrin.h>

#include "engine/piece_flow.h"
#include "engine/wide_steps.h"

namespace sondrel {

namespace {

struct PairLanes {
  using Two = Float4;
  using Wide = Double4;
  static constexpr bool kQuad = false;
  static constexpr bool kGathers = false;
  // SSE2 has no signed 32-bit least and largest: every group tests its own
  // Delays for the curve's short path (DelayCurveOfFloats).
  static constexpr bool kFloatRange = false;
  struct FloatRange {};

  static Wide Four(const float* v) { return Widen(Float4{_mm_loadu_ps(v)}); }
  static void Put(double* out, Wide w) {
    _mm_storeu_pd(out, w.low.v);
    _mm_storeu_pd(out + 2, w.high.v);
  }
  static Wide Get(const double* v) { return {{_mm_loadu_pd(v)}, {_mm_loadu_pd(v + 2)}}; }
  static Wide TwoFrames(const float* l, const float* r) { return Widen(LoadChannels<Float4>(l, r)); }
  static Wide SineWeight(Wide x) { return {sondrel::SineWeight(x.low), sondrel::SineWeight(x.high)}; }
  static Wide DelayCurve(Wide x) { return {sondrel::DelayCurve(x.low), sondrel::DelayCurve(x.high)}; }
  static Wide DelayCurveOfFloats(Wide x) {
    return {sondrel::DelayCurveOfFloats(x.low), sondrel::DelayCurveOfFloats(x.high)};
  }
  static Wide CosInFirstTurn(Wide x) { return sondrel::CosInFirstTurn(x); }
  static Wide FrameValues(const double* v) { return {SplatPair(v[0]), SplatPair(v[1])}; }
  static Wide FrameIntegers(const std::int32_t* v) {
    return {SplatPair(static_cast<double>(v[0])), SplatPair(static_cast<double>(v[1]))};
  }
  static Wide FourIntegers(const std::int32_t* v) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    return {{_mm_cvtepi32_pd(four)}, {_mm_cvtepi32_pd(_mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)))}};
  }
  static void PutTwice(double* out, Wide w) {
    _mm_storeu_pd(out, _mm_unpacklo_pd(w.low.v, w.low.v));
    _mm_storeu_pd(out + 2, _mm_unpackhi_pd(w.low.v, w.low.v));
    _mm_storeu_pd(out + 4, _mm_unpacklo_pd(w.high.v, w.high.v));
    _mm_storeu_pd(out + 6, _mm_unpackhi_pd(w.high.v, w.high.v));
  }
  static void PutWholeTwice(std::int32_t* out, Wide w) {
    const __m128i four = _mm_unpacklo_epi64(_mm_cvttpd_epi32(w.low.v), _mm_cvttpd_epi32(w.high.v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(four, four));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(four, four));
  }
  static Wide Channels(DoublePair x) { return {x, x}; }
  static Wide Phases(const std::uint32_t* p) {
    return {MakePair(static_cast<double>(p[0]), static_cast<double>(p[1])),
            MakePair(static_cast<double>(p[2]), static_cast<double>(p[3]))};
  }
  static void PutWhole(std::int32_t* out, Wide w) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvttpd_epi32(w.low.v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2), _mm_cvttpd_epi32(w.high.v));
  }
  static std::int32_t Smallest(Wide w) {
    const DoublePair m = Min(w.low, w.high);
    return static_cast<std::int32_t>(std::min(Lane0(m), Lane1(m)));
  }
};

}  // namespace

const WideSteps kPairSteps = {PieceFlow<PairLanes>::Piece, WideStepsOf<PairLanes>::Partials,
                              WideStepsOf<PairLanes>::Glide, PairLanes::kQuad};

}  // namespace sondrel
