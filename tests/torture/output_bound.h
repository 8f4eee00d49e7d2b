// How loud the machine's outputs and sends can get on finite input, derived
// from the saturator, the frozen content's hold, the read interpolator, the
// filters and the laws.
#pragma once

#include <cstdint>

#include "machine/parameter_table.h"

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
// Infinite holds what it freezes within the same ±393216.
inline constexpr double kSaturatorCeiling = 393216.0;
// The noise added to each read lies in [-0.032768, -3.90625e-9].
inline constexpr double kNoisePeak = 0.032768;
// The interpolator's coefficient η lies in (0.0045, 241/243]: its largest
// value, at a fraction of 0, is 241/243.
inline constexpr double kEtaLargest = 241.0 / 243.0;
// The largest gain of the lowpass stage times lowpassGain, and of the
// highpass cascade times its gain and highpassGain, over every design that
// a tick can select at the torture rates: the L1 norms of their impulse
// responses, measured in output_bound.cpp and rounded up. The update holds a
// byte beyond a parameter's range at the range's end, so the designs are
// those of the Lowpass and Highpass bytes 0 to 128, emphasis off or on. The
// lowpass peaks where the retuning limit holds the cutoff at 0.48 of the
// sample rate (emphasis on, from Lowpass 95 at 8 kHz); the highpass at its
// lowest cutoff, 20 Hz at 384 kHz.
inline constexpr double kLowpassStageGain = 2.0775;
inline constexpr double kHighpassStageGain = 3.1265;
// A retune carries each stage's states into the new design through its
// analog prototype's integrators (filters/biquad.h), in whose coordinates w
// every design steps as w ← Φ·w + B·x (x the stage's input) and reads out
// y = b0·x + c·w, and a carry keeps w (the highpass fall scales it by
// diag(f, f²), f ≤ 1). A quadratic form E(w) = w1² + 2e·w1·w2 + s·w2², one
// per stage, under which every design's Φ shrinks w, ‖Φ‖_E = ρ < 1, and
// which no carry lengthens, bounds the states whatever designs follow one
// another: from rest, ‖w‖_E ≤ R = max over the designs of ‖B‖_E/(1 − ρ)
// times the input's bound (if ‖w‖_E ≤ R, then ‖Φ·w + B·x‖_E ≤ ρ·R + ‖B‖_E
// ≤ R). The output is then within |b0| + ‖c‖_E*·R, ‖c‖_E* = √(c'·E⁻¹·c)
// the dual norm. The cascade's pair section (the same place in both
// highpass kinds, its states carried between them) so bounds its output;
// the third order's first-order section, at rest whenever it comes into
// use, takes that as its input's bound and bounds its own state by
// max |(1 + ρ)·(1 − ρ)/2|/(1 − |ρ|), ρ its pole. The forms, chosen to make
// the gains small, and the gains over every design that a tick can select
// at the torture rates, with the cascade's gain and highpassGain, rounded
// up (output_bound_test.cpp computes them again):
struct QuadraticForm {
  double e, s;  // E(w) = w1² + 2e·w1·w2 + s·w2², positive for s > e²
};
inline constexpr QuadraticForm kLowpassForm = {0.48, 0.5};
inline constexpr QuadraticForm kHighpassForm = {0.32, 1.04};
inline constexpr double kSwitchedLowpassStageGain = 6.4026;
inline constexpr double kSwitchedHighpassStageGain = 9.7613;
// They cover the fixed designs' gains, as they must.
static_assert(kSwitchedLowpassStageGain > kLowpassStageGain && kSwitchedHighpassStageGain > kHighpassStageGain);
// Float narrowing between the filter steps, and of each product, adds at
// most a few ulp; this covers it many times over.
inline constexpr double kRoundingMargin = 1.0 + 1e-5;
// The dynamics factor (fast/slow - 1)·amount + 1: the slow envelope never
// falls below the fast one, so fast/slow lies in (0, 1], and with Dynamics
// held within its range amount = (v/128)² is at most 1; the factor lies in
// [1 - amount, 1], within [0, 1].
inline constexpr double kDynamicsFactorLargest = 1.0;
// FeedbackGain(f) = f/(2 - f) with f = (v/128)², Feedback held within its
// range: at most 1, at Feedback 128.
inline constexpr double kFeedbackGainLargest = 1.0;
// The latency probe's step on the sends.
inline constexpr double kProbeStep = 32768.0;

