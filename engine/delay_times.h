// The two channels' delay times, once per frame, and the oscillator that
// modulates them.
#pragma once

#include <cstdint>

#include "laws/laws.h"
#include "params/ratio_table.h"

namespace sondrel {

// The modulation oscillator: a 32-bit phase that wraps modulo 2^32 and holds
// two periods of LfoShape, stepped once per frame by an increment recomputed
// every frame from ModSpeed and the sample rate. ModDisable holds it at phase
// 0 rather than silencing it.
//
// phase[n] = phase[n-1] + increment[n]  (mod 2^32)
struct Lfo {
  std::uint32_t phase = 0;     // phase[n-1]
  std::int32_t increment = 0;  // increment[n-1]
};

struct DelayTimeInputs {     // working values, as kept by the parameter update
  float modDisable;          // switch: on when not 0
  float modSpeed;            // value/128
  float modDepth;            // smoothed value/128
  float modStereo;           // smoothed value/128
  std::int32_t modWaveform;  // 0 = waveform A, otherwise B
  float delay;               // smoothed value/32768
  std::int32_t delayRatio;   // index into the ratio table, clamped by Lookup
  double sampleRate;
  std::int32_t latency;  // LatencyProbe::latency
};

struct DelayTimePair {
  double left, right;  // samples behind the newest, each at least 0
};

// Truncation toward zero of a double to a 32-bit integer, defined for every
// input: a value outside the 32-bit range, or not a number, gives -2^31, the
// "integer indefinite" that the x86 truncating conversions return, so that
// every build agrees with the 32-bit target. Out-of-range bytes reach it:
// ModSpeed above about 200 at 44,100 Hz, ModStereo above 128.
inline std::int32_t TruncateToInt32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  return INT32_MIN;
}

// Delay times in samples for both channels. The time is DelayCurve of the
// smoothed Delay times the sample rate, shortened by the oscillator scaled by
// the cube of ModDepth (waveform A scales the time, waveform B the position
// on the curve), on the right channel with the phase advanced by ModStereo
// periods and the time scaled by the DelayRatio entry p/q, then reduced by
// the loop latency and clamped at 0. Advances the Lfo by one frame. The
// pieces below are the same computation in steps, for a caller that keeps
// what does not change from frame to frame.
DelayTimePair DelayTimes(Lfo& lfo, const RatioTable& ratios, const DelayTimeInputs& in);

// The phase step: ModRate(s)/R·0.5·2^32, truncated toward zero. One period
// of LfoShape is half a turn of the phase, hence the 0.5. Depends on
// ModSpeed and the sample rate only.
std::int32_t LfoIncrement(float modSpeed, double sampleRate);

// One frame of the oscillator: held at phase 0 while disabled, otherwise
// advanced by the increment.
inline void StepLfo(Lfo& lfo, bool disabled, std::int32_t increment) {
  if (disabled) {
    lfo.phase = 0;
    lfo.increment = 0;
  } else {
    lfo.increment = increment;
    lfo.phase += static_cast<std::uint32_t>(increment);
  }
}

// (LfoShape(phase) + 1)·0.5·depth, kept as a float; it lies in [0, depth].
inline float Modulation(std::uint32_t phase, double depth) {
  return static_cast<float>((LfoShape(phase) + 1.0) * 0.5 * depth);
}

// The right phase runs ahead of the left by ModStereo periods:
// phaseR = phase - offset, offset = ModStereo·(-2^31) truncated.
std::int32_t RightPhaseOffset(float modStereo);

// p/q of the DelayRatio entry, the index clamped by the table.
double DelayRatioValue(const RatioTable& ratios, std::int32_t index);

// The unclamped times before the latency, by waveform: A scales the time by
// 1 - m, B the position on the curve. `curve` is DelayCurve(x) for A.
inline double WaveformATimeLeft(float modLeft, double curve, double rate) { return (1.0 - modLeft) * curve * rate; }
inline double WaveformATimeRight(float modRight, double curve, double ratio, double rate) {
  return curve * (1.0 - modRight) * ratio * rate;
}
// The arguments of DelayCurve for waveform B: (1 - m)·x.
inline double WaveformBPosition(float modulation, double x) { return (1.0 - modulation) * x; }

// The latency subtracted, then clamped at 0.
inline double LessLatency(double time, std::int32_t latency) {
  const double t = time - static_cast<double>(latency);
  return t < 0.0 ? 0.0 : t;
}

}  // namespace sondrel
