// How a control port's value becomes a parameter's raw value, the one rule
// that the plug-in's glue and its UI both take: the value held to the port's
// range in the row's main unit, through that unit's inverse, to the nearest
// raw value (laws/unit_laws.h). Switches and enumerations hold raw values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "laws/parameter_rows.h"
#include "laws/unit_laws.h"
#include "lv2/ports.h"

namespace sondrel::lv2 {

// How one parameter's port becomes a raw value: the unit's law, and the
// port's range in that unit, to which a value beyond it is held.
struct PortLaw {
  const UnitLaw* law;  // null for switches and enumerations, whose ports hold raw values
  double lowest, highest;
  std::int32_t minimum, maximum;
};

inline PortLaw LawOf(const ParameterRow& row) {
  const ParameterDescriptor& d = row.descriptor;
  PortLaw p{nullptr, static_cast<double>(d.minimum), static_cast<double>(d.maximum), d.minimum, d.maximum};
  if (PortKindOf(row) == PortKind::Units) {
    p.law = MainUnit(row);
    const ReadingSpan span = ReadingRange(*p.law, d.minimum, d.maximum);
    p.lowest = span.low;
    p.highest = span.high;
  }
  return p;
}

// The raw value nearest to a port's value, or `current` for a value that
// names none (NaN).
inline std::int32_t Resolve(const PortLaw& p, float value, std::int32_t current) {
  if (std::isnan(value)) return current;
  if (p.law == nullptr) return NearestRaw(value, p.minimum, p.maximum);
  const double real = RealRawOf(*p.law, std::clamp<double>(value, p.lowest, p.highest), p.maximum);
  return std::isnan(real) ? current : NearestRaw(real, p.minimum, p.maximum);
}

}  // namespace sondrel::lv2