// The working value the machine's own update gives the parameter for this
// byte of a tick (any byte but the absent one).
float WorkingValueOf(sondrel::ParamIndex parameter, int byte);

// The largest |Crossfade(a, b, t)| = |a·dry(t) + b·wet(t)| over every Mix
// value a tick can set, for |a| ≤ dryPeak and |b| ≤ wetPeak. The weights are
// not complementary: near t = 0.1 they add up to a little more than 1, so
// this lies between max(dryPeak, wetPeak) and 1.05 times it.
double CrossfadeLargest(double dryPeak, double wetPeak);

// L1 norm of the impulse response, times the stage's own gain, of the
// lowpass stage and of the highpass cascade as a tick designs them for these
// parameter bytes at this rate.
double LowpassStageL1(int lowpassByte, int lowQByte, std::int32_t sampleRate);
double HighpassStageL1(int highpassByte, int highQByte, std::int32_t sampleRate);

// The switched gains over every Lowpass and Highpass byte (0 to 128) with
// emphasis off and on, at every torture rate, under the given forms; 0 when
// a design's Φ does not shrink w under its form, or (highpass) a fall
// lengthens it.
double SwitchedLowpassStageGain(QuadraticForm form);
double SwitchedHighpassStageGain(QuadraticForm form);

// The derivation, for a clean machine or a retuned one (see below), with S = 393216 the
// saturator's ceiling, N = 0.032768 the noise peak and η ≤ 241/243:
//
// 0. Working values: the update holds every byte beyond a parameter's range
//    at the range's end, so Mix, In Level, In Pan, Dynamics and Feedback
//    are v/128 (Feedback (v/128)²) with v from 0 to 128, and the smoothed
//    In Level lies between such values. Their laws' weights all lie in
//    [0, 1] (output_bound_test.cpp checks each byte).
// 1. Into the filters: the send or the return, saturated: |z| ≤ S.
// 2. Filters: from zero state, with a design that has not changed since,
//    each stage is linear and time-invariant, so its output is at most the
//    L1 norm of its impulse response times its input bound:
//    |h| ≤ S·Glp·Ghp (the highpass adds its gain only above 0.1). Once a
//    tick has retuned them since the last reset, the switched gains take
//    the place of Glp and Ghp (above).
// 3. Line content: the flow pushes h (Fb->fx on), Saturate(h + f) (off),
//    or in Infinite the delayed sample held within ±S, so
//    C = max(S, S·Glp·Ghp).
// 4. The read: y[n] = η·x0 + x1 - η·y[n-1] + noise with |x0|, |x1| ≤ C.
//    With the delay and so η changing every frame, only the recursion
//    bounds it: |y[n]| ≤ η·C + C + η·|y[n-1]| + N, so from a zero state
//    |y| ≤ ((1 + η)·C + N)/(1 - η) = 242·C + 121.5·N = Y. (A fixed delay
//    would give the allpass's L1 norm 1 + 2η ≈ 2.98 instead of 242.)
// 5. Output: Crossfade(g, w, Mix) = g·dry + w·wet with |g| ≤ |x| (level and
//    pan only attenuate) and w one of y, y + z, z, so
//    |out| ≤ max over Mix of |x|·dry + (Y + S)·wet: Y + S itself once the
//    loop is the louder by far (Mix 128 is all wet, and there the weights
//    add up to 1).
// 6. Sends: u = f + p or p, with |p| ≤ |x| and f = factor·FeedbackGain·s,
//    |factor| ≤ 1, FeedbackGain ≤ 1 and |s| ≤ Y: |u| ≤ Y + |x|; during a
//    latency measurement the sends carry 0 or 32768.
//
// For a full-scale input (|x| ≤ 32768): C = 2.554e6, Y = 6.181e8, outputs
// within 6.185e8 and sends within 6.181e8; retuned, C = 2.457e7, Y = 5.946e9.
//
// Clean means: since the last silence reset (or creation, the filters at
// rest) no tick brought Lowpass, LowQ, Highpass or HighQ; a machine that is
// not clean takes the switched gains (retuned = true). Infinite needs no
// exclusion, since the frozen content stays within ±S, and neither do the
// returns: whatever another machine sends is saturated before it enters.
// Finite input means input whose two channels' magnitudes, after level and
// pan, add up to a finite float (below 1.7e38 each is enough): the dynamics
// take that sum as their level, and an infinite level leaves the envelopes
// infinite and the feedback NaN.
SignalBounds DeriveBounds(double inputPeak, bool retuned = false);

}  // namespace sondrel_test
