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

  // A cascade's design went stale at a tick: it redesigns and blends on the
  // next frame, each channel on its own.
  bool Stale() const { return highpass[0].designValid == 0 || highpass[1].designValid == 0; }

  // For each frame i from first to first + count - 1 and channel c:
  // l = float(BiquadStep(z[c][i])·lowpassGain), then l through highpass[c]
  // as its ProcessOne takes it, into out[c][i]; as the flow runs it.
  void Run(const float* const z[2], float* const out[2], std::int32_t first, std::int32_t count);
};

// One frame of each channel, each cascade through its own ProcessOne on the
// stage's memory: the frame on which a stale design redesigns and blends.
struct FiltersAlone {
  FilterStage& f;

  FloatPair Step(FloatPair z) {
    float l[2] = {Left(z), Right(z)};
    for (int c = 0; c < 2; ++c) {
      l[c] = static_cast<float>(BiquadStep(&l[c], &l[c] + 1, f.lowpassStates[c], *f.lowpass) * f.lowpassGain);
      f.highpass[c].ProcessOne(l[c]);
    }
    return MakeFloatPair(l[0], l[1]);
  }
  void Store() const {}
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

}  // namespace filter_stage_detail

// Both channels' filters held in registers over a run of frames of valid
// designs with this many sections: the two cascades are always set alike,
// so they hold as many. Store puts the states back.
template <int Sections>
struct PairedFilters {
  FilterStage& f;
  filter_stage_detail::PairCoefficients lowpass;
  DoublePair lowpassGain;
  DoublePair s1, s2;
  filter_stage_detail::SectionLanes sections[Sections > 0 ? Sections : 1];
  DoublePair gain;

  explicit PairedFilters(FilterStage& stage)
      : f(stage),
        lowpass(filter_stage_detail::Paired(*stage.lowpass)),
        lowpassGain(SplatPair(stage.lowpassGain)),
        s1(MakePair(stage.lowpassStates[0].s1, stage.lowpassStates[1].s1)),
        s2(MakePair(stage.lowpassStates[0].s2, stage.lowpassStates[1].s2)),
        gain(MakePair(stage.highpass[0].gain, stage.highpass[1].gain)) {
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) sections[s].Load(f.highpass[0].sections[s], f.highpass[1].sections[s]);
  }

  // The lowpass and the sections on the floats as doubles, then the
  // cascade's gain only where a sample has signal, chosen by mask.
  [[gnu::always_inline]] FloatPair Step(FloatPair z) {
    DoublePair v = RoundToFloat(BiquadCore(Widen(z), s1, s2, lowpass) * lowpassGain);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) v = sections[s].Step(v);
    const FloatPair l = Narrow(v);
    if constexpr (Sections == 0) {
      return l;
    } else {
      const __m128 scaled = Narrow(v * gain).v;
      const __m128 signal = _mm_cmpgt_ps(Abs(l).v, _mm_set1_ps(kSignalThresholdBelow));
      return {_mm_or_ps(_mm_and_ps(signal, scaled), _mm_andnot_ps(signal, l.v))};
    }
  }

  void Store() const {
    f.lowpassStates[0] = {Lane0(s1), Lane0(s2)};
    f.lowpassStates[1] = {Lane1(s1), Lane1(s2)};
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) sections[s].Store(f.highpass[0].sections[s], f.highpass[1].sections[s]);
  }
};

// run(filters) with the paired filters of the cascades' section count.
template <class Run>
[[gnu::always_inline]] inline void WithPairedFilters(FilterStage& f, Run run) {
  const auto with = [&](auto filters) {
    run(filters);
    filters.Store();
  };
  switch (f.highpass[0].sectionCount) {
    case 0: with(PairedFilters<0>(f)); break;
    case 1: with(PairedFilters<1>(f)); break;
    case 2: with(PairedFilters<2>(f)); break;
    case 3: with(PairedFilters<3>(f)); break;
    default: with(PairedFilters<4>(f)); break;
  }
}

inline void FilterStage::Run(const float* const z[2], float* const out[2], std::int32_t first, std::int32_t count) {
  const auto frames = [&](auto& filters, std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i) StorePair(&out[0][i], &out[1][i], filters.Step(LoadPair(&z[0][i], &z[1][i])));
  };
  if (count > 0 && Stale()) {
    FiltersAlone alone{*this};
    frames(alone, first, first + 1);
    ++first;
    --count;
  }
  WithPairedFilters(*this, [&](auto& filters) { frames(filters, first, first + count); });
}

}  // namespace sondrel
