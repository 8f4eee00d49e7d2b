// How loud the machine's outputs and sends can get on finite input, derived
// from the saturator, the read interpolator, the filters and the laws.
#pragma once

#include <cstdint>

namespace sondrel_test {

// What the delay line holds and what a read of it can yield, and the
// largest output and send sample for a block whose input peaks at
// inputPeak (the bound on |x| in what follows).
struct SignalBounds {
  double lineContent;  // C
  double delayedRead;  // Y
  double output;
  double send;
};

// The saturator: tanh(x·2.543121337890625e-6)·393216 never exceeds 393216.
inline constexpr double kSaturatorCeiling = 393216.0;
// The noise added to each read lies in [-0.032768, -3.90625e-9].
inline constexpr double kNoisePeak = 0.032768;
// The interpolator's coefficient η lies in (0.0045, 241/243]: its largest
// value, at a fraction of 0, is 241/243.
inline constexpr double kEtaLargest = 241.0 / 243.0;
// The largest gain of the lowpass stage times lowpassGain, and of the
// highpass cascade times its gain and highpassGain, over every design that
// a tick can select at the torture rates (any Lowpass or Highpass byte up
// to 254, emphasis off or on): the L1 norms of their impulse responses,
// measured in output_bound.cpp and rounded up. The lowpass peaks where the
// retuning limit holds the cutoff at 0.48 of the sample rate (emphasis on);
// the highpass at its lowest cutoff, 20 Hz at 384 kHz.
inline constexpr double kLowpassStageGain = 2.0775;
inline constexpr double kHighpassStageGain = 3.1265;
// Float narrowing between the filter steps, and of each product, adds at
// most a few ulp; this covers it many times over.
inline constexpr double kRoundingMargin = 1.0 + 1e-5;
// The dynamics factor (fast/slow - 1)·amount + 1 lies in [1 - amount, 1];
// with amount = (v/128)^2 up to v = 254 its magnitude stays under
// (254/128)^2 - 1.
inline constexpr double kDynamicsFactorLargest = (254.0 / 128.0) * (254.0 / 128.0) - 1.0;
// The latency probe's step on the sends.
inline constexpr double kProbeStep = 32768.0;

// The largest sum of the crossfade's dry weight sin((1 - t)·π/2)^1.5 and wet
// weight t/(2 - t) over the Mix values 0 to 128: the weights are not
// complementary, and near t = 0.1 they add up to a little more than 1.
double CrossfadeWeightSumLargest();

// L1 norm of the impulse response, times the stage's own gain, of the
// lowpass stage and of the highpass cascade as a tick designs them for these
// parameter bytes at this rate.
double LowpassStageL1(int lowpassByte, int lowQ, std::int32_t sampleRate);
double HighpassStageL1(int highpassByte, int highQ, std::int32_t sampleRate);

// The derivation, for a machine whose lines and filters are clean (see
// below), with S = 393216 the saturator's ceiling, N = 0.032768 the noise
// peak and η ≤ 241/243:
//
// 1. Into the filters: the send or the return, saturated: |z| ≤ S.
// 2. Filters: from zero state, with a design that has not changed since,
//    each stage is linear and time-invariant, so its output is at most the
//    L1 norm of its impulse response times its input bound:
//    |h| ≤ S·Glp·Ghp (the highpass adds its gain only above 0.1).
// 3. Line content: the flow pushes h (Fb->fx on) or Saturate(h + f)
//    (off), so C = max(S, S·Glp·Ghp).
// 4. The read: y[n] = η·x0 + x1 - η·y[n-1] + noise with |x0|, |x1| ≤ C.
//    With the delay and so η changing every frame, only the recursion
//    bounds it: |y[n]| ≤ η·C + C + η·|y[n-1]| + N, so from a zero state
//    |y| ≤ ((1 + η)·C + N)/(1 - η) = 242·C + 121.5·N = Y. (A fixed delay
//    would give the allpass's L1 norm 1 + 2η ≈ 2.98 instead of 242.)
// 5. Output: Crossfade(g, w, mix) = g·dry + w·wet with |g| ≤ |x| (level and
//    pan only attenuate) and w one of y, y + z, z, so
//    |out| ≤ max(|x|, Y + S)·max(dry + wet).
// 6. Sends: u = f + p or p, with |p| ≤ |x| and f = factor·FeedbackGain·s,
//    FeedbackGain ≤ 1 and |s| ≤ Y: |u| ≤ max(1, kDynamicsFactorLargest)·Y
//    + |x|; during a latency measurement the sends carry 0 or 32768.
//
// Clean means: since the last silence reset (or creation with Silence on)
// no tick brought Lowpass, LowQ, Highpass or HighQ without resetting in the
// same tick, no frame ran in Infinite, and the loop took no return that such
// a machine sent. Retuning carries the filter states into a new design,
// whose transient the L1 norm does not bound: for such a machine only
// finiteness is checked. Infinite pushes the delayed samples unscaled, so
// that with a moving delay the content grows from pass to pass without limit,
// to inf and NaN, and reaches the filter states, which only the silence
// reset clears: for such a machine, and those whose loops it feeds, nothing
// about the samples is checked.
// Mix, In Pan and Feedback are taken within their ranges: beyond them the
// laws give NaN.
SignalBounds DeriveBounds(double inputPeak);

}  // namespace sondrel_test
