// Delay memory and its fractional read.
#pragma once

#include <cstdint>

#include "elementary/elementary.h"
#include "engine/noise.h"
#include "laws/laws.h"

namespace sondrel {

inline constexpr std::int32_t kLineSize = kDelayLineFrames;
inline constexpr std::int32_t kLineMask = kLineSize - 1;      // positions wrap modulo 2^20
inline constexpr std::int32_t kLineCapacity = kLineSize - 1;  // one slot always separates end from start

// A ring of 2^20 float samples used as a first-in first-out queue, one per
// channel, held inline in the machine. It holds the samples at start ..
// end - 1 (modulo 2^20), at most 1,048,575 of them. Dropping a sample leaves
// its slot as it was, so the slot just before start still holds the sample
// dropped last; the fractional read relies on it. Every slot starts at 0.0 so
// that every slot a read can reach holds a sample.
struct DelayLine {
  std::int32_t start = 0;  // position of the oldest sample
  std::int32_t end = 0;    // where the next sample goes; the newest is at end - 1
  float data[kLineSize] = {};

  DelayLine() = default;
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  // Empties the line; the samples stay in their slots.
  void Clear() {
    start = 0;
    end = 0;
  }

  std::int32_t Count() const { return (end - start) & kLineMask; }

  // Appends v as the newest sample; a full line drops its oldest.
  void Push(float v) {
    data[end] = v;
    end = (end + 1) & kLineMask;
    if (end == start) start = (start + 1) & kLineMask;
  }

  // Appends n zeros, n limited to 2^20 minus the count (so a line that ends
  // up with 2^20 samples drops its oldest on the last one); n below 1 does
  // nothing. The same as n calls of Push(0.0f).
  void Fill(std::int32_t n);

  // Drops the oldest sample, if any.
  void Pop() {
    if (start != end) start = (start + 1) & kLineMask;
  }
};

// Coefficient of the first-order allpass that delays by a fraction f of a
// sample: the fourth-degree Taylor polynomial of (1 - f)/(1 + f) about
// f = 0.5, in m = f - 0.5, with the coefficients 64/243, 32/81, 16/27, 8/9
// and 1/3. Exact at f = 0.5 (1/3); 241/243 at f = 0 instead of 1, and
// 0.0045765 at f = 0.999 instead of 0.0005.
// Written over a lane type, for one distance or both channels' at once.
template <class L>
[[gnu::always_inline]] inline L AllpassCoefficient(L fraction) {
  const L m = fraction - Splat<L>(0.5);
  return (((Splat<L>(0.26337448559670784) * m - Splat<L>(0.3950617283950617)) * m + Splat<L>(0.5925925925925926)) * m -
          Splat<L>(0.8888888888888888)) *
             m +
         Splat<L>(0.3333333333333333);
}

// A read distance taken apart once: the whole part of |delay| and the
// allpass coefficient of its fractional part. A pure function of the delay,
// so a caller whose delay keeps its bits may keep the split. The whole part
// is kept as an integer limited to 2^20, above every count a line can hold:
// the read's clamp to the count then gives what it gives for the double, a
// huge or non-finite distance included, without a conversion per read.
struct TapDistance {
  std::int32_t whole;  // floor(|delay|), or kLineSize when that is larger or not a number
  double eta;          // AllpassCoefficient(|delay| - floor(|delay|))
};

// The split over a lane type: the whole part as a double limited to 2^20
// (min gives the limit for a NaN), and the coefficient.
template <class L>
struct DistanceParts {
  L whole;
  L eta;
};
template <class L>
[[gnu::always_inline]] inline DistanceParts<L> SplitDistance(L delay) {
  const L distance = Abs(delay);
  const L whole = Floor(distance);
  return {Min(whole, Splat<L>(kLineSize)), AllpassCoefficient(distance - whole)};
}

inline TapDistance SplitDelay(double delay) {
  const DistanceParts<double> parts = SplitDistance(delay);
  return {static_cast<std::int32_t>(parts.whole), parts.eta};
}

// Both channels' delays at once, left in lane 0.
inline void SplitDelays(DoublePair delays, TapDistance& left, TapDistance& right) {
  const DistanceParts<DoublePair> parts = SplitDistance(delays);
  const __m128i whole = _mm_cvttpd_epi32(parts.whole.v);
  left = {_mm_cvtsi128_si32(whole), Lane0(parts.eta)};
  right = {_mm_cvtsi128_si32(_mm_srli_si128(whole, 4)), Lane1(parts.eta)};
}

// The allpass of one read: eta·x0 + x1, which needs no earlier read, and
// then the memory, y = partial - eta·y[n-1] with this read's noise added.
template <class L>
L TapPartial(L eta, L x0, L x1) {
  return eta * x0 + x1;
}
template <class L>
L TapOutput(L partial, L eta, L previous, L noise) {
  return (partial - eta * previous) + noise;
}

// Fractional read of a DelayLine: the sample n + f places behind the newest,
// n the whole part of |delay| clamped to the line's count and f its
// fractional part, through a first-order allpass on the two samples n and
// n + 1 behind the newest. A distance at or beyond the count reads the slot
// just before the oldest for both. Each read adds one step of the noise
// generator to its output, and the output (noise included) is the filter's
// memory. Any delay is accepted, negative, huge or not finite, and no read
// leaves the ring.
//
// y[n] = eta·x0 + x1 - eta·y[n-1] + noise
struct AllpassTap {
  double state = 0.0;  // y[n-1]

  double Read(const DelayLine& line, double delay, NoiseGenerator& noise) {
    return Read(line, SplitDelay(delay), noise);
  }

  double Read(const DelayLine& line, const TapDistance& distance, NoiseGenerator& noise) {
    const std::int32_t last = (line.end - 1) & kLineMask;
    const std::int32_t before = (line.start - 1) & kLineMask;
    const std::int32_t available = (last - before) & kLineMask;
    const std::int32_t n = distance.whole < available ? distance.whole : available;

    const std::int32_t p0 = (last - n) & kLineMask;
    const std::int32_t p1 = p0 == before ? p0 : ((p0 - 1) & kLineMask);
    return Step(line.data[p0], line.data[p1], distance.eta, noise.Next());
  }

  // The allpass on x0, the sample n places behind the newest, and x1, the
  // one before it (or x0 again at the oldest), with this read's noise.
  double Step(double x0, double x1, double eta, double noise) {
    state = TapOutput(TapPartial(eta, x0, x1), eta, state, noise);
    return state;
  }
};

}  // namespace sondrel
