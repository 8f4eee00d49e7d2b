#include "params/parameters.h"

#include <algorithm>

namespace sondrel {

namespace {

constexpr ParamIndex kSmoothed[4] = {ParamIndex::InLevel, ParamIndex::ModDepth, ParamIndex::ModStereo,
                                     ParamIndex::Delay};

std::uint32_t RawValue(const ParameterBinding& b) {
  if (b.descriptor->kind == WordValue) return b.source[0] | (std::uint32_t{b.source[1]} << 8);
  return b.source[0];
}

}  // namespace

void ParameterSet::Construct() {
  for (int i = 0; i < kParameterCount; ++i) {
    bindings[i].descriptor = &kParameterDescriptors[i];
    bindings[i].source = values.bytes + kValueOffset[i];
    bindings[i].working.integer = 0;  // also 0.0f for the float parameters
  }
  for (int s = 0; s < 4; ++s) {
    const ParameterBinding& b = bindings[Index(kSmoothed[s])];
    smoothers[s] = {&b, b.working.value, ParameterSmoother::kCoefficient};
  }
}

// Every value is applied even when it equals the previous one. Every result
// is exact in a float.
RetuneRequests ParameterSet::ReadParameters() {
  RetuneRequests requests;
  for (int i = 0; i < kParameterCount; ++i) {
    ParameterBinding& b = bindings[i];
    const std::uint32_t raw = RawValue(b);
    if (raw == static_cast<std::uint32_t>(b.descriptor->absentValue)) continue;
    // A byte beyond the parameter's range can only come from a faulty host;
    // taken as it is, it drives the laws outside [0, 1] and the output to
    // NaN, so it goes no further than the range's end.
    const std::uint32_t v = std::min(raw, static_cast<std::uint32_t>(b.descriptor->maximum));
    const float value = static_cast<float>(v);
    if (b.descriptor->kind == Toggle) {  // a switch: its value as a float, on when not 0
      b.working.value = value;
      if (i == Index(ParamIndex::LowQ)) requests.lowpass = true;
      if (i == Index(ParamIndex::HighQ)) requests.highpass = true;
      continue;
    }
    switch (static_cast<ParamIndex>(i)) {
      case ParamIndex::Mix: b.working.value = value * 0.0078125f; break;
      case ParamIndex::Lowpass:
        b.working.value = value / 128.0f;
        requests.lowpass = true;
        break;
      case ParamIndex::Highpass:
        b.working.value = value / 128.0f;
        requests.highpass = true;
        break;
      case ParamIndex::ModWaveform:
      case ParamIndex::DelayRatio: b.working.integer = static_cast<std::int32_t>(v); break;
      case ParamIndex::Feedback: {
        const float x = value / 128.0f;
        b.working.value = x * x;
        break;
      }
      case ParamIndex::Delay: b.working.value = value * (1.0f / 32768.0f); break;
      case ParamIndex::InLevel:
      case ParamIndex::InPan:
      case ParamIndex::Dynamics:
      case ParamIndex::ModSpeed:
      case ParamIndex::ModDepth:
      case ParamIndex::ModStereo: b.working.value = value / 128.0f; break;
      default: break;  // the switches, taken above
    }
  }
  return requests;
}

}  // namespace sondrel
