/*
 * Turns written delay times into seconds, and seconds into raw Delay values and back.
 * ParseDelayTime settles the unit first, so the curve functions deal in seconds alone.
 * NearestDelayRaw uses the inverse curve only to find two candidates, then compares the times
 * DelaySeconds gives for them.
 */
#include "tools/delay_units.h"

#include <cctype>
#include <cmath>

#include "laws/laws.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr double kSecondsPerMinute = 60.0;
constexpr double kSecondsPerMillisecond = 0.001;

}  // namespace

double DelaySeconds(std::int32_t raw) { return sondrel::DelayCurve(static_cast<double>(raw) / kDelayFullScale); }

double DelayRawFor(double seconds) { return sondrel::DelayCurveInverse(seconds) * kDelayFullScale; }

DelayTime ParseDelayTime(std::string_view text) {
  text = Trim(text);
  // Letters are taken from the end only: "2.1 Hz" splits into "2.1 " and "Hz", while "1e3" ends in
  // a digit and so has no unit.
  std::size_t unitStart = text.size();
  while (unitStart > 0 && std::isalpha(static_cast<unsigned char>(text[unitStart - 1]))) --unitStart;
  if (unitStart == text.size()) return {};

  const std::string unit = Lowercase(text.substr(unitStart));
  const std::string_view number = text.substr(0, unitStart);
  double value = 0.0;
  if (!ParseNumber(number, value)) return {std::nullopt, "not a number before '" + unit + "'"};
  if (value <= 0.0) return {std::nullopt, "a delay time must be above 0"};
  if (unit == "ms") return {value * kSecondsPerMillisecond, ""};
  if (unit == "s") return {value, ""};
  if (unit == "bpm") return {kSecondsPerMinute / value, ""};
  if (unit == "hz") return {1.0 / value, ""};
  return {std::nullopt, "unknown unit '" + std::string(text.substr(unitStart)) + "' (use ms, s, bpm or Hz)"};
}

std::optional<std::int32_t> NearestDelayRaw(double seconds) {
  // The negated test turns NaN away too; a tiny bpm or Hz value can have divided to infinity.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return std::nullopt;
  const double raw = DelayRawFor(seconds);
  // Bounds raw before the cast below, which is undefined outside int32_t; 32768.3 passes and
  // becomes 32768.
  if (raw < -0.5 || raw > kDelayFullScale + 0.5) return std::nullopt;
  // The two raw values around the exact one; the nearer in seconds wins.
  std::int32_t below = static_cast<std::int32_t>(std::floor(raw));
  if (below < 0) below = 0;
  if (below > kDelayFullScale) below = kDelayFullScale;
  const std::int32_t above = below < kDelayFullScale ? below + 1 : below;
  // The curve is exponential, so rounding raw could pick the value farther off in seconds. A tie
  // goes to below.
  const double belowError = std::fabs(DelaySeconds(below) - seconds);
  const double aboveError = std::fabs(DelaySeconds(above) - seconds);
  return aboveError < belowError ? above : below;
}

}  // namespace sondrel::render
