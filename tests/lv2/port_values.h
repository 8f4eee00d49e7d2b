// Port values for raw values, as a musician's host would set them: a unit
// port at its law's reading of the raw value, or of a point a fraction of a
// step beside it (which the plug-in must still take for that raw value); a
// switch or an enumeration at the raw value, or a little beside it.
#pragma once

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "machine/parameter_table.h"

namespace sondrel_lv2_test {

// offset: in steps of the raw value, |offset| < 0.5; held within the range.
inline float PortValueOf(const sondrel::ParameterRow& row, std::int32_t raw, double offset = 0.0) {
  const sondrel::ParameterDescriptor& d = row.descriptor;
  const double at = std::clamp(raw + offset, static_cast<double>(d.minimum), static_cast<double>(d.maximum));
  if (sondrel::lv2::PortKindOf(row) != sondrel::lv2::PortKind::Units) return static_cast<float>(at);
  const sondrel::UnitLaw& law = *sondrel::MainUnit(row);
  return static_cast<float>(sondrel::lv2::FlooredReading(law.reading(static_cast<float>(at / d.maximum))));
}

// Half the step between the Delay's raw values near this time, ln(95000)/32768
// of it: the nearest raw value's time lies within it.
inline double DelayHalfStepSeconds(double seconds) {
  const sondrel::ParameterDescriptor& d = sondrel::kParameterDescriptors[sondrel::Index(sondrel::ParamIndex::Delay)];
  return seconds * std::log(sondrel::kDelayCurveSpan) / (2.0 * d.maximum);
}

// A value for every port, each control input at its default as a host first
// sets them: the parameters' defaults, the tempo sync off, the host's tempo
// at the default, the plug-in enabled.
inline std::vector<float> DefaultPortValues() {
  using namespace sondrel::lv2;
  std::vector<float> values(kPortCount, 0.0f);
  for (int i = 0; i < sondrel::kParameterCount; ++i) {
    values[PortOf(sondrel::kParameterRows[i].parameter)] =
        PortValueOf(sondrel::kParameterRows[i], sondrel::kParameterDescriptors[i].defaultValue);
  }
  values[kTempoPort] = static_cast<float>(sondrel::kDefaultBeatsPerMinute);
  values[kEnabledPort] = 1.0f;
  return values;
}

// Every port of an instance connected: the audio to the buffers, the control
// input to `sequence` (null leaves it unconnected), every other port to its
// place in `values`.
inline void ConnectPorts(const LV2_Descriptor& d, LV2_Handle h, std::vector<float>& values, float* const in[2],
                         float* const out[2], void* sequence) {
  using namespace sondrel::lv2;
  for (std::uint32_t p = 0; p < kPortCount; ++p) {
    void* data = &values[p];
    if (p == kInLeft || p == kInRight) data = in[p - kInLeft];
    if (p == kOutLeft || p == kOutRight) data = out[p - kOutLeft];
    if (p == kControlPort) data = sequence;
    if (data != nullptr) d.connect_port(h, p, data);
  }
}

}  // namespace sondrel_lv2_test
