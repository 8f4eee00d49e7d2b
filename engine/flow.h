// The steps of the per-sample flow, each written once over both channels of
// a frame side by side (FloatPair, left in lane 0). Every signal is a float
// between steps; inside a step the arithmetic is in double, in the order
// written here, and narrowed once at its end.
#pragma once

#include <cfloat>
#include <cstdint>

#include "engine/block_laws.h"
#include "engine/lanes.h"
#include "laws/laws.h"

namespace sondrel {

// Infinite feeds each line its delayed samples unscaled; a delay that moves
// lets the interpolator gain a little on every pass, so the frozen content is
// held within the saturator's reach.
inline constexpr float kFrozenLimit = static_cast<float>(kSaturateCeiling);

// What comes in from outside, the host's input and the aux returns: a sample
// that is not finite enters as 0, so that one bad sample cannot poison the
// lines and the followers for good.
inline FloatPair Outside(FloatPair x) { return Finite(x); }

// The delayed sample after Silence (+0, as an assignment of 0.0f gives) and
// Invert (the sign flipped, as negation flips it): keep is all ones unless
// silenced, flip the sign bit when inverted.
inline FloatPair AfterSilenceAndInvert(FloatPair y, std::uint32_t keep, std::uint32_t flip) {
  return Xor(And(y, keep), flip);
}

// g = Crossfade(x, 0, 1 - level): x·dry + 0·wet.
inline FloatPair AfterLevel(FloatPair x, ZeroWetWeights input) {
  return Narrow(Widen(x) * input.dry + input.zeroTerm);
}

// p = g·weight, each channel's side of PanGains.
inline FloatPair AfterPan(FloatPair g, DoublePair weights) { return Narrow(Widen(g) * weights); }

// s: each line's own delayed samples, or with ping-pong the other line's.
inline FloatPair Sources(FloatPair y, bool pingpong) { return pingpong ? Swapped(y) : y; }

// The followers' level, |p_L| + |p_R|, held at the largest float: two loud
// finite samples cannot make it infinite.
inline float FollowerLevel(FloatPair p) {
  const FloatPair magnitude = Abs(p);
  const float sum = Left(magnitude) + Right(magnitude);
  return sum < FLT_MAX ? sum : FLT_MAX;
}

// Crossfade(0, s, Feedback) = 0·dry + s·wet.
inline FloatPair FedBack(FloatPair s, ZeroDryWeights feedback) {
  return Narrow(feedback.zeroTerm + Widen(s) * feedback.wet);
}

// f: the fed-back signal scaled by the follower's factor.
inline FloatPair Ducked(double factor, FloatPair fed) { return Narrow(factor * Widen(fed)); }

// u: the send, with the input, and with the echoes unless Fb->fx is off.
inline FloatPair Send(FloatPair f, FloatPair p, bool feedbackToFx) { return feedbackToFx ? f + p : p; }

// z = Saturate(r), r the return (or the send when the loop is open).
inline FloatPair Saturated(FloatPair r) { return Narrow(Saturate(Widen(r))); }

// h = l·highpassGain.
inline FloatPair AfterHighpassGain(FloatPair l, double gain) { return Narrow(Widen(l) * gain); }

// w: the delayed signal, with the saturated return added by Dry->fx (or in
// its place when Fb->fx holds the echoes already).
inline FloatPair Wet(FloatPair y, FloatPair z, bool dryToFx, bool feedbackToFx) {
  if (!dryToFx) return y;
  return feedbackToFx ? z : y + z;
}

// The output: Crossfade(g, w, Mix) = g·dry + w·wet.
inline FloatPair Output(FloatPair g, FloatPair w, CrossfadeWeights mix) {
  return Narrow(Widen(g) * mix.dry + Widen(w) * mix.wet);
}

// What the lines take: their delayed samples while Infinite (crossed over by
// ping-pong, held within the limit), else the filtered return, and with
// Fb->fx off the echoes beside it, saturated again.
inline FloatPair LineInput(FloatPair s, FloatPair h, FloatPair f, bool infinite, bool feedbackToFx) {
  if (infinite) return Min(kFrozenLimit, Max(-kFrozenLimit, s));
  return feedbackToFx ? h : Saturated(h + f);
}

}  // namespace sondrel
