// The feedback path's two filters for both channels at once: the lowpass
// stage, then the highpass cascade, a frame at a time with the left channel
// in lane 0 of each DoublePair and the right one in lane 1. Each lane goes
// through BiquadCore, SectionOutput and the cascade's gain exactly as one
// sample goes through BiquadStep and CascadeFilter::Run, with the same
// narrowings to float between them. Both channels share each filter's
// design and keep states of their own; their work is independent, so the
// pair costs little more than one channel. The states stay in pairs between
// pieces, and the designs' weights are put into both lanes once, when a
// design changes, so that a piece loads each as one pair.
#pragma once

#include <cfloat>
#include <cstdint>

#include "engine/lanes.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "filters/has_signal.h"

namespace sondrel {

// Both channels' filter states side by side, the left channel's first in
// each pair: the lowpass's two partial sums and each section's histories,
// in use or not.
struct FilterStates {
  struct Section {
    double x1[2], x2[2], y1[2], y2[2];  // x[n-1], x[n-2], y[n-1], y[n-2]
  };
  double s1[2], s2[2];  // the lowpass's transposed form
  Section sections[4];

  // One channel's states, as BiquadStep and the cascade take them.
  BiquadState Lowpass(int channel) const { return {s1[channel], s2[channel]}; }
  void SetLowpass(int channel, const BiquadState& state) {
    s1[channel] = state.s1;
    s2[channel] = state.s2;
  }
  CascadeState Highpass(int channel) const {
    CascadeState state;
    for (int s = 0; s < 4; ++s) {
      const Section& h = sections[s];
      state.sections[s] = {h.x1[channel], h.x2[channel], h.y1[channel], h.y2[channel]};
    }
    return state;
  }
  void SetHighpass(int channel, const CascadeState& state) {
    for (int s = 0; s < 4; ++s) {
      const SectionHistory& h = state.sections[s];
      sections[s].x1[channel] = h.x1;
      sections[s].x2[channel] = h.x2;
      sections[s].y1[channel] = h.y1;
      sections[s].y2[channel] = h.y2;
    }
  }
};

// The designs' weights in both lanes, as the paired filters take them, and
// what they were paired from: put into both lanes once when a design
// changes.
struct PairedDesigns {
  struct Weights {
    double b0[2], b1[2], b2[2], a1[2], a2[2];
  };
  Weights lowpass = {};
  double lowpassGain[2] = {1.0, 1.0};
  Weights sections[4] = {};
  double gain[2] = {};
  std::int32_t sectionCount = 0;
  std::uint32_t highpassDesigns = ~0u;  // the cascade's count of designs when it was paired

  [[gnu::always_inline]] void PairLowpass(const BiquadCoefficients& c, double gainOfStage) {
    lowpass = Paired(c);
    lowpassGain[0] = lowpassGain[1] = gainOfStage;
  }
  [[gnu::always_inline]] void PairHighpass(const CascadeFilter& f) {
    for (int s = 0; s < 4; ++s) sections[s] = Paired(f.sections[s]);
    gain[0] = gain[1] = f.gain;
    sectionCount = f.sectionCount;
    highpassDesigns = f.designs;
  }

 private:
  template <class C>
  [[gnu::always_inline]] static Weights Paired(const C& c) {
    return {{c.b0, c.b0}, {c.b1, c.b1}, {c.b2, c.b2}, {c.a1, c.a1}, {c.a2, c.a2}};
  }
};

namespace filter_stage_detail {

[[gnu::always_inline]] inline DoublePair Get(const double (&pair)[2]) { return {_mm_loadu_pd(pair)}; }
[[gnu::always_inline]] inline void Put(double (&pair)[2], DoublePair x) { _mm_storeu_pd(pair, x.v); }

// Five weights with a lane per channel, as BiquadCore and SectionOutput take them.
struct PairCoefficients {
  DoublePair b0, b1, b2, a1, a2;
};
[[gnu::always_inline]] inline PairCoefficients Get(const PairedDesigns::Weights& w) {
  return {Get(w.b0), Get(w.b1), Get(w.b2), Get(w.a1), Get(w.a2)};
}

}  // namespace filter_stage_detail

// Both filters' designs, which the two channels share, and both channels'
// states.
struct FilterStage {
  FilterStates* states;
  const BiquadCoefficients* lowpass;
  double lowpassGain;
  CascadeFilter* highpass;
  PairedDesigns* paired;  // both designs' weights in pairs; the lowpass's paired by whoever designs it

