// The feedback path's two filters for both channels at once: the lowpass
// stage, then the highpass cascade, a frame at a time with the left channel
// in lane 0 of each DoublePair and the right one in lane 1. Each lane goes
// through BiquadCore, SectionOutput and the cascade's gain exactly as one
// sample goes through BiquadStep and CascadeFilter::ProcessOne, with the
// same narrowings to float between them. The two channels' work is
// independent, so the pair costs little more than one channel.
#pragma once

#include <cstdint>

#include "engine/lanes.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "filters/has_signal.h"

namespace sondrel {

// The two channels' lowpass states and highpass cascades, the lowpass
// coefficients and gain that both share.
struct FilterStage {
  BiquadState* lowpassStates;  // [2]
  const BiquadCoefficients* lowpass;
  double lowpassGain;
  CascadeFilter* highpass;  // [2]

  // For each frame i from first to first + count - 1 and channel c:
  // l = float(BiquadStep(z[c][i])·lowpassGain), then l through highpass[c]
  // as its ProcessOne takes it, into out[c][i]. A cascade whose design went
  // stale at a tick redesigns and blends on the first frame, each channel on
  // its own; the two are always set alike, so from then on they hold as many
  // sections and the rest of the frames run as a pair.
  void Run(const float* const z[2], float* const out[2], std::int32_t first, std::int32_t count);
};

namespace filter_stage_detail {

// Five coefficients with a lane per channel, as BiquadCore and SectionOutput take them.
struct PairCoefficients {
  DoublePair b0, b1, b2, a1, a2;
};

inline PairCoefficients Paired(const BiquadCoefficients& c) {
  return {SplatPair(c.b0), SplatPair(c.b1), SplatPair(c.b2), SplatPair(c.a1), SplatPair(c.a2)};
}
inline PairCoefficients Paired(const FilterSection& l, const FilterSection& r) {
  return {MakePair(l.b0, r.b0), MakePair(l.b1, r.b1), MakePair(l.b2, r.b2), MakePair(l.a1, r.a1), MakePair(l.a2, r.a2)};
}

// One section's coefficients and histories, a lane per channel.
struct SectionLanes {
  PairCoefficients c;
  DoublePair x1, x2, y1, y2;

  void Load(const FilterSection& l, const FilterSection& r) {
    c = Paired(l, r);
    x1 = MakePair(l.x1, r.x1);
    x2 = MakePair(l.x2, r.x2);
    y1 = MakePair(l.y1, r.y1);
    y2 = MakePair(l.y2, r.y2);
  }

  void Store(FilterSection& l, FilterSection& r) const {
    l.x1 = Lane0(x1);
    l.x2 = Lane0(x2);
    l.y1 = Lane0(y1);
    l.y2 = Lane0(y2);
    r.x1 = Lane1(x1);
    r.x2 = Lane1(x2);
    r.y1 = Lane1(y1);
    r.y2 = Lane1(y2);
  }

