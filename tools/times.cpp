/*
 * Reads one time argument by trying its forms in a fixed order: a colon means minutes and seconds,
 * a trailing "s" or a missing tempo means seconds, and what remains is bar and beat. The first
 * form that matches decides; a malformed text gets that form's error and is not tried as another.
 * On success the error is empty.
 */
#include "tools/times.h"

#include "laws/unit_laws.h"
#include "tools/text.h"

namespace sondrel::render {

ParsedTime ParseTime(std::string_view text, std::optional<double> beatsPerMinute) {
  text = Trim(text);
  const std::string given(text);
  double seconds = 0.0;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    long long minutes = 0;
    // "1:02.5" gives 1 minute and 2.5 seconds, so 62.5. The seconds must stay below a full minute:
    // "1:75" is refused, not carried over.
    if (!ParseInteger(text.substr(0, colon), minutes) || minutes < 0 || !ParseNumber(text.substr(colon + 1), seconds) ||
        seconds < 0.0 || seconds >= unit_scale::kSecondsPerMinute) {
      return {std::nullopt, "not a time as m:ss.sss"};
    }
    return {TimeReading{static_cast<double>(minutes) * unit_scale::kSecondsPerMinute + seconds, ""}, ""};
  }
  const bool inSeconds = !text.empty() && (text.back() == 's' || text.back() == 'S');
  if (inSeconds || !beatsPerMinute) {
    if (!ParseNumber(inSeconds ? text.substr(0, text.size() - 1) : text, seconds) || seconds < 0.0) {
      return {std::nullopt,
              "not a time in seconds from 0 (or m:ss.sss" + std::string(beatsPerMinute ? ", or bar.beat" : "") + ")"};
    }
    return {TimeReading{seconds, ""}, ""};
  }
  // Bars and beats, with a tempo.
  const std::size_t dot = text.find('.');
  // The beat may be left out: "3" is the start of bar 3. "3." is refused, because the empty text
  // after the dot is no integer.
  long long bar = 0;
  long long beat = 1;
  if (!ParseInteger(text.substr(0, dot), bar) ||
      (dot != std::string_view::npos && !ParseInteger(text.substr(dot + 1), beat)) || bar < 1 || beat < 1 ||
      beat > kBeatsPerBar) {
    return {std::nullopt, "with --bpm a bare time is bar.beat (bars from 1, beats 1 to " +
                              std::to_string(kBeatsPerBar) + "): write seconds as " + given + "s or m:ss"};
  }
  // Both counts start at 1, so "3.2" is 2 * 4 + 1 = 9 beats after the start, 4.5 seconds at 120
  // bpm. The tempo is a divisor below and has to be positive.
  const double beats = static_cast<double>((bar - 1) * kBeatsPerBar + (beat - 1));
  return {TimeReading{beats * unit_scale::kSecondsPerMinute / *beatsPerMinute, "bar " + std::to_string(bar) + " beat " +
                                                                                   std::to_string(beat) + " at " +
                                                                                   Fixed(*beatsPerMinute, 2) + " bpm"},
          ""};
}

}  // namespace sondrel::render
