#include "engine/delay_times.h"

#include "engine/laws.h"

namespace sondrel {

namespace {

// Phase units in one turn of the 32-bit phase; one LfoShape period is half a
// turn, hence the 0.5 in the increment.
constexpr double kPhaseTurn = 4294967296.0;
constexpr double kRightOffsetScale = -2147483648.0;    // ModStereo 1.0 is a whole period, -2^31

}  // namespace

// Everything here is evaluated in double. The only float roundings are the
// inputs themselves and the two modulation values, which are kept as floats;
// so 1 - mL is 1.0 - double(mL), exact for every mL the oscillator gives,
// and (1 - mL)·x is a double product, the argument DelayCurve takes as a
// double. Products run left to right as written: (1 - mL)·c·R is
// ((1 - mL)·c)·R.
DelayTimePair DelayTimes(Lfo& lfo, const RatioTable& ratios, const DelayTimeInputs& in) {
  const double rate = in.sampleRate;

  if (in.modDisable != 0.0f) {
    lfo.phase = 0;
    lfo.increment = 0;
  } else {
    lfo.increment = TruncateToInt32(ModRate(in.modSpeed) / rate * 0.5 * kPhaseTurn);
    lfo.phase += static_cast<std::uint32_t>(lfo.increment);
  }

  const double d = in.modDepth;
  const double depth = d * d * d;
  const float modLeft = static_cast<float>((LfoShape(lfo.phase) + 1.0) * 0.5 * depth);

  // Subtracting the negative offset puts the right phase ahead.
  const std::int32_t offset = TruncateToInt32(in.modStereo * kRightOffsetScale);
  const std::uint32_t phaseRight = lfo.phase - static_cast<std::uint32_t>(offset);
  const float modRight = static_cast<float>((LfoShape(phaseRight) + 1.0) * 0.5 * depth);

  const RatioEntry entry = ratios.Lookup(in.delayRatio);
  const double ratio = static_cast<double>(entry.numerator) / static_cast<double>(entry.denominator);

  const double x = in.delay;
  double left;
  double right;
  if (in.modWaveform != 0) {
    left = DelayCurve((1.0 - modLeft) * x) * rate;
    right = DelayCurve((1.0 - modRight) * x) * ratio * rate;
  } else {
    const double curve = DelayCurve(x);
    left = (1.0 - modLeft) * curve * rate;
    right = curve * (1.0 - modRight) * ratio * rate;
  }

  const double latency = in.latency;
  left = left - latency;
  right = right - latency;
  if (left < 0.0) left = 0.0;
  if (right < 0.0) right = 0.0;
  return {left, right};
}

}  // namespace sondrel
