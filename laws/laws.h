// Gain laws and curves: the stateless functions that turn working values into
// gains, times, frequencies and oscillator shapes, each written once. The
// engine, the tick's filter retuning, the value texts and the renderer's units
// all evaluate these. Each is computed in double from the machine's own
// mathematics functions, in the order of operations written here; arguments
// that the flow holds as 32-bit floats arrive as floats. The inverses turn a
// quantity back into the working value that gives it, for the tools that take
// units; the machine never evaluates them, and they take the standard
// library's functions.
#pragma once

#include <cmath>
#include <cstdint>

#include "elementary/elementary.h"

namespace sondrel {

inline constexpr double kHalfPi = kPi / 2;

// sin(x·π/2)^1.5: the one weight of the crossfade's dry side, the level law
// and both sides of the pan law, x in [0, 1].
[[gnu::always_inline]] inline double SineWeight(double x) { return Pow(Sin(x * kHalfPi), 1.5); }
[[gnu::always_inline]] inline DoublePair SineWeight(DoublePair x) {
  return Pow(Sin(x * SplatPair(kHalfPi)), SplatPair(1.5));
}
// Over a wider lane type (elementary/quad.h), each lane with the bits of the above.
template <class L>
[[gnu::always_inline]] inline L SineWeightInLanes(L x) {
  return Pow(Sin(x * Splat<L>(kHalfPi)), Splat<L>(1.5));
}

// Dry weight sin((1 - t)·π/2)^1.5 and wet weight t/(2 - t): not
// power-complementary; both are near 0.44 at the default Mix of 78.
[[gnu::always_inline]] inline double CrossfadeDry(float t) { return SineWeight(1.0 - t); }
[[gnu::always_inline]] inline double CrossfadeWet(float t) {
  const double u = 1.0 - t;
  return t / (u + 1.0);
}
// Of two t at once, the floats widened, each lane with the bits of the above.
[[gnu::always_inline]] inline DoublePair CrossfadeDry(DoublePair t) { return SineWeight(SplatPair(1.0) - t); }
[[gnu::always_inline]] inline DoublePair CrossfadeWet(DoublePair t) {
  return t / ((SplatPair(1.0) - t) + SplatPair(1.0));
}

// a·sin((1 - t)·π/2)^1.5 + b·t/(2 - t), t in [0, 1].
[[gnu::always_inline]] inline double Crossfade(float a, float b, float t) {
  return a * CrossfadeDry(t) + b * CrossfadeWet(t);
}

// The t at which each weight reaches w in [0, 1]: the wet weight t/(2 - t)
// gives t = 2w/(1 + w); the dry weight sin((1 - t)·π/2)^1.5 gives
// t = 1 - asin(w^(2/3))·2/π.
[[gnu::always_inline]] inline double CrossfadeWetInverse(double w) { return 2.0 * w / (1.0 + w); }
[[gnu::always_inline]] inline double CrossfadeDryInverse(double w) {
  return 1.0 - std::asin(std::pow(w, 2.0 / 3.0)) / kHalfPi;
}

// sin(level·π/2)^1.5, which is Crossfade(1, 0, 1 - level).
[[gnu::always_inline]] inline double LevelGain(float level) { return Crossfade(1.0f, 0.0f, 1.0f - level); }

// The level law in decibels, and back: the level whose gain is this many dB
// (0 dB at level 1; -inf dB at level 0). A gain above 1 lies beyond the law.
[[gnu::always_inline]] inline double LevelDecibels(float level) { return 20.0 * Log10(LevelGain(level)); }
[[gnu::always_inline]] inline double LevelGainInverse(double gain) {
  return std::asin(std::pow(gain, 2.0 / 3.0)) / kHalfPi;
}
[[gnu::always_inline]] inline double LevelForDecibels(double decibels) {
  return LevelGainInverse(std::pow(10.0, decibels / 20.0));
}

// The feedback law, all of it. The tick squares the Feedback knob's position
// t (its raw value over 128) into the working value f, so that the loud
// echoes take the upper part of its travel; a sample s goes round the loop
// again as Crossfade(0, s, f) = 0·dry(f) + s·wet(f), a gain of f/(2 - f). The
// zero term is kept, not dropped: it is +0 or -0 by the sign of the dry
// weight, NaN with it, and adding it turns a -0 product into +0 as the whole
// crossfade does. The weights depend on f alone, so the engine takes them
// once per piece and takes each sample through Of, in double or in lanes of
// doubles.
struct FeedbackLaw {
  double zeroTerm;  // 0·dry(f)
  double wet;       // wet(f)

