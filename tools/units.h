// Parameter values in the units of the machine's own texts: "-3dB" for
// Feedback, "2kHz" for Lowpass, "50%" for Mix, "90°" for ModStereo, "120bpm"
// for Delay. The units and their laws are those of the parameter rows
// (laws/parameter_rows.h), and the rule that finds the nearest raw value that
// of laws/unit_laws.h, which the LV2 plug-in's ports read too; this part
// reads and writes them as text. A parameter of the description is mapped to
// its row by its index, and its range comes from the description the library
// reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "laws/parameter_rows.h"

namespace sondrel::render {

// "NUMBER UNIT" split: the number, and the unit in lower case without blanks
// ("% wet", "kHz" -> "%wet", "khz"). No number, or no unit: nothing.
struct NumberWithUnit {
  double number;
  std::string unit;
};
std::optional<NumberWithUnit> SplitNumberAndUnit(std::string_view text);

// The machine's row of the description's parameter at this index: the row
// of that index when the parameter there is the row's (the same name, kind
// and range), so that another library's table never takes this machine's
// units; null for any other, which then takes raw values and texts alone.
const ParameterRow* MachineRow(int index, const host::ParameterInfo& parameter);

// The units a parameter takes, as a person writes them ("dB", "ms, s, bpm, Hz");
// empty when it takes none (or has no row).
std::string UnitsOf(const ParameterRow* row);

// An example of a value in the parameter's units, for messages ("-6dB").
std::string UnitExampleOf(const ParameterRow* row);

struct UnitResolution {
  std::optional<std::int32_t> raw;  // the nearest raw value, when the value lies within the range
  std::string error;                // else why not: an unknown unit, a value beyond the range
};

// A reading in a unit of the parameter as its value texts write it, with
// their decimals ("476.09 ms", "-2.40 dB", "-inf dB"), and the range of its
// readings ("-inf to 0.00 dB").
std::string ReadingText(const ParameterRow* row, const UnitLaw& law, double reading);
std::string ReadingRangeText(const ParameterRow* row, const host::ParameterInfo& parameter, const UnitLaw& law);

// The raw value nearest to a number in a unit of this parameter.
UnitResolution ResolveInUnits(const ParameterRow* row, const host::ParameterInfo& parameter,
                              const NumberWithUnit& value);

// The shortest text of the value in this unit (with the fewest decimals)
// that resolves to the same raw value; for preset files.
std::optional<std::string> ExactTextInUnit(const ParameterRow* row, const host::ParameterInfo& parameter,
                                           std::string_view unit, std::int32_t raw);

// The unit a preset file writes the parameter in, its main unit; empty for
// raw values.
std::string PresetUnitOf(const ParameterRow* row);

// Seconds of delay for a raw Delay value, as the machine computes them:
// DelayCurve of the raw value over the top of its range.
double DelaySeconds(std::int32_t raw);

}  // namespace sondrel::render
