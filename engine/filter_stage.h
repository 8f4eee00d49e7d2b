// The feedback path's two filters for both channels at once: the lowpass
// stage, then the highpass cascade, a frame at a time with the left channel
// in lane 0 of each DoublePair and the right one in lane 1. Each lane goes
// through BiquadCore, SectionOutput and the cascade's gain exactly as one
// sample goes through BiquadStep and CascadeFilter::Run, with the same
// narrowings to float between them. Both channels share each filter's
// design and keep states of their own; their work is independent, so the
// pair costs little more than one channel.
#pragma once

#include <cstdint>

#include "engine/lanes.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "filters/has_signal.h"

namespace sondrel {

// Both filters' designs, which the two channels share, and each channel's
// states.
struct FilterStage {
  BiquadState* lowpassStates;  // [2]
  const BiquadCoefficients* lowpass;
  double lowpassGain;
  CascadeFilter* highpass;
  CascadeState* highpassStates;  // [2]

  // The cascade's design went stale at a tick: it redesigns and blends on
  // the next frame.
  bool Stale() const { return highpass->designValid == 0; }

  // run(filters, from, to) over the frames first to end - 1, each frame's
  // l = float(BiquadStep(z)·lowpassGain) through the cascade as its Run
  // takes it: a stale design's first frame alone, through FiltersAlone, and
  // the rest with the filters paired, whose states go back afterwards.
  template <class Frames>
  void Over(std::int32_t first, std::int32_t end, Frames run);
};

// One frame of each channel through the filters on the stage's memory, the
// cascade through ProcessStale: the frame on which a stale design redesigns
// and blends.
struct FiltersAlone {
  FilterStage* f;

  FloatPair Step(FloatPair z) const {
    float l[2] = {Left(z), Right(z)};
    for (int c = 0; c < 2; ++c) {
      l[c] = static_cast<float>(BiquadStep(&l[c], &l[c] + 1, f->lowpassStates[c], *f->lowpass) * f->lowpassGain);
    }
    f->highpass->ProcessStale(f->highpassStates, l, 2);
    return MakeFloatPair(l[0], l[1]);
  }

  // Frames z of count interleaved frames (here one) into l.
  void Run(const float* z, float* l, std::int32_t count) const {
    for (std::int32_t i = 0; i < count; ++i) Store(l + 2 * i, Step(Load<FloatPair>(z + 2 * i)));
  }
};

namespace filter_stage_detail {

// Five coefficients with a lane per channel, as BiquadCore and SectionOutput take them.
struct PairCoefficients {
  DoublePair b0, b1, b2, a1, a2;
};

// The one design's weights in both lanes.
template <class C>
PairCoefficients Paired(const C& c) {
  return {SplatPair(c.b0), SplatPair(c.b1), SplatPair(c.b2), SplatPair(c.a1), SplatPair(c.a2)};
}

}  // namespace filter_stage_detail

// Both channels' filters over a run of frames of valid designs with this
// many sections. The shared weights are put into both lanes once; the
// states are a small record that a run of frames copies into locals of its
// own, so that they can stay in registers. PutBack puts the states back.
template <int Sections>
struct PairedFilters {
  static constexpr int kSections = Sections > 0 ? Sections : 1;

  // The histories of the lowpass's transposed form, then of each section.
  struct States {
    DoublePair s1, s2;
    DoublePair x1[kSections], x2[kSections], y1[kSections], y2[kSections];
  };

  FilterStage* f;
  filter_stage_detail::PairCoefficients lowpass;
  DoublePair lowpassGain;
  filter_stage_detail::PairCoefficients sections[kSections];
  DoublePair gain;
  States states;

  explicit PairedFilters(FilterStage& stage)
      : f(&stage),
        lowpass(filter_stage_detail::Paired(*stage.lowpass)),
        lowpassGain(SplatPair(stage.lowpassGain)),
        gain(SplatPair(stage.highpass->gain)) {
    states.s1 = MakePair(stage.lowpassStates[0].s1, stage.lowpassStates[1].s1);
    states.s2 = MakePair(stage.lowpassStates[0].s2, stage.lowpassStates[1].s2);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      sections[s] = filter_stage_detail::Paired(stage.highpass->sections[s]);
      const SectionHistory& l = stage.highpassStates[0].sections[s];
      const SectionHistory& r = stage.highpassStates[1].sections[s];
      states.x1[s] = MakePair(l.x1, r.x1);
      states.x2[s] = MakePair(l.x2, r.x2);
      states.y1[s] = MakePair(l.y1, r.y1);
      states.y2[s] = MakePair(l.y2, r.y2);
    }
  }

