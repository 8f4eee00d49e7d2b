// Delay memory and its fractional read, each over a run of the frames of
// the flow: the reads of a run that reach only samples written before it,
// and the writes of the run.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "elementary/elementary.h"
#include "engine/lanes.h"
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
// that every slot a read can reach holds a sample. In the flow's rhythm each
// frame pushes one sample and then pops the oldest, so the count stays.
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

  [[gnu::always_inline]] std::int32_t Count() const { return (end - start) & kLineMask; }

  // Appends n zeros, n limited to 2^20 minus the count (so a line that ends
  // up with 2^20 samples drops its oldest on the last one); n below 1 does
  // nothing. The same as n pushes of 0.0f.
  void Fill(std::int32_t n);
};

// A line that held `held` samples after count frames of the flow's rhythm,
// their samples stored: as many appended as dropped, but that a full line
// drops one more, its oldest, at the first push.
[[gnu::always_inline]] inline void Advance(DelayLine& line, std::int32_t held, std::int32_t count) {
  line.end = (line.end + count) & kLineMask;
  line.start = (line.start + count + (held == kLineCapacity ? 1 : 0)) & kLineMask;
}

// Both channels' lines through count frames of the flow's rhythm at once,
// 1 to 2^20 - 1 of them: in each line, each frame's sample appended as the
// newest, then the oldest dropped. A line's count stays, but that a full
// line drops one more, its oldest, at the first push. The samples come from
// next(i, lane), i from 0 to count - 1: next(i, Two{}) gives both
// channels of frames i and i + 1 (Two, Float4 or the AVX2 build's
// FloatQuad), next(i, FloatPair{}) of frame i alone. Four frames of each
// line are stored at once up to where a ring wraps.
template <class Two = Float4, class Next>
[[gnu::always_inline]] inline void PushAndPop(DelayLine (&lines)[2], std::int32_t count, Next next) {
  float* const left = lines[0].data;
  float* const right = lines[1].data;
  const std::int32_t endLeft = lines[0].end;
  const std::int32_t endRight = lines[1].end;
  const std::int32_t straight = std::min(count, kLineSize - std::max(endLeft, endRight));
  std::int32_t k = 0;
  const auto four = [&](std::int32_t at) __attribute__((always_inline)) {
    StoreChannels(left + endLeft + at, right + endRight + at, next(at, Two{}), next(at + 2, Two{}));
  };
  // To a multiple of four worked out once (straight is at least 1), but for
  // the SSE2 build, which GCC sets up better with the plain bound.
  if constexpr (std::is_same_v<Two, Float4>) {
    for (; k + 4 <= straight; k += 4) four(k);
  } else {
    for (const std::int32_t fours = straight & ~3; k != fours; k += 4) four(k);
  }
  for (; k < count; ++k) {
    StoreChannels(left + ((endLeft + k) & kLineMask), right + ((endRight + k) & kLineMask), next(k, FloatPair{}));
  }
  for (DelayLine& line : lines) Advance(line, line.Count(), count);
}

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

// A read distance taken apart, over a lane type (one delay, or both
// channels'): the whole part of |delay| and the allpass coefficient of its
// fractional part. A pure function of the delay, so a caller whose delay
// keeps its bits may keep the split. The whole part is limited to 2^20,
// above every count a line can hold (min gives the limit for a NaN): the
// read's clamp to the count then gives what it gives for the whole double,
// a huge or non-finite distance included, without a conversion per read.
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

// The allpass of one read: eta·x0 + x1, which needs no earlier read, and
// then the memory, y = partial - eta·y[n-1] with this read's noise added.
template <class L>
[[gnu::always_inline]] inline L TapPartial(L eta, L x0, L x1) {
  return eta * x0 + x1;
}
template <class L>
[[gnu::always_inline]] inline L TapOutput(L partial, L eta, L previous, L noise) {
  return (partial - eta * previous) + noise;
}

// Fractional read of a DelayLine: the sample n + f places behind the newest,
// n the whole part of |delay| clamped to the line's count and f its
// fractional part, through a first-order allpass on the two samples n and
// n + 1 behind the newest. A distance at or beyond the count reads the slot
// just before the oldest for both. Each read adds one value of the noise
// generator to its output, and the output (noise included) is the filter's
// memory. Any delay is accepted, negative, huge or not finite, and no read
// leaves the ring.
//
// y[n] = eta·x0 + x1 - eta·y[n-1] + noise
//
// The first half, eta·x0 + x1, needs no earlier read: Partial works it out
// for each frame of a run of frames first (the wide steps take the runs'
// frames in lanes, engine/wide_steps.h), and TapOutput then runs the memory
// frame by frame, the noise added.
struct AllpassTap {
  double state = 0.0;  // y[n-1]

  // eta·x0 + x1 of the read of frame k of a run, the line as it will stand
  // after k frames of PushAndPop, at the whole distance whole with the
  // coefficient eta; held is the line's count as the run begins. The run's
  // reads reach only samples written before it (no whole distance of frame
  // k below k, as clamped to the count), and a run of more than one frame
  // starts on a line that is not full, so that every read sees the count the
  // line holds now. p0 is the slot just before the oldest exactly when the
  // distance is the count, and then x1 is read there too.
  [[gnu::always_inline]] static double Partial(const DelayLine& line, std::int32_t held, std::int32_t whole, double eta,
                                               std::int32_t k) {
    const std::int32_t n = std::min(whole, held);
    const std::int32_t p0 = (line.end - 1 + k - n) & kLineMask;
    const std::int32_t p1 = n == held ? p0 : ((p0 - 1) & kLineMask);
    return TapPartial(eta, static_cast<double>(line.data[p0]), static_cast<double>(line.data[p1]));
  }
};

}  // namespace sondrel
