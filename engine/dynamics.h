// Feedback dynamics: turns the feedback down once the input falls away.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

  // Factor on levels[0] to levels[count - 1] in turn, into factors. With
  // SSE2 both envelopes go side by side, slow in the low lane and fast in
  // the high one: each lane's max, product and floor are the scalar ones,
  // max(a, b) giving b for a NaN as the scalar comparisons keep the old value.
  void Factors(const float* levels, double* factors, std::int32_t count, double amount, double slowDecay,
               double fastDecay) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d decay = _mm_set_pd(fastDecay, slowDecay);
    const __m128d floor = _mm_set1_pd(kFloor);
    const __m128d one = _mm_set_sd(1.0);
    const __m128d weight = _mm_set_sd(amount);
    __m128d envelopes = _mm_set_pd(fast, slow);
    for (; i < count; ++i) {
      const __m128d level = _mm_cvtps_pd(_mm_load_ss(&levels[i]));
      const __m128d e = _mm_and_pd(_mm_unpacklo_pd(level, level), magnitude);
      envelopes = _mm_max_pd(floor, _mm_mul_pd(_mm_max_pd(e, envelopes), decay));
      const __m128d ratio = _mm_div_sd(_mm_unpackhi_pd(envelopes, envelopes), envelopes);
      _mm_store_sd(&factors[i], _mm_add_sd(_mm_mul_sd(_mm_sub_sd(ratio, one), weight), one));
    }
    _mm_storel_pd(&slow, envelopes);
    _mm_storeh_pd(&fast, envelopes);
#endif
    for (; i < count; ++i) factors[i] = Factor(levels[i], amount, slowDecay, fastDecay);
  }
};

}  // namespace sondrel
