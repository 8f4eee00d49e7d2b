// The feedback path's two filters for both channels at once: the lowpass
// stage, then the highpass cascade, a frame at a time with the left channel
// in the low lane of each SSE2 register and the right one in the high lane.
// Each lane goes through exactly the operations that BiquadStep,
// FilterSection::Step and the cascade's gain go through for one sample, in
// their order, with the same narrowings to float between them: packed double
// operations round lane by lane as the scalar ones do. The two channels'
// work is independent, so the pair costs little more than one channel.
#pragma once

#include <cstdint>

#include "filters/biquad.h"
#include "filters/cascade_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sondrel {

// The two channels' lowpass states and highpass cascades, the lowpass
// coefficients and gain that both share.
struct FilterPair {
  BiquadState* lowpassStates;  // [2]
  const BiquadCoefficients* lowpass;
  double lowpassGain;
  CascadeFilter* highpass;  // [2]

  // For each frame i and channel c: l = float(BiquadStep(z[c][i])·lowpassGain),
  // then l through highpass[c] as its ProcessOne takes it, into out[c][i].
  // Both cascades must hold a valid design with as many sections.
  void Run(const float* const z[2], float* const out[2], std::int32_t count);
};

#if defined(__SSE2__)
namespace filter_pair_detail {

inline __m128d Pair(double left, double right) { return _mm_set_pd(right, left); }

// One section's coefficients and histories, a lane per channel.
struct SectionLanes {
  __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

  void Load(const FilterSection& l, const FilterSection& r) {
    b0 = Pair(l.b0, r.b0);
    b1 = Pair(l.b1, r.b1);
    b2 = Pair(l.b2, r.b2);
    a1 = Pair(l.a1, r.a1);
    a2 = Pair(l.a2, r.a2);
    x1 = Pair(l.x1, r.x1);
    x2 = Pair(l.x2, r.x2);
    y1 = Pair(l.y1, r.y1);
    y2 = Pair(l.y2, r.y2);
  }

  void Store(FilterSection& l, FilterSection& r) const {
    _mm_storel_pd(&l.x1, x1);
    _mm_storeh_pd(&r.x1, x1);
    _mm_storel_pd(&l.x2, x2);
    _mm_storeh_pd(&r.x2, x2);
    _mm_storel_pd(&l.y1, y1);
    _mm_storeh_pd(&r.y1, y1);
    _mm_storel_pd(&l.y2, y2);
    _mm_storeh_pd(&r.y2, y2);
  }

