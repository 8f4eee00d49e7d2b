#include "tools/units.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "laws/laws.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
constexpr double kSecondsPerMinute = 60.0;
constexpr double kHertzPerKilohertz = 1000.0;
constexpr double kPercent = 100.0;
constexpr int kMostDecimals = 12;

// One unit of one parameter: its reading of a working value t (the value text's
// law, in this unit) and the inverse, a number in this unit back to t.
struct UnitLaw {
  std::string_view parameter;  // the machine's name
  std::string_view unit;       // lower case, no blanks: how it is matched
  std::string_view shown;      // how it is written
  double (*reading)(float t);
  double (*inverse)(double value);
};

// The Delay curve takes its x in double; a raw word over 32768 is exact in a
// float, so the float t loses nothing.
double DelayMs(float t) { return kMillisecondsPerSecond * DelayCurve(t); }

constexpr UnitLaw kUnitLaws[] = {
    // Mix: its text reads both weights in percent; a bare percentage is the wet one.
    {"Mix", "%", "% wet", [](float t) { return kPercent * CrossfadeWet(t); },
     [](double v) { return CrossfadeWetInverse(v / kPercent); }},
    {"Mix", "%wet", "% wet", [](float t) { return kPercent * CrossfadeWet(t); },
     [](double v) { return CrossfadeWetInverse(v / kPercent); }},
    {"Mix", "%dry", "% dry", [](float t) { return kPercent * CrossfadeDry(t); },
     [](double v) { return CrossfadeDryInverse(v / kPercent); }},
    {"In Level", "db", "dB", LevelDecibels, LevelForDecibels},
    {"In Pan", "%", "%", [](float t) { return PanSidePercent(t); }, PanForSidePercent},
    {"Dynamics", "%", "%", [](float t) { return PercentOfUnit(t); }, UnitOfPercent},
    {"Lowpass", "hz", "Hz", LowpassSweepHz, LowpassSweepInverse},
    {"Lowpass", "khz", "kHz", [](float t) { return LowpassSweepHz(t) / kHertzPerKilohertz; },
     [](double v) { return LowpassSweepInverse(v * kHertzPerKilohertz); }},
    {"Highpass", "hz", "Hz", HighpassSweepHz, HighpassSweepInverse},
    {"Highpass", "khz", "kHz", [](float t) { return HighpassSweepHz(t) / kHertzPerKilohertz; },
     [](double v) { return HighpassSweepInverse(v * kHertzPerKilohertz); }},
    {"ModSpeed", "hz", "Hz", ModRate, ModRateInverse},
    {"ModSpeed", "ms", "ms", [](float t) { return kMillisecondsPerSecond / ModRate(t); },
     [](double v) { return ModRateInverse(kMillisecondsPerSecond / v); }},
    {"ModSpeed", "s", "s", [](float t) { return 1.0 / ModRate(t); }, [](double v) { return ModRateInverse(1.0 / v); }},
    {"ModSpeed", "bpm", "bpm", [](float t) { return kSecondsPerMinute * ModRate(t); },
     [](double v) { return ModRateInverse(v / kSecondsPerMinute); }},
    {"ModDepth", "%", "%", [](float t) { return kPercent * ModDepthCube(t); },
     [](double v) { return ModDepthCubeInverse(v / kPercent); }},
    {"ModStereo", "\xC2\xB0", "\xC2\xB0", [](float t) { return StereoSpreadDegrees(t); }, StereoSpreadInverse},
    {"ModStereo", "deg", "deg", [](float t) { return StereoSpreadDegrees(t); }, StereoSpreadInverse},
    // Feedback's text reads the knob through the level law, not the engine's feedback law.
    {"Feedback", "db", "dB", LevelDecibels, LevelForDecibels},
    {"Delay", "ms", "ms", DelayMs, [](double v) { return DelayCurveInverse(v / kMillisecondsPerSecond); }},
    {"Delay", "s", "s", [](float t) { return DelayCurve(t); }, DelayCurveInverse},
    {"Delay", "bpm", "bpm", [](float t) { return kSecondsPerMinute / DelayCurve(t); },
     [](double v) { return DelayCurveInverse(kSecondsPerMinute / v); }},
    {"Delay", "hz", "Hz", [](float t) { return 1.0 / DelayCurve(t); },
     [](double v) { return DelayCurveInverse(1.0 / v); }},
};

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