  // The lowpass and the sections on the floats as doubles, then the
  // cascade's gain only where a sample has signal, chosen by mask; each
  // section as CascadeFilter::Run takes it, the output narrowed to float.
  [[gnu::always_inline]] FloatPair Step(FloatPair z, States& h) const {
    DoublePair v = RoundToFloat(BiquadCore(Widen(z), h.s1, h.s2, lowpass) * lowpassGain);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      const DoublePair y = SectionOutput(sections[s], v, h.x1[s], h.x2[s], h.y1[s], h.y2[s]);
      h.x2[s] = h.x1[s];
      h.x1[s] = v;
      h.y2[s] = h.y1[s];
      h.y1[s] = y;
      v = RoundToFloat(y);
    }
    const FloatPair l = Narrow(v);
    if constexpr (Sections == 0) {
      return l;
    } else {
      const __m128 scaled = Narrow(v * gain).v;
      const __m128 signal = _mm_cmpgt_ps(Abs(l).v, _mm_set1_ps(kSignalThresholdBelow));
      return {_mm_or_ps(_mm_and_ps(signal, scaled), _mm_andnot_ps(signal, l.v))};
    }
  }
  // Frames z of count interleaved frames into l, the states in locals of
  // their own meanwhile, so that they can stay in registers.
  [[gnu::always_inline]] void Run(const float* z, float* l, std::int32_t count) {
    States h = states;
    for (std::int32_t i = 0; i < count; ++i) Store(l + 2 * i, Step(Load<FloatPair>(z + 2 * i), h));
    states = h;
  }

  // The states back into the stage, each that has fallen below the
  // smallest normal double in magnitude, but is not zero, as 0: a filter's
  // state decaying on silence would otherwise settle among the subnormals,
  // whose arithmetic stalls many processors.
  void PutBack() const {
    const DoublePair s1 = FlushSubnormals(states.s1);
    const DoublePair s2 = FlushSubnormals(states.s2);
    f->lowpassStates[0] = {Lane0(s1), Lane0(s2)};
    f->lowpassStates[1] = {Lane1(s1), Lane1(s2)};
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      SectionHistory& l = f->highpassStates[0].sections[s];
      SectionHistory& r = f->highpassStates[1].sections[s];
      const DoublePair x1 = FlushSubnormals(states.x1[s]);
      const DoublePair x2 = FlushSubnormals(states.x2[s]);
      const DoublePair y1 = FlushSubnormals(states.y1[s]);
      const DoublePair y2 = FlushSubnormals(states.y2[s]);
      l.x1 = Lane0(x1);
      l.x2 = Lane0(x2);
      l.y1 = Lane0(y1);
      l.y2 = Lane0(y2);
      r.x1 = Lane1(x1);
      r.x2 = Lane1(x2);
      r.y1 = Lane1(y1);
      r.y2 = Lane1(y2);
    }
  }
};

// run(filters) with the paired filters of the cascades' section count, the
// states put back afterwards.
template <class Run>
[[gnu::always_inline]] inline void WithPairedFilters(FilterStage& f, Run run) {
  const auto with = [&]<int Sections>() {
    PairedFilters<Sections> filters(f);
    run(filters);
    filters.PutBack();
  };
  switch (f.highpass->sectionCount) {
    case 0: with.template operator()<0>(); break;
    case 1: with.template operator()<1>(); break;
    case 2: with.template operator()<2>(); break;
    case 3: with.template operator()<3>(); break;
    default: with.template operator()<4>(); break;
  }
}

template <class Frames>
[[gnu::always_inline]] inline void FilterStage::Over(std::int32_t first, std::int32_t end, Frames run) {
  if (first < end && Stale()) {
    FiltersAlone alone{this};
    run(alone, first, first + 1);
    ++first;
  }
  WithPairedFilters(*this, [&](auto& filters) { run(filters, first, end); });
}

}  // namespace sondrel
