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

constexpr int kMostDecimals = 12;

// The unit a preset file writes, by parameter; the others take raw values or texts.
struct PresetUnit {
  std::string_view parameter;
  std::string_view unit;
};
constexpr PresetUnit kPresetUnits[] = {
    {"Mix", "%"},       {"In Level", "db"}, {"In Pan", "%"},   {"Dynamics", "%"},         {"Lowpass", "hz"},
    {"Highpass", "hz"}, {"ModSpeed", "hz"}, {"ModDepth", "%"}, {"ModStereo", "\xC2\xB0"}, {"Feedback", "db"},
    {"Delay", "ms"},
};

constexpr std::string_view kExamples[][2] = {
    {"Mix", "50%"},         {"In Level", "-6dB"},  {"In Pan", "-50%"},    {"Dynamics", "25%"},
    {"Lowpass", "2kHz"},    {"Highpass", "120Hz"}, {"ModSpeed", "0.5Hz"}, {"ModDepth", "10%"},
    {"ModStereo", "90deg"}, {"Feedback", "-3dB"},  {"Delay", "120bpm"},
};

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

std::string UnitsOf(std::string_view parameter) {
  std::string units;
  std::vector<std::string_view> seen;  // Mix's "%" and "%wet" both show as "% wet"
  for (const UnitLaw& u : kUnitLaws) {
    if (!SameNameIgnoringCase(u.parameter, parameter)) continue;
    if (std::find(seen.begin(), seen.end(), u.shown) != seen.end()) continue;
    seen.push_back(u.shown);
    units += (units.empty() ? "" : ", ") + std::string(u.shown);
  }
  return units;
}

std::string UnitExampleOf(std::string_view parameter) {
  for (const auto& e : kExamples) {
    if (SameNameIgnoringCase(e[0], parameter)) return std::string(e[1]);
  }
  return "";
}

UnitResolution ResolveInUnits(const host::ParameterInfo& p, const NumberWithUnit& value) {
  const UnitLaw* law = FindUnitLaw(p.shortLabel, value.unit);
  if (law == nullptr) {
    const std::string units = UnitsOf(p.shortLabel);
    return {std::nullopt, "unknown unit '" + value.unit + "' (" +
                              (units.empty() ? p.shortLabel + " takes no units" : "use " + units) + ")"};
  }
  const double raw = RealRawOf(*law, value.number, p.maximum);
  if (!NearestRawLiesInRange(raw, p.minimum, p.maximum)) {
    const ReadingSpan span = ReadingRange(*law, p.minimum, p.maximum);
    char range[96];
    std::snprintf(range, sizeof range, "%.6g to %.6g", span.low, span.high);
    return {std::nullopt, "lies outside " + p.shortLabel + "'s range, " + range + " " + std::string(law->shown)};
  }
  return {NearestRaw(raw, p.minimum, p.maximum), ""};
}

std::optional<std::string> ExactTextInUnit(const host::ParameterInfo& p, std::string_view unit, std::int32_t raw) {
  const UnitLaw* law = FindUnitLaw(p.shortLabel, unit);
  if (law == nullptr) return std::nullopt;
  const double reading = ReadingOfRaw(*law, raw, p.maximum);
  for (int decimals = 0; decimals <= kMostDecimals; ++decimals) {
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, reading);
    const std::optional<NumberWithUnit> back = SplitNumberAndUnit(std::string(number) + std::string(unit));
    if (!back) continue;
    const UnitResolution r = ResolveInUnits(p, *back);
    if (r.raw == raw) return std::string(number) + std::string(law->shown);
  }
  return std::nullopt;
}

std::string PresetUnitOf(std::string_view parameter) {
  for (const PresetUnit& u : kPresetUnits) {
    if (SameNameIgnoringCase(u.parameter, parameter)) return std::string(u.unit);
  }
  return "";
}

double FeedbackLoopDecibels(std::int32_t raw, std::int32_t top) {
  const float knob = WorkingOfRaw(raw, top);
  return 20.0 * std::log10(FeedbackGain(knob * knob));
}

double DelaySeconds(std::int32_t raw) { return DelayCurve(WorkingOfRaw(raw, kDelayFullScale)); }

}  // namespace sondrel::render
