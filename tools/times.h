// Times as --at takes them: seconds, with or without "s" ("2.5", "2.5s"),
// minutes and seconds ("1:02.5"), or, when a tempo is given (--bpm), bars
// and beats ("3.2": the second beat of the third bar, four beats a bar,
// bars and beats counted from 1), in which case seconds carry their "s" or
// their colon. Each is read into seconds from the start of the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondrel::render {

inline constexpr int kBeatsPerBar = 4;

struct TimeReading {
  double seconds = 0.0;
  std::string reading;  // for bars and beats, how they were read ("bar 3 beat 2 at 120.00 bpm"); else empty
};

// The time, or why it is none.
struct ParsedTime {
  std::optional<TimeReading> time;
  std::string error;
};

ParsedTime ParseTime(std::string_view text, std::optional<double> beatsPerMinute);

}  // namespace sondrel::render
