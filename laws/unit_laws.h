// Values in the units of the machine's value texts, and the one rule that
// turns such a value into a raw value. Each unit of a parameter pairs the law
// that its value text reads (laws.h) with that law's inverse: the inverse
// gives the raw value as a real number, and the whole raw value nearest to it
// wins. Every tool that takes units (the renderer's --set, the LV2 plug-in's
// ports) reads this table, so that a value in a unit comes to the raw value
// whose text reads it. Parameters are known by the machine's short names; a
// working value is the raw value over the range's top, as the machine's
// parameter update computes it for the parameters that have units.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "laws/laws.h"

namespace sondrel {

namespace unit_scale {
inline constexpr double kMillisecondsPerSecond = 1000.0;
inline constexpr double kSecondsPerMinute = 60.0;
inline constexpr double kHertzPerKilohertz = 1000.0;
// The machine's samples: a file's or a plug-in host's -1..1 is ±32768 there.
inline constexpr double kHostFullScale = 32768.0;
}  // namespace unit_scale

// One unit of one parameter: its reading of a working value t (the value
// text's law, in this unit) and the inverse, a number in this unit back to t.
struct UnitLaw {
  std::string_view parameter;  // the machine's short name
  std::string_view unit;       // lower case, no blanks: how it is matched
  std::string_view shown;      // how it is written
  double (*reading)(float t);
  double (*inverse)(double value);
};

inline constexpr UnitLaw kUnitLaws[] = {
    // Mix: its text reads both weights in percent; a bare percentage is the wet one.
    {"Mix", "%", "% wet", [](float t) { return PercentOfUnit(CrossfadeWet(t)); },
     [](double v) { return CrossfadeWetInverse(UnitOfPercent(v)); }},
    {"Mix", "%wet", "% wet", [](float t) { return PercentOfUnit(CrossfadeWet(t)); },
     [](double v) { return CrossfadeWetInverse(UnitOfPercent(v)); }},
    {"Mix", "%dry", "% dry", [](float t) { return PercentOfUnit(CrossfadeDry(t)); },
     [](double v) { return CrossfadeDryInverse(UnitOfPercent(v)); }},
    {"In Level", "db", "dB", LevelDecibels, LevelForDecibels},
    {"In Pan", "%", "%", [](float t) { return PanSidePercent(t); }, PanForSidePercent},
    {"Dynamics", "%", "%", [](float t) { return PercentOfUnit(t); }, UnitOfPercent},
    {"Lowpass", "hz", "Hz", LowpassSweepHz, LowpassSweepInverse},
    {"Lowpass", "khz", "kHz", [](float t) { return LowpassSweepHz(t) / unit_scale::kHertzPerKilohertz; },
     [](double v) { return LowpassSweepInverse(v * unit_scale::kHertzPerKilohertz); }},
    {"Highpass", "hz", "Hz", HighpassSweepHz, HighpassSweepInverse},
    {"Highpass", "khz", "kHz", [](float t) { return HighpassSweepHz(t) / unit_scale::kHertzPerKilohertz; },
     [](double v) { return HighpassSweepInverse(v * unit_scale::kHertzPerKilohertz); }},
    {"ModSpeed", "hz", "Hz", ModRate, ModRateInverse},
    {"ModSpeed", "ms", "ms", [](float t) { return unit_scale::kMillisecondsPerSecond / ModRate(t); },
     [](double v) { return ModRateInverse(unit_scale::kMillisecondsPerSecond / v); }},
    {"ModSpeed", "s", "s", [](float t) { return 1.0 / ModRate(t); }, [](double v) { return ModRateInverse(1.0 / v); }},
    {"ModSpeed", "bpm", "bpm", [](float t) { return unit_scale::kSecondsPerMinute * ModRate(t); },
     [](double v) { return ModRateInverse(v / unit_scale::kSecondsPerMinute); }},
    {"ModDepth", "%", "%", [](float t) { return PercentOfUnit(ModDepthCube(t)); },
     [](double v) { return ModDepthCubeInverse(UnitOfPercent(v)); }},
    {"ModStereo", "\xC2\xB0", "\xC2\xB0", [](float t) { return StereoSpreadDegrees(t); }, StereoSpreadInverse},
    {"ModStereo", "deg", "deg", [](float t) { return StereoSpreadDegrees(t); }, StereoSpreadInverse},
    // Feedback's text reads the knob through the level law, not the engine's feedback law.
    {"Feedback", "db", "dB", LevelDecibels, LevelForDecibels},
    // The Delay curve takes its x in double; a raw word over 32768 is exact in
    // a float, so the float t loses nothing.
    {"Delay", "ms", "ms", [](float t) { return unit_scale::kMillisecondsPerSecond * DelayCurve(t); },
     [](double v) { return DelayCurveInverse(v / unit_scale::kMillisecondsPerSecond); }},
    {"Delay", "s", "s", [](float t) { return DelayCurve(t); }, DelayCurveInverse},
    {"Delay", "bpm", "bpm", [](float t) { return unit_scale::kSecondsPerMinute / DelayCurve(t); },
     [](double v) { return DelayCurveInverse(unit_scale::kSecondsPerMinute / v); }},
    {"Delay", "hz", "Hz", [](float t) { return 1.0 / DelayCurve(t); },
     [](double v) { return DelayCurveInverse(1.0 / v); }},
};

// Two names the same but for the case of their ASCII letters.
constexpr bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The law of this unit (matched as written in the table) of this parameter
// (named in any case); null when the parameter has no such unit.
constexpr const UnitLaw* FindUnitLaw(std::string_view parameter, std::string_view unit) {
  for (const UnitLaw& law : kUnitLaws) {
    if (law.unit == unit && SameNameIgnoringCase(law.parameter, parameter)) return &law;
  }
  return nullptr;
}

// The working value of a raw value: raw over the range's top, in float.
inline float WorkingOfRaw(std::int32_t raw, std::int32_t top) {
  return static_cast<float>(raw) / static_cast<float>(top);
}

// What the law reads for a raw value of a parameter whose range ends at top.
inline double ReadingOfRaw(const UnitLaw& law, std::int32_t raw, std::int32_t top) {
  return law.reading(WorkingOfRaw(raw, top));
}

// The lowest and the highest reading over a raw range: those of its two
// ends, whichever way the law runs (each law is monotonic).
struct ReadingSpan {
  double low, high;
};
inline ReadingSpan ReadingRange(const UnitLaw& law, std::int32_t minimum, std::int32_t maximum) {
  const double atMinimum = ReadingOfRaw(law, minimum, maximum);
  const double atMaximum = ReadingOfRaw(law, maximum, maximum);
  return {std::min(atMinimum, atMaximum), std::max(atMinimum, atMaximum)};
}

// The raw value, as a real number, at which the law reads this value; NaN
// where the law never reads it (a gain above 0 dB, a negative time).
inline double RealRawOf(const UnitLaw& law, double value, std::int32_t top) {
  return law.inverse(value) * static_cast<double>(top);
}

// A real raw value that a whole raw value of the range is nearest to: within
// the range, or beyond an end by half a step at most. False for NaN.
inline bool NearestRawLiesInRange(double raw, std::int32_t minimum, std::int32_t maximum) {
  return raw >= minimum - 0.5 && raw <= maximum + 0.5;
}

// The whole raw value nearest to a real one (halves away from zero), held to
// the range; raw must not be NaN.
inline std::int32_t NearestRaw(double raw, std::int32_t minimum, std::int32_t maximum) {
  const double held = std::clamp(raw, static_cast<double>(minimum), static_cast<double>(maximum));
  return static_cast<std::int32_t>(std::lround(held));
}

}  // namespace sondrel
