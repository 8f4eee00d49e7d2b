// Working values. Once per tick the host writes GlobalValues; ReadParameters
// turns every value the host brought into its parameter's working value. The
// per-sample flow reads the working values, and four of them (In Level,
// ModDepth, ModStereo, Delay) through one-pole smoothers stepped every frame.
#pragma once

#include <bit>
#include <cstdint>

#include "params/parameter_table.h"

namespace sondrel {

// A 32-bit float for every parameter but ModWaveform and DelayRatio, which
// hold integers.
union WorkingValue {
  float value;
  std::int32_t integer;
};

// The float next to from in the direction of to (from and to finite and
// different): one unit in the last place, across zero from ±0 to the
// smallest subnormal.
inline float FloatStepToward(float from, float to) {
  if (from == 0.0f) return to > 0.0f ? std::bit_cast<float>(1u) : -std::bit_cast<float>(1u);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(from);
  // Away from zero the magnitude grows by one step, toward zero it shrinks.
  return std::bit_cast<float>((to > from) == (from > 0.0f) ? bits + 1u : bits - 1u);
}

struct ParameterBinding {
  const ParameterDescriptor* descriptor;
  const std::uint8_t* source;  // the parameter's place in GlobalValues
  WorkingValue working;
};

// smoothed[n] = smoothed[n-1] + (working - smoothed[n-1])·coefficient, in
// double, stored as a float: a time constant of 1/0.0003 frames.
//
// Near the target a step becomes smaller than half a float step and the
// stored value would stall short of it (about 1e-4 below, which the delay
// curve turns into a delay 0.11 % short). Where a step leaves the value as it
// was while it still differs from the target, it moves by one float step
// toward the target instead, never past it: the glide goes on at about the
// speed of its last steps and ends exactly on the target.
struct ParameterSmoother {
  static constexpr double kCoefficient = 0.0003;

  const ParameterBinding* binding;
  float smoothed;
  double coefficient;

  void Step() {
    const double s = smoothed;
    const float target = binding->working.value;
    const float next = static_cast<float>(s + (static_cast<double>(target) - s) * coefficient);
    smoothed = next == smoothed && smoothed != target ? FloatStepToward(smoothed, target) : next;
  }
};

enum SmootherIndex : int { SmoothInLevel = 0, SmoothModDepth = 1, SmoothModStereo = 2, SmoothDelay = 3 };

// What a tick asks of the filters, for the rest of that tick only.
struct RetuneRequests {
  bool lowpass = false;
  bool highpass = false;
};

struct ParameterSet {
  ParameterBinding bindings[kParameterCount];
  ParameterSmoother smoothers[4];
  GlobalValues values;
  // Counts the ticks that brought a value, so that what is worked out from
  // the working values can tell whether they may have changed; whoever sets
  // a working value by other means counts too.
  std::uint32_t generation = 0;

  void Construct();
  RetuneRequests ReadParameters();

  float Value(ParamIndex p) const { return bindings[Index(p)].working.value; }
  std::int32_t Integer(ParamIndex p) const { return bindings[Index(p)].working.integer; }
  bool On(ParamIndex p) const { return Value(p) != 0.0f; }
  float Smoothed(SmootherIndex s) const { return smoothers[s].smoothed; }
};

}  // namespace sondrel
