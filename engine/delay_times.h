// The two channels' delay times, once per frame, and the oscillator that
// modulates them.
#pragma once

#include <cstdint>

#include "elementary/elementary.h"
#include "elementary/truncate.h"
#include "engine/lanes.h"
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

// The phase step: ModRate(s)/R·0.5·2^32, truncated toward zero. One period
// of LfoShape is half a turn of the phase, hence the 0.5. Depends on
// ModSpeed and the sample rate only.
std::int32_t LfoIncrement(float modSpeed, double sampleRate);

// One frame of the oscillator: held at phase 0 while disabled, otherwise
// advanced by the increment.
[[gnu::always_inline]] inline void StepLfo(Lfo& lfo, bool disabled, std::int32_t increment) {
  if (disabled) {
    lfo.phase = 0;
    lfo.increment = 0;
  } else {
    lfo.increment = increment;
    lfo.phase += static_cast<std::uint32_t>(increment);
  }
}

// The right phase runs ahead of the left by ModStereo periods:
// phaseR = phase - offset, offset = ModStereo·(-2^31) truncated.
inline constexpr double kRightOffsetScale = -2147483648.0;  // ModStereo 1.0 is a whole period, -2^31
std::int32_t RightPhaseOffset(float modStereo);

// p/q of the DelayRatio entry, the index clamped by the table.
double DelayRatioValue(const RatioTable& ratios, std::int32_t index);

// What a frame's two delay times are made of besides the oscillator's phase:
// working values, smoothed values and the sample rate, each as the time
// formula takes it.
struct DelayTimeInputs {
  double rate = 44100.0;         // R
  double ratio = 1.0;            // p/q of DelayRatio, for the right channel alone
  double depth = 0.0;            // ModDepth³
  std::int32_t rightOffset = 0;  // RightPhaseOffset(ModStereo)
  double delay = 0.0;            // x, the smoothed Delay
  double curve = 0.0;            // DelayCurve(x), the unmodulated time in seconds
  bool waveformB = false;
};

// Both channels' times in samples before the latency, left in lane 0, at the
// phase that the frame's oscillator step gave. The modulation is
// (LfoShape + 1)·0.5·depth, kept as a float; waveform A scales the time by
// 1 - m, waveform B the position on the curve. The left time is taken with a
// ratio of 1 beside the right one's p/q: (1 - m)·c·1·R, a product with 1
// being exact, is the left formula's (1 - m)·c·R, and c·(1 - m)·(p/q)·R is
// the right one's product in another order, which commutes. With a depth of
// exactly 0 both modulations are that 0 (LfoShape is finite), and the
// cosines are not evaluated.
[[gnu::always_inline]] inline DoublePair DelayTimesAt(const DelayTimeInputs& in, std::uint32_t phase) {
  DoublePair m = RoundToFloat(SplatPair(in.depth));
  if (in.depth != 0.0) {
    const std::uint32_t phaseRight = phase - static_cast<std::uint32_t>(in.rightOffset);
    const DoublePair shape = LfoShapeOfCosine(CosInFirstTurn(MakePair(LfoAngle(phase), LfoAngle(phaseRight))));
    m = RoundToFloat((shape + 1.0) * SplatPair(0.5) * SplatPair(in.depth));
  }
  const DoublePair ratio = MakePair(1.0, in.ratio);
  const DoublePair rate = SplatPair(in.rate);
  if (in.waveformB) {
    const DoublePair position = (1.0 - m) * SplatPair(in.delay);
    return DelayCurve(position) * ratio * rate;
  }
  return (1.0 - m) * SplatPair(in.curve) * ratio * rate;
}

// The latency subtracted, then each time clamped at 0: max(0, t) gives t for
// -0 and for NaN, as t < 0 ? 0 : t does.
[[gnu::always_inline]] inline DoublePair LessLatency(DoublePair times, std::int32_t latency) {
  return Max(SplatPair(0.0), times - SplatPair(static_cast<double>(latency)));
}

}  // namespace sondrel
