// Feedback dynamics: turns the feedback down once the input falls away.
#pragma once

#include <cmath>

namespace sondrel {

// Two peak envelopes of the same level, a slow one decaying with a 3-second
// time constant and a fast one with 0.5 seconds. While the level holds, their
// ratio fast/slow stays near 1 and the signal passes; when it drops, the ratio
// falls as e^(-5t/3) after t seconds, and the signal is scaled by
// (fast/slow - 1)·amount + 1, which lies between 1 - amount and 1. Attack is
// instant. Both envelopes share a floor of 10^-6, so after a long silence the
// slow one follows the fast one down and the factor climbs back to 1. Input:
// level (the sum of both input magnitudes), the channel's fed-back signal, an
// amount from 0 to 1 and the sample rate in hertz, read anew every step.
//
// slow[n] = max(max(slow[n-1], |level|)·exp(-1/(3·R)), 1e-6)
// fast[n] = max(max(fast[n-1], |level|)·exp(-1/(0.5·R)), 1e-6)
// out[n]  = ((fast[n]/slow[n] - 1)·amount + 1)·signal
struct DynamicsFollower {
  static constexpr double kSlowSeconds = 3.0;
  static constexpr double kFastSeconds = 0.5;
  static constexpr double kFloor = 1e-6;  // keeps the ratio defined through silence

  double slow = 0.0;  // slow[n-1]
  double fast = 0.0;  // fast[n-1]

  // One step per frame; the result is the scaled signal.
  double Step(float level, float signal, double amount, double sampleRate) {
    return Factor(level, amount, SlowDecay(sampleRate), FastDecay(sampleRate)) * signal;
  }

  // The decay of one step, exp(-1/(3·R)) and exp(-1/(0.5·R)): functions of
  // the sample rate alone.
  static double SlowDecay(double sampleRate) { return std::exp(-1.0 / (kSlowSeconds * sampleRate)); }
  static double FastDecay(double sampleRate) { return std::exp(-1.0 / (kFastSeconds * sampleRate)); }

  // Step without the signal: moves the envelopes on by one frame and returns
  // the factor (fast/slow - 1)·amount + 1 by which that frame's signal is
  // scaled.
  double Factor(float level, double amount, double slowDecay, double fastDecay) {
    const double e = std::fabs(level);
    if (e > slow) slow = e;
    if (e > fast) fast = e;
    slow = slow * slowDecay;
    fast = fast * fastDecay;
    if (slow < kFloor) slow = kFloor;
    if (fast < kFloor) fast = kFloor;
    return (fast / slow - 1.0) * amount + 1.0;
  }
};

}  // namespace sondrel
