// Working values: what the flow takes of each parameter. A tick turns each
// raw value it brings into its parameter's working value by the row's
// scaling (WorkingOf); the per-sample flow reads the working values, and
// four of them (In Level, ModDepth, ModStereo, Delay) through one-pole
// smoothers stepped every frame. Nothing here knows where a raw value came
// from: the host's value block, a plug-in port or a test.
#pragma once

#include <bit>
#include <cstdint>

#include "laws/parameter_rows.h"

namespace sondrel {

// A 32-bit float for every parameter but ModWaveform and DelayRatio, which
// hold integers.
union WorkingValue {
  float value;
  std::int32_t integer;
};

// The working value of a parameter's raw value, by its row's scaling. A raw
// value beyond the range can only come from a faulty host; taken as it is,
// it would drive the laws outside [0, 1] and the output to NaN, so it goes
// no further than the range's end. Every result is exact in a float.
WorkingValue WorkingOf(ParamIndex p, std::uint32_t raw);

// Every parameter's working value, 0 until a tick brings one (0.0f for the
// float parameters too).
struct WorkingValues {
  WorkingValue of[kParameterCount] = {};

  [[gnu::always_inline]] float Value(ParamIndex p) const { return of[Index(p)].value; }
  [[gnu::always_inline]] std::int32_t Integer(ParamIndex p) const { return of[Index(p)].integer; }
  [[gnu::always_inline]] bool On(ParamIndex p) const { return Value(p) != 0.0f; }
};

// The filter each parameter's new value retunes, taken from the rows when
// compiled (laws/parameter_rows.h).
inline constexpr PerParameter<Retune> kRetuneOf = EachParameter([](int i) { return kParameterRows[i].retune; });

// What a tick asks of the filters, for the rest of that tick only: a new
// value of a parameter whose row names a filter, even the value it had.
struct RetuneRequests {
  bool lowpass = false;
  bool highpass = false;

  void Add(ParamIndex p) {
    const Retune r = kRetuneOf.of[Index(p)];
    lowpass = lowpass || r == Retune::Lowpass;
    highpass = highpass || r == Retune::Highpass;
  }
};

// The float next to from in the direction of to (from and to finite and
// different): one unit in the last place, across zero from ±0 to the
// smallest subnormal.
[[gnu::always_inline]] inline float FloatStepToward(float from, float to) {
  if (from == 0.0f) return to > 0.0f ? std::bit_cast<float>(1u) : -std::bit_cast<float>(1u);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(from);
  // Away from zero the magnitude grows by one step, toward zero it shrinks.
  return std::bit_cast<float>((to > from) == (from > 0.0f) ? bits + 1u : bits - 1u);
}

// smoothed[n] = smoothed[n-1] + (target - smoothed[n-1])·coefficient, in
// double, stored as a float: a time constant of 1/0.0003 frames. The target
// is the parameter's working value.
//
// Near the target a step becomes smaller than half a float step and the
// stored value would stall short of it (about 1e-4 below, which the delay
// curve turns into a delay 0.11 % short). Where a step leaves the value as it
// was while it still differs from the target, it moves by one float step
// toward the target instead, never past it: the glide goes on at about the
// speed of its last steps and ends exactly on the target.
struct ParameterSmoother {
  static constexpr double kCoefficient = 0.0003;

  float smoothed = 0.0f;  // smoothed[n-1]; 0 until the first frame after the first tick

  [[gnu::always_inline]] void Step(float target) {
    const double s = smoothed;
    const float next = static_cast<float>(s + (static_cast<double>(target) - s) * kCoefficient);
    smoothed = next == smoothed && smoothed != target ? FloatStepToward(smoothed, target) : next;
  }
};

// The smoothed parameters, in the order their smoothers step: a smoother's
// index, and the parameter it follows.
enum SmootherIndex : int { SmoothInLevel, SmoothModDepth, SmoothModStereo, SmoothDelay, kSmootherCount };
inline constexpr ParamIndex kSmoothedParameter[kSmootherCount] = {ParamIndex::InLevel, ParamIndex::ModDepth,
                                                                  ParamIndex::ModStereo, ParamIndex::Delay};

}  // namespace sondrel
