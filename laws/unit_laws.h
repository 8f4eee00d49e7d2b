// Values in the units of the machine's value texts, and the one rule that
// turns such a value into a raw value. Each unit of a parameter pairs the law
// that its value text reads (laws.h) with that law's inverse: the inverse
// gives the raw value as a real number, and the whole raw value nearest to it
// wins. Every tool that takes units (the renderer's --set, the LV2 plug-in's
// ports) takes them from the parameter rows (parameter_rows.h), which hold
// each parameter's units, so that a value in a unit comes to the raw value
// whose text reads it. A working value is the raw value over the range's top,
// as the machine's parameter update computes it for the parameters that have
// units.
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

// Note values against a tempo, for the tempo sync of the LV2 plug-in and the
// renderer's note values alike. A host's tempo lies between these; before it
// tells one, and in the renderer unless --bpm gives one, it is the default.
inline constexpr double kDefaultBeatsPerMinute = 120.0;
inline constexpr double kSlowestBeatsPerMinute = 1.0;
inline constexpr double kFastestBeatsPerMinute = 999.0;
inline constexpr double kQuarterNoteBeats = 4.0;  // the beat unit: a whole note is four beats of a quarter note

// The seconds of a note of wholeNotes whole notes, a whole note lasting
// beatUnit beats.
inline double NoteSeconds(double wholeNotes, double beatUnit, double beatsPerMinute) {
  return wholeNotes * beatUnit * unit_scale::kSecondsPerMinute / beatsPerMinute;
}

// One unit of one parameter: its reading of a working value t (the value
// text's law, in this unit) and the inverse, a number in this unit back to t.
// The readings take the machine's own mathematics functions, the inverses the
// standard library's.
struct UnitLaw {
  std::string_view unit;   // lower case, no blanks: how it is matched
  std::string_view shown;  // how it is written
  double (*reading)(float t);
  double (*inverse)(double value);
};

// The working value of a raw value: raw over the range's top, in float, as
// the machine's parameter update and value texts take it (exact: the tops are
// powers of two).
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