  // The cascade's design went stale at a tick: it redesigns and blends on
  // the next frame.
  [[gnu::always_inline]] bool Stale() const { return highpass->designValid == 0; }

  // run(filters, from, to) over the frames first to end - 1, each frame's
  // l = float(BiquadStep(z)·lowpassGain) through the cascade as its Run
  // takes it: a stale design's first frame alone, through FiltersAlone, and
  // the rest with the filters paired, the cascade's weights paired again
  // first when its design has changed.
  template <class Frames>
  void Over(std::int32_t first, std::int32_t end, Frames run);
};

// One frame of each channel through the filters on the stage's memory, the
// cascade through ProcessStale: the frame on which a stale design redesigns
// and blends.
struct FiltersAlone {
  FilterStage* f;

  // Frames z of count interleaved frames (here one) into l
  // (engine/filter_stage.cpp, in the SSE2 build alone).
  void Run(const float* z, float* l, std::int32_t count) const;
};

// Both channels' filters over a run of frames of valid designs with this
// many sections. The states are a small record that a run of frames copies
// into locals of its own, so that they can stay in registers; PutBack puts
// them back.
template <int Sections>
struct PairedFilters {
  static constexpr int kSections = Sections > 0 ? Sections : 1;

  // The histories of the lowpass's transposed form, then of each section.
  struct States {
    DoublePair s1, s2;
    DoublePair x1[kSections], x2[kSections], y1[kSections], y2[kSections];
  };

  FilterStates* home;      // where the states stay between runs
  const PairedDesigns* d;  // the weights, read where the stage keeps them
  States states;

  [[gnu::always_inline]] explicit PairedFilters(FilterStage& stage) : PairedFilters(*stage.states, *stage.paired) {}
  [[gnu::always_inline]] PairedFilters(FilterStates& h, const PairedDesigns& designs) : home(&h), d(&designs) {
    using filter_stage_detail::Get;
    states.s1 = Get(h.s1);
    states.s2 = Get(h.s2);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      states.x1[s] = Get(h.sections[s].x1);
      states.x2[s] = Get(h.sections[s].x2);
      states.y1[s] = Get(h.sections[s].y1);
      states.y2[s] = Get(h.sections[s].y2);
    }
  }

  // The lowpass and the sections on the floats as doubles, then the
  // cascade's gain only where a sample has signal, chosen by mask; each
  // section as CascadeFilter::Run takes it, the output narrowed to float.
  [[gnu::always_inline]] FloatPair Step(FloatPair z, States& h) const {
    using filter_stage_detail::Get;
    DoublePair v = RoundToFloat(BiquadCore(Widen(z), h.s1, h.s2, Get(d->lowpass)) * Get(d->lowpassGain));
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      const DoublePair y = SectionOutput(Get(d->sections[s]), v, h.x1[s], h.x2[s], h.y1[s], h.y2[s]);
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
      const __m128 scaled = Narrow(v * Get(d->gain)).v;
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
  // One test of all of them first: while sound passes, none is below the
  // smallest normal (nor zero), and each goes back as it is. The least
  // magnitude of all against the smallest normal: min gives its second
  // operand where the first is NaN, so a NaN passes over.
  [[gnu::always_inline]] void PutBack() const {
    using filter_stage_detail::Put;
    FilterStates& h = *home;
    const DoublePair smallest = SplatPair(DBL_MIN);
    DoublePair least = Min(Abs(states.s1), smallest);
    least = Min(Abs(states.s2), least);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      least = Min(Abs(states.x1[s]), least);
      least = Min(Abs(states.x2[s]), least);
      least = Min(Abs(states.y1[s]), least);
      least = Min(Abs(states.y2[s]), least);
    }
    const bool flush = _mm_movemask_pd(LessMask(least, smallest).v) != 0;
    const auto put = [flush](double(&pair)[2], DoublePair x) { Put(pair, flush ? FlushSubnormals(x) : x); };
    put(h.s1, states.s1);
    put(h.s2, states.s2);
#pragma GCC unroll 4
    for (int s = 0; s < Sections; ++s) {
      put(h.sections[s].x1, states.x1[s]);
      put(h.sections[s].x2, states.x2[s]);
      put(h.sections[s].y1, states.y1[s]);
      put(h.sections[s].y2, states.y2[s]);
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
  switch (f.paired->sectionCount) {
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
  if (paired->highpassDesigns != highpass->designs) paired->PairHighpass(*highpass);
  WithPairedFilters(*this, [&](auto& filters) { run(filters, first, end); });
}

}  // namespace sondrel
