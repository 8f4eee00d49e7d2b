// Port values for raw values, as a musician's host would set them: a unit
// port at its law's reading of the raw value, or of a point a fraction of a
// step beside it (which the plug-in must still take for that raw value); a
// switch or an enumeration at the raw value, or a little beside it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "params/parameter_table.h"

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

}  // namespace sondrel_lv2_test
