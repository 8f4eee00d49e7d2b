#include "engine/delay_times.h"

#include "laws/laws.h"

namespace sondrel {

namespace {

// Phase units in one turn of the 32-bit phase; one LfoShape period is half a
// turn, hence the 0.5 in the increment.
constexpr double kPhaseTurn = 4294967296.0;
constexpr double kRightOffsetScale = -2147483648.0;  // ModStereo 1.0 is a whole period, -2^31

}  // namespace

std::int32_t LfoIncrement(float modSpeed, double sampleRate) {
  return TruncateToInt32(ModRate(modSpeed) / sampleRate * 0.5 * kPhaseTurn);
}

std::int32_t RightPhaseOffset(float modStereo) { return TruncateToInt32(modStereo * kRightOffsetScale); }

double DelayRatioValue(const RatioTable& ratios, std::int32_t index) {
  const RatioEntry entry = ratios.Lookup(index);
  return static_cast<double>(entry.numerator) / static_cast<double>(entry.denominator);
}

// Everything here is evaluated in double. The only float roundings are the
// inputs themselves and the two modulation values, which are kept as floats;
// so 1 - mL is 1.0 - double(mL), exact for every mL the oscillator gives,
// and (1 - mL)·x is a double product, the argument DelayCurve takes as a
// double. Products run left to right as written: (1 - mL)·c·R is
// ((1 - mL)·c)·R.
DelayTimePair DelayTimes(Lfo& lfo, const RatioTable& ratios, const DelayTimeInputs& in) {
  const double rate = in.sampleRate;
  StepLfo(lfo, in.modDisable != 0.0f, in.modDisable != 0.0f ? 0 : LfoIncrement(in.modSpeed, rate));

  const double depth = ModDepthCube(in.modDepth);
  const float modLeft = Modulation(lfo.phase, depth);
  // Subtracting the negative offset puts the right phase ahead.
  const std::uint32_t phaseRight = lfo.phase - static_cast<std::uint32_t>(RightPhaseOffset(in.modStereo));
  const float modRight = Modulation(phaseRight, depth);
  const double ratio = DelayRatioValue(ratios, in.delayRatio);

  const double x = in.delay;
  double left;
  double right;
  if (in.modWaveform != 0) {
    left = DelayCurve(WaveformBPosition(modLeft, x)) * rate;
    right = DelayCurve(WaveformBPosition(modRight, x)) * ratio * rate;
  } else {
    const double curve = DelayCurve(x);
    left = WaveformATimeLeft(modLeft, curve, rate);
    right = WaveformATimeRight(modRight, curve, ratio, rate);
  }
  return {LessLatency(left, in.latency), LessLatency(right, in.latency)};
}

}  // namespace sondrel