const UnitLaw* Find(std::string_view parameter, std::string_view unit) {
  for (const UnitLaw& u : kUnitLaws) {
    if (Lowercase(u.parameter) == Lowercase(parameter) && u.unit == unit) return &u;
  }
  return nullptr;
}

float WorkingValue(const host::ParameterInfo& p, std::int32_t raw) {
  return static_cast<float>(raw) / static_cast<float>(p.maximum);
}

std::string Shown(std::string_view unit, std::string_view parameter) {
  for (const UnitLaw& u : kUnitLaws) {
    if (Lowercase(u.parameter) == Lowercase(parameter) && u.unit == unit) return std::string(u.shown);
  }
  return std::string(unit);
}

}  // namespace

std::optional<NumberWithUnit> SplitNumberAndUnit(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return std::nullopt;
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
  for (const UnitLaw& u : kUnitLaws) {
    if (Lowercase(u.parameter) != Lowercase(parameter)) continue;
    const std::string shown(u.shown);
    if (("," + units + ",").find(", " + shown + ",") != std::string::npos || units == shown ||
        units.starts_with(shown + ",")) {
      continue;
    }
    units += (units.empty() ? "" : ", ") + shown;
  }
  return units;
}

std::string UnitExampleOf(std::string_view parameter) {
  for (const auto& e : kExamples) {
    if (Lowercase(e[0]) == Lowercase(parameter)) return std::string(e[1]);
  }
  return "";
}

std::optional<double> ReadingOf(const host::ParameterInfo& parameter, std::string_view unit, std::int32_t raw) {
  const UnitLaw* law = Find(parameter.shortLabel, unit);
  if (law == nullptr) return std::nullopt;
  return law->reading(WorkingValue(parameter, raw));
}

UnitResolution ResolveInUnits(const host::ParameterInfo& p, const NumberWithUnit& value) {
  const UnitLaw* law = Find(p.shortLabel, value.unit);
  if (law == nullptr) {
    const std::string units = UnitsOf(p.shortLabel);
    return {std::nullopt, "unknown unit '" + value.unit + "' (" +
                              (units.empty() ? p.shortLabel + " takes no units" : "use " + units) + ")"};
  }
  // The raw value as a real number; beyond either end by more than half a step, it lies outside.
  const double raw = law->inverse(value.number) * static_cast<double>(p.maximum);
  if (!(raw >= p.minimum - 0.5 && raw <= p.maximum + 0.5)) {
    const double low = law->reading(WorkingValue(p, p.minimum));
    const double high = law->reading(WorkingValue(p, p.maximum));
    char range[96];
    std::snprintf(range, sizeof range, "%.6g to %.6g", std::min(low, high), std::max(low, high));
    return {std::nullopt, "lies outside " + p.shortLabel + "'s range, " + range + " " + std::string(law->shown)};
  }
  const auto nearest = static_cast<std::int32_t>(std::lround(raw));
  return {std::clamp(nearest, p.minimum, p.maximum), ""};
}

std::optional<std::string> ExactTextInUnit(const host::ParameterInfo& p, std::string_view unit, std::int32_t raw) {
  const UnitLaw* law = Find(p.shortLabel, unit);
  if (law == nullptr) return std::nullopt;
  const double reading = law->reading(WorkingValue(p, raw));
  for (int decimals = 0; decimals <= kMostDecimals; ++decimals) {
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, reading);
    const std::optional<NumberWithUnit> back = SplitNumberAndUnit(std::string(number) + std::string(unit));
    if (!back) continue;
    const UnitResolution r = ResolveInUnits(p, *back);
    if (r.raw == raw) return std::string(number) + Shown(unit, p.shortLabel);
  }
  return std::nullopt;
}

std::string PresetUnitOf(std::string_view parameter) {
  for (const PresetUnit& u : kPresetUnits) {
    if (Lowercase(u.parameter) == Lowercase(parameter)) return std::string(u.unit);
  }
  return "";
}

}  // namespace sondrel::render
