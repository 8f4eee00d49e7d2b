// Working values. Once per tick the host writes GlobalValues; ReadParameters
// turns every value the host brought into its parameter's working value. The
// per-sample flow reads the working values, and four of them (In Level,
// ModDepth, ModStereo, Delay) through one-pole smoothers stepped every frame.
#pragma once

#include <cstdint>

#include "params/parameter_table.h"

namespace sondrel {

// A 32-bit float for every parameter but ModWaveform and DelayRatio, which
// hold integers.
union WorkingValue {
  float value;
  std::int32_t integer;
};

struct ParameterBinding {
  const ParameterDescriptor* descriptor;
  const std::uint8_t* source;  // the parameter's place in GlobalValues
  WorkingValue working;
};

// smoothed[n] = smoothed[n-1] + (working - smoothed[n-1])·coefficient, in
// double, stored as a float: a time constant of 1/0.0003 frames.
struct ParameterSmoother {
  static constexpr double kCoefficient = 0.0003;

  const ParameterBinding* binding;
  float smoothed;
  double coefficient;

  void Step() {
    const double s = smoothed;
    smoothed = static_cast<float>(s + (static_cast<double>(binding->working.value) - s) * coefficient);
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

  void Construct();
  RetuneRequests ReadParameters();

  float Value(ParamIndex p) const { return bindings[Index(p)].working.value; }
  std::int32_t Integer(ParamIndex p) const { return bindings[Index(p)].working.integer; }
  bool On(ParamIndex p) const { return Value(p) != 0.0f; }
  float Smoothed(SmootherIndex s) const { return smoothers[s].smoothed; }
};

}  // namespace sondrel