  static float WorkingOfKnob(float t) { return t * t; }
  static FeedbackLaw At(float f) { return {static_cast<double>(0.0f) * CrossfadeDry(f), CrossfadeWet(f)}; }
  template <class D>
  [[gnu::always_inline]] D Of(D s) const {
    return zeroTerm + s * wet;
  }
};

// f/(2 - f), which is Crossfade(0, 1, f): the feedback law's gain.
[[gnu::always_inline]] inline double FeedbackGain(float f) { return FeedbackLaw::At(f).Of(1.0); }

struct PanPair {
  float left, right;
};

// The pan position as percent of the way from the centre to a side: -100 at
// the left end (pan 0), 0 in the centre, +100 at the right end (pan 1).
[[gnu::always_inline]] inline double PanSidePercent(double pan) { return (pan - 0.5) * 200.0; }
[[gnu::always_inline]] inline double PanForSidePercent(double percent) { return 0.5 + percent / 200.0; }

// The two weights of PanGains: sin((1 - pan)·π/2)^1.5, the crossfade's dry
// weight, and sin(pan·π/2)^1.5.
[[gnu::always_inline]] inline double PanWeightLeft(float pan) { return CrossfadeDry(pan); }
[[gnu::always_inline]] inline double PanWeightRight(float pan) { return SineWeight(pan); }

// Each side only attenuates its own channel: left·sin((1 - pan)·π/2)^1.5,
// right·sin(pan·π/2)^1.5.
inline PanPair PanGains(float left, float right, float pan) {
  return {static_cast<float>(left * PanWeightLeft(pan)), static_cast<float>(right * PanWeightRight(pan))};
}

// Seconds: 5/95000^(1 - x), from 52.63 µs at x = 0 to 5 s at x = 1.
inline constexpr double kLongestDelaySeconds = 5.0;
inline constexpr double kDelayCurveSpan = 95000.0;
inline constexpr PowerOf kDelayCurvePowers{kDelayCurveSpan};  // its logarithm taken once
[[gnu::always_inline]] inline double DelayCurve(double x) { return kLongestDelaySeconds / kDelayCurvePowers(1.0 - x); }
[[gnu::always_inline]] inline DoublePair DelayCurve(DoublePair x) {
  return SplatPair(kLongestDelaySeconds) / kDelayCurvePowers(SplatPair(1.0) - x);
}
template <class L>
[[gnu::always_inline]] inline L DelayCurveInLanes(L x) {
  return Splat<L>(kLongestDelaySeconds) / kDelayCurvePowers.Raise(Splat<L>(1.0) - x);
}

// The same of x a float widened, in lanes: for x from 1/8 to 2 (1 - x from
// -1 to 7/8, within 15/16 of -1/16), 1 - x is exact, a multiple of 2^-26
// below 1 in magnitude, and its power takes Pow's core the short way; a
// group with any other x, as above.
template <class L>
[[gnu::always_inline]] inline L DelayCurveOfFloats(L x) {
  const L y = Splat<L>(1.0) - x;
  const L inRange = LessMask(Abs(y + Splat<L>(0.0625)), Constant<L, PatternOf(0x1.e000000000001p-1)>());
  if (!AllSet(inRange)) return DelayCurveInLanes(x);
  return Splat<L>(kLongestDelaySeconds) / kDelayCurvePowers.RaiseShort(y);
}
// DelayCurveOfFloats of lanes all known to lie from 1/8 to 2.
inline constexpr float kShortCurveLeast = 0.125f;
inline constexpr float kShortCurveMost = 2.0f;
template <class L>
[[gnu::always_inline]] inline L DelayCurveOfFloatsInRange(L x) {
  return Splat<L>(kLongestDelaySeconds) / kDelayCurvePowers.RaiseShort(Splat<L>(1.0) - x);
}

// The x at which DelayCurve gives these seconds: 1 + ln(seconds/5)/ln(95000).
[[gnu::always_inline]] inline double DelayCurveInverse(double seconds) {
  return 1.0 + std::log(seconds / kLongestDelaySeconds) / std::log(kDelayCurveSpan);
}

// The delay line holds 2^20 frames: no delay reaches further back, whatever
// the curve asks for (2.73 s at 384 kHz, less than its 5 s).
inline constexpr std::int32_t kDelayLineFrames = 1 << 20;

// ModDepth scales the modulation by its cube, so that the first half of its
// range stays subtle; the inverse is the cube root.
[[gnu::always_inline]] inline double ModDepthCube(double depth) { return depth * depth * depth; }
[[gnu::always_inline]] inline double ModDepthCubeInverse(double scale) { return std::cbrt(scale); }

// Cycles per second: 80·2^(16·(s - 1)), sixteen octaves over the range.
inline constexpr double kModRateTopHz = 80.0;
inline constexpr double kModRateOctaves = 16.0;
inline constexpr PowerOf kOctaves{2.0};
[[gnu::always_inline]] inline double ModRate(float s) { return kOctaves((1.0 - s) * -kModRateOctaves) * kModRateTopHz; }

// The s at which ModRate gives this many cycles per second: 1 + log2(hz/80)/16.
[[gnu::always_inline]] inline double ModRateInverse(double hz) {
  return 1.0 + std::log2(hz / kModRateTopHz) / kModRateOctaves;
}

// ModStereo spreads the two channels' oscillator phases by up to a full
// circle: 360°·t, and back.
inline constexpr double kStereoSpreadCircle = 360.0;
[[gnu::always_inline]] inline double StereoSpreadDegrees(double t) { return kStereoSpreadCircle * t; }
[[gnu::always_inline]] inline double StereoSpreadInverse(double degrees) { return degrees / kStereoSpreadCircle; }

// A working value t in [0, 1] as a percentage (Dynamics, the depth scale), and back.
[[gnu::always_inline]] inline double PercentOfUnit(double t) { return 100.0 * t; }
[[gnu::always_inline]] inline double UnitOfPercent(double percent) { return percent / 100.0; }

// -cos(2π·phase/2^31) as -(2c² - 1) with c = cos(phase·π/2^31): one period
// spans 2^31 phase units, so the 32-bit phase holds two periods.
// The shape is a function of the cosine alone, written over a lane type (a
// double, or a pair of them) so that both channels' shapes go side by side.
[[gnu::always_inline]] inline double LfoAngle(std::uint32_t phase) {
  return static_cast<double>(phase) * kPi / 2147483648.0;
}
template <class L>
[[gnu::always_inline]] inline L LfoShapeOfCosine(L c) {
  return BitXor(Splat<L>(2.0) * c * c - Splat<L>(1.0), ConstantBits<L, kSignBit>());  // negated, as by the sign bit
}
[[gnu::always_inline]] inline double LfoShape(std::uint32_t phase) {
  return LfoShapeOfCosine(CosInFirstTurn(LfoAngle(phase)));
}

// Soft clip at twelve times full scale. The factor is 0.083333/32768, so small
// signals pass with a gain of 0.999996 rather than 1.
inline constexpr double kSaturateInputScale = 2.543121337890625e-6;
inline constexpr double kSaturateCeiling = 393216.0;
static_assert(kSaturateInputScale * kSaturateCeiling - 0.999996 < 5e-16 &&
              0.999996 - kSaturateInputScale * kSaturateCeiling < 5e-16);
template <class L>
[[gnu::always_inline]] inline L Saturate(L x) {
  return Tanh(x * Splat<L>(kSaturateInputScale)) * Splat<L>(kSaturateCeiling);
}
[[gnu::always_inline]] inline double Saturate(float x) { return Saturate(static_cast<double>(x)); }

// The tone filters' sweeps over their working values t in [0, 1], geometric:
// Lowpass 40 Hz·500^t (to 20 kHz), Highpass 20 Hz·600^t (to 12 kHz).
inline constexpr double kLowpassBottomHz = 40.0;
inline constexpr double kLowpassSpan = 500.0;
inline constexpr double kHighpassBottomHz = 20.0;
inline constexpr double kHighpassSpan = 600.0;
[[gnu::always_inline]] inline double LowpassSweepHz(float t) {
  return Pow(kLowpassSpan, static_cast<double>(t)) * kLowpassBottomHz;
}
[[gnu::always_inline]] inline double HighpassSweepHz(float t) {
  return Pow(kHighpassSpan, static_cast<double>(t)) * kHighpassBottomHz;
}
[[gnu::always_inline]] inline double LowpassSweepInverse(double hz) {
  return std::log(hz / kLowpassBottomHz) / std::log(kLowpassSpan);
}
[[gnu::always_inline]] inline double HighpassSweepInverse(double hz) {
  return std::log(hz / kHighpassBottomHz) / std::log(kHighpassSpan);
}

}  // namespace sondrel
