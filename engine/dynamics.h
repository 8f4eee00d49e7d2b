// Feedback dynamics: turns the feedback down once the input falls away.
#pragma once

#include <cstdint>

#include "elementary/elementary.h"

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

  // The decay of one step, exp(-1/(3·R)) and exp(-1/(0.5·R)): functions of
  // the sample rate alone.
  static double SlowDecay(double sampleRate) { return Exp(-1.0 / (kSlowSeconds * sampleRate)); }
  static double FastDecay(double sampleRate) { return Exp(-1.0 / (kFastSeconds * sampleRate)); }

  // A run of count frames, the levels levels[0] to levels[count - 1]: each
  // frame moves the envelopes on and gives the factor
  // (fast/slow - 1)·amount + 1 by which that frame's signal is scaled, into
  // factors. Both envelopes go side by side, slow in lane 0 and fast in lane
  // 1: each lane's max, product and floor are the steps above, max(a, b)
  // giving b for a NaN as the comparisons keep the old value.
  [[gnu::always_inline]] void Factors(const float* levels, double* factors, std::int32_t count, double amount,
                                      double slowDecay, double fastDecay) {
    const DoublePair decays = MakePair(slowDecay, fastDecay);
    DoublePair envelopes = MakePair(slow, fast);
    for (std::int32_t i = 0; i < count; ++i) {
      envelopes = Envelopes(envelopes, levels[i], decays);
      factors[i] = FactorOf(envelopes, amount);
    }
    slow = Lane0(envelopes);
    fast = Lane1(envelopes);
  }

  // The envelopes alone, for a caller that needs no factor (an amount of 0,
  // whose factor is exactly 1 for any finite envelopes).
  [[gnu::always_inline]] void Follow(const float* levels, std::int32_t count, double slowDecay, double fastDecay) {
    const DoublePair decays = MakePair(slowDecay, fastDecay);
    DoublePair envelopes = MakePair(slow, fast);
    for (std::int32_t i = 0; i < count; ++i) envelopes = Envelopes(envelopes, levels[i], decays);
    slow = Lane0(envelopes);
    fast = Lane1(envelopes);
  }

  // The factor of envelopes (slow, fast) held in a pair.
  [[gnu::always_inline]] static double FactorOf(DoublePair envelopes, double amount) {
    return (Lane1(envelopes) / Lane0(envelopes) - 1.0) * amount + 1.0;
  }

  // One frame of both envelopes: max(|level|, envelope)·decay, no lower than the floor.
  [[gnu::always_inline]] static DoublePair Envelopes(DoublePair envelopes, float level, DoublePair decays) {
    const DoublePair e = SplatPair(Abs(static_cast<double>(level)));
    return Max(SplatPair(kFloor), Max(e, envelopes) * decays);
  }
};

}  // namespace sondrel
