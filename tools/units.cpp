#include "tools/units.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "laws/unit_laws.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

// The last precision ExactTextInUnit tries before it gives up.
constexpr int kMostDecimals = 12;

}  // namespace

std::optional<NumberWithUnit> SplitNumberAndUnit(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data() || std::isnan(number)) return std::nullopt;
  std::string unit;
  for (const char* c = end; c != text.data() + text.size(); ++c) {
    if (!std::isspace(static_cast<unsigned char>(*c)))
      unit += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  if (unit.empty()) return std::nullopt;
  return NumberWithUnit{number, unit};
}

const ParameterRow* MachineRow(int index, const host::ParameterInfo& p) {
  if (index < 0 || index >= kParameterCount) return nullptr;
  const ParameterRow& row = kParameterRows[index];
  const ParameterDescriptor& d = row.descriptor;
  // The index alone proves nothing about the library that was loaded, so name, kind and both ends
  // of the range must agree as well.
  const bool same =
      p.shortLabel == d.shortLabel && p.kind == d.kind && p.minimum == d.minimum && p.maximum == d.maximum;
  return same ? &row : nullptr;
}

std::string UnitsOf(const ParameterRow* row) {
  if (row == nullptr) return "";
  std::string units;
  std::vector<std::string_view> seen;  // Mix's "%" and "%wet" both show as "% wet"
  for (const UnitLaw& u : row->units) {
    if (std::find(seen.begin(), seen.end(), u.shown) != seen.end()) continue;
    seen.push_back(u.shown);
    units += (units.empty() ? "" : ", ") + std::string(u.shown);
  }
  return units;
}

std::string UnitExampleOf(const ParameterRow* row) { return row == nullptr ? "" : std::string(row->example); }

namespace {

// The decimals of a reading in a unit, as the parameter's value text writes them.
int DecimalsOf(const ParameterRow* row, const UnitLaw& law) {
  if (row == nullptr) return 2;
  switch (row->text.form) {
    case TextForm::Number:
    case TextForm::DecibelsOrSilent: return &law == MainUnit(*row) ? row->text.decimals : 3;
    case TextForm::DryWet:
    case TextForm::SidePercent: return 0;
    case TextForm::TimingOfRate:
    case TextForm::TimingOfPeriod: return law.unit == "s" ? 3 : 2;
    default: return 2;
  }
}

// The number alone; below 1, with three significant digits at least, so that
// the bottom of a logarithmic range does not read 0.
std::string NumberText(const ParameterRow* row, const UnitLaw& law, double reading) {
  if (std::isinf(reading)) return reading < 0 ? "-inf" : "inf";
  int decimals = DecimalsOf(row, law);
  const double magnitude = std::fabs(reading);
  if (magnitude > 0.0 && magnitude < 1.0) {
    decimals = std::max(decimals, 2 - static_cast<int>(std::floor(std::log10(magnitude))));
  }
  return Fixed(reading, decimals);
}

}  // namespace

std::string ReadingText(const ParameterRow* row, const UnitLaw& law, double reading) {
  return NumberText(row, law, reading) + " " + std::string(law.shown);
}

std::string ReadingRangeText(const ParameterRow* row, const host::ParameterInfo& p, const UnitLaw& law) {
  const ReadingSpan span = ReadingRange(law, p.minimum, p.maximum);
  return NumberText(row, law, span.low) + " to " + ReadingText(row, law, span.high);
}

UnitResolution ResolveInUnits(const ParameterRow* row, const host::ParameterInfo& p, const NumberWithUnit& value) {
  const UnitLaw* law = row == nullptr ? nullptr : FindUnitLaw(*row, value.unit);
  if (law == nullptr) {
    const std::string units = UnitsOf(row);
    return {std::nullopt, "unknown unit '" + value.unit + "' (" +
                              (units.empty() ? p.shortLabel + " takes no units" : "use " + units) + ")"};
  }
  const double raw = RealRawOf(*law, value.number, p.maximum);
  if (!NearestRawLiesInRange(raw, p.minimum, p.maximum)) {
    return {std::nullopt, "lies outside " + p.shortLabel + "'s range, " + ReadingRangeText(row, p, *law)};
  }
  return {NearestRaw(raw, p.minimum, p.maximum), ""};
}

std::optional<std::string> ExactTextInUnit(const ParameterRow* row, const host::ParameterInfo& p, std::string_view unit,
                                           std::int32_t raw) {
  const UnitLaw* law = row == nullptr ? nullptr : FindUnitLaw(*row, unit);
  if (law == nullptr) return std::nullopt;
  const double reading = ReadingOfRaw(*law, raw, p.maximum);
  // Each pass prints the reading with one more decimal and resolves that text again. If "2"
  // resolves to another raw value but "2.5" to this one, "2.5" wins. The first match has the
  // fewest decimals.
  for (int decimals = 0; decimals <= kMostDecimals; ++decimals) {
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, reading);
    const std::optional<NumberWithUnit> back = SplitNumberAndUnit(std::string(number) + std::string(unit));
    if (!back) continue;
    const UnitResolution r = ResolveInUnits(row, p, *back);
    // A candidate rounded out of the range has no raw value, compares unequal and is passed over.
    if (r.raw == raw) return std::string(number) + std::string(law->shown);
  }
  return std::nullopt;
}

std::string PresetUnitOf(const ParameterRow* row) {
  const UnitLaw* main = row == nullptr ? nullptr : MainUnit(*row);
  return main == nullptr ? "" : std::string(main->unit);
}

// Scales by the fixed kDelayWordTop, whereas the conversions above take the maximum from the
// reported description.
double DelaySeconds(std::int32_t raw) { return DelayCurve(WorkingOfRaw(raw, kDelayWordTop)); }

}  // namespace sondrel::render
