// Delay times in units a person thinks in. The machine's Delay parameter is a
// raw 16-bit value v from 0 to 32768 that it turns into seconds through
// DelayCurve(v/32768) = 5/95000^(1 - v/32768): 52.6 µs at 0, 5 s at 32768.
// A time written as "476ms", "1.5s", "120bpm" (one beat) or "2.1Hz" (one
// period) is turned into seconds and then into the raw value whose curve time
// lies nearest, through the inverse of the curve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::render {

// The raw value at which DelayCurve reaches its end, x = 1.
inline constexpr std::int32_t kDelayFullScale = 32768;

// Seconds of delay for a raw Delay value, as the machine computes them.
double DelaySeconds(std::int32_t raw);

// The inverse of the curve, unrounded: the raw value (as a real number) whose
// curve time is this many seconds.
double DelayRawFor(double seconds);

struct DelayTime {
  std::optional<double> seconds;  // set when the text was a time with a unit
  std::string error;              // set when it looked like one but was not valid
};

// Reads "NUMBER UNIT" with UNIT one of ms, s, bpm, Hz (any case, blanks
// allowed between). A text with no letters is not a time (seconds and error
// both empty): the caller takes it as a raw value.
DelayTime ParseDelayTime(std::string_view text);

// The raw value whose curve time is nearest to these seconds, or nothing when
// the time lies outside what the curve reaches (by more than half a step).
std::optional<std::int32_t> NearestDelayRaw(double seconds);

}  // namespace sondrel::render