  // FilterSection::Step on both lanes: the input widened from its float, the
  // output narrowed to one.
  [[gnu::always_inline]] DoublePair Step(DoublePair x) {
    const DoublePair y = SectionOutput(c, x, x1, x2, y1, y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return RoundToFloat(y);
  }
};

// The cascade's gain only where a sample has signal, chosen by mask, on the
// four floats of two frames (left and right of each).
inline Float4 GainWhereSignal(Float4 v, DoublePair gain) {
  const Double4 wide = Widen(v);
  const Float4 scaled = Narrow(Double4{wide.low * gain, wide.high * gain});
  const __m128 magnitude = Abs(v).v;
  const __m128 signal = _mm_cmpgt_ps(magnitude, _mm_set1_ps(kSignalThresholdBelow));
  return {_mm_or_ps(_mm_and_ps(signal, scaled.v), _mm_andnot_ps(signal, v.v))};
}

// One frame of each channel, each cascade through its own Process: the
// frame on which a stale design redesigns.
inline void RunAlone(FilterStage& f, const float* const z[2], float* const out[2], std::int32_t i) {
  for (int c = 0; c < 2; ++c) {
    float l = static_cast<float>(BiquadStep(&z[c][i], &z[c][i] + 1, f.lowpassStates[c], *f.lowpass) * f.lowpassGain);
    f.highpass[c].ProcessOne(l);
    out[c][i] = l;
  }
}

template <int Sections>
void Run(FilterStage& f, const float* const z[2], float* const out[2], std::int32_t first, std::int32_t count) {
  const PairCoefficients lowpass = Paired(*f.lowpass);
  const DoublePair lowpassGain = SplatPair(f.lowpassGain);
  DoublePair s1 = MakePair(f.lowpassStates[0].s1, f.lowpassStates[1].s1);
  DoublePair s2 = MakePair(f.lowpassStates[0].s2, f.lowpassStates[1].s2);
  SectionLanes sections[Sections > 0 ? Sections : 1];
#pragma GCC unroll 4
  for (int s = 0; s < Sections; ++s) sections[s].Load(f.highpass[0].sections[s], f.highpass[1].sections[s]);
  const DoublePair gain = MakePair(f.highpass[0].gain, f.highpass[1].gain);

  // One frame: the lowpass and the sections, the floats as doubles.
  const auto filter = [&](DoublePair x) {
    DoublePair v = RoundToFloat(BiquadCore(x, s1, s2, lowpass) * lowpassGain);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) v = sections[s].Step(v);
    return v;
  };
  // Two frames' floats, left and right of each, with the cascade's gain.
  const auto withGain = [&](DoublePair one, DoublePair two) {
    const Float4 v = Narrow(Double4{one, two});
    return Sections == 0 ? v : GainWhereSignal(v, gain);
  };

  const std::int32_t end = first + count;
  std::int32_t i = first;
  for (; i + 2 <= end; i += 2) {
    const __m128 left = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&z[0][i]));
    const __m128 right = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&z[1][i]));
    const __m128 frames = _mm_unpacklo_ps(left, right);  // left, right of frame i, then of i + 1
    const Double4 wide = Widen(Float4{frames});
    const DoublePair one = filter(wide.low);
    const DoublePair two = filter(wide.high);
    const Float4 v = withGain(one, two);
    const __m128 byChannel = _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storel_pi(reinterpret_cast<__m64*>(&out[0][i]), byChannel);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&out[1][i]), byChannel);
  }
  if (i < end) {
    const Float4 v = withGain(filter(MakePair(z[0][i], z[1][i])), SplatPair(0.0));
    _mm_store_ss(&out[0][i], v.v);
    _mm_store_ss(&out[1][i], _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 1, 1, 1)));
  }

  f.lowpassStates[0] = {Lane0(s1), Lane0(s2)};
  f.lowpassStates[1] = {Lane1(s1), Lane1(s2)};
#pragma GCC unroll 4
  for (int s = 0; s < Sections; ++s) sections[s].Store(f.highpass[0].sections[s], f.highpass[1].sections[s]);
}

}  // namespace filter_stage_detail

inline void FilterStage::Run(const float* const z[2], float* const out[2], std::int32_t first, std::int32_t count) {
  if (count > 0 && (highpass[0].designValid == 0 || highpass[1].designValid == 0)) {
    filter_stage_detail::RunAlone(*this, z, out, first);
    ++first;
    --count;
  }
  switch (highpass[0].sectionCount) {
    case 0: filter_stage_detail::Run<0>(*this, z, out, first, count); break;
    case 1: filter_stage_detail::Run<1>(*this, z, out, first, count); break;
    case 2: filter_stage_detail::Run<2>(*this, z, out, first, count); break;
    case 3: filter_stage_detail::Run<3>(*this, z, out, first, count); break;
    default: filter_stage_detail::Run<4>(*this, z, out, first, count); break;
  }
}

}  // namespace sondrel