  // FilterSection::Step on both lanes of v, floats in lanes 0 and 1.
  [[gnu::always_inline]] __m128 Step(__m128 v) {
    const __m128d x = _mm_cvtps_pd(v);
    __m128d y = _mm_mul_pd(b0, x);
    y = _mm_add_pd(y, _mm_mul_pd(b1, x1));
    y = _mm_add_pd(y, _mm_mul_pd(b2, x2));
    y = _mm_add_pd(y, _mm_mul_pd(a1, y1));
    y = _mm_add_pd(y, _mm_mul_pd(a2, y2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return _mm_cvtpd_ps(y);
  }
};

template <int Sections>
void Run(FilterPair& f, const float* const z[2], float* const out[2], std::int32_t count) {
  const BiquadCoefficients& c = *f.lowpass;
  const __m128d b0 = _mm_set1_pd(c.b0), b1 = _mm_set1_pd(c.b1), b2 = _mm_set1_pd(c.b2);
  const __m128d a1 = _mm_set1_pd(c.a1), a2 = _mm_set1_pd(c.a2);
  const __m128d lowpassGain = _mm_set1_pd(f.lowpassGain);
  __m128d s1 = Pair(f.lowpassStates[0].s1, f.lowpassStates[1].s1);
  __m128d s2 = Pair(f.lowpassStates[0].s2, f.lowpassStates[1].s2);

  SectionLanes sections[Sections > 0 ? Sections : 1];
#pragma GCC unroll 4
  for (int s = 0; s < Sections; ++s) sections[s].Load(f.highpass[0].sections[s], f.highpass[1].sections[s]);
  const __m128d gain = Pair(f.highpass[0].gain, f.highpass[1].gain);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 threshold = _mm_set1_ps(kSignalThresholdBelow);

  // One frame, the doubles of both input samples in x: the lowpass and the
  // sections, the floats in lanes 0 and 1.
  const auto filter = [&](__m128d x) {
    const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
    s1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), s2);
    s2 = _mm_add_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
    __m128 v = _mm_cvtpd_ps(_mm_mul_pd(y, lowpassGain));
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) v = sections[s].Step(v);
    return v;
  };
  // The cascade's gain only on the samples with signal, chosen by mask: two
  // frames, left and right of each, in the four lanes.
  const auto gainWhereSignal = [&](__m128 v) {
    if constexpr (Sections == 0) return v;
    const __m128 scaled = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(gain, _mm_cvtps_pd(v))),
                                        _mm_cvtpd_ps(_mm_mul_pd(gain, _mm_cvtps_pd(_mm_movehl_ps(v, v)))));
    const __m128 signal = _mm_cmpgt_ps(_mm_and_ps(v, magnitude), threshold);
    return _mm_or_ps(_mm_and_ps(signal, scaled), _mm_andnot_ps(signal, v));
  };

  std::int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128 left = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&z[0][i]));
    const __m128 right = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&z[1][i]));
    const __m128 frames = _mm_unpacklo_ps(left, right);  // left, right of frame i, then of i + 1
    const __m128 first = filter(_mm_cvtps_pd(frames));
    const __m128 second = filter(_mm_cvtps_pd(_mm_movehl_ps(frames, frames)));
    const __m128 v = gainWhereSignal(_mm_movelh_ps(first, second));
    const __m128 byChannel = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storel_pi(reinterpret_cast<__m64*>(&out[0][i]), byChannel);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&out[1][i]), byChannel);
  }
  if (i < count) {
    const __m128 frame = _mm_unpacklo_ps(_mm_load_ss(&z[0][i]), _mm_load_ss(&z[1][i]));
    const __m128 v = gainWhereSignal(filter(_mm_cvtps_pd(frame)));
    _mm_store_ss(&out[0][i], v);
    _mm_store_ss(&out[1][i], _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
  }

  _mm_storel_pd(&f.lowpassStates[0].s1, s1);
  _mm_storeh_pd(&f.lowpassStates[1].s1, s1);
  _mm_storel_pd(&f.lowpassStates[0].s2, s2);
  _mm_storeh_pd(&f.lowpassStates[1].s2, s2);
#pragma GCC unroll 4
  for (int s = 0; s < Sections; ++s) sections[s].Store(f.highpass[0].sections[s], f.highpass[1].sections[s]);
}

}  // namespace filter_pair_detail

inline void FilterPair::Run(const float* const z[2], float* const out[2], std::int32_t count) {
  switch (highpass[0].sectionCount) {
    case 0: filter_pair_detail::Run<0>(*this, z, out, count); break;
    case 1: filter_pair_detail::Run<1>(*this, z, out, count); break;
    case 2: filter_pair_detail::Run<2>(*this, z, out, count); break;
    case 3: filter_pair_detail::Run<3>(*this, z, out, count); break;
    default: filter_pair_detail::Run<4>(*this, z, out, count); break;
  }
}
#else
inline void FilterPair::Run(const float* const z[2], float* const out[2], std::int32_t count) {
  for (int c = 0; c < 2; ++c) {
    BiquadState state = lowpassStates[c];
    for (std::int32_t i = 0; i < count; ++i) {
      float l = static_cast<float>(BiquadStep(&z[c][i], &z[c][i] + 1, state, *lowpass) * lowpassGain);
      highpass[c].ProcessOne(l);
      out[c][i] = l;
    }
    lowpassStates[c] = state;
  }
}
#endif

}  // namespace sondrel
