// The arithmetic of the flow's steps, each written once over a lane type F
// that holds both channels of interleaved frames: FloatPair for one frame,
// Float4 for two side by side. Every signal is a float between steps; inside
// a step the arithmetic is in double, in the order written here, and
// narrowed once at its end. The signals are named as in the flow's diagram
// (README, "The sample flow"); DelayEngine::ProcessPiece takes the steps in
// the flow's order.
#pragma once

#include <cfloat>
#include <cstdint>

#include "engine/lanes.h"
#include "engine/piece_settings.h"
#include "laws/laws.h"

namespace sondrel {

// Infinite feeds each line its delayed samples unscaled; a delay that moves
// lets the interpolator gain a little on every pass, so the frozen content is
// held within the saturator's reach.
inline constexpr float kFrozenLimit = static_cast<float>(kSaturateCeiling);

// What comes in from outside, the host's input and the aux returns: a sample
// that is not finite enters as 0, so that one bad sample cannot poison the
// lines and the followers for good.
template <class F>
[[gnu::always_inline]] inline F Outside(F x) {
  return Finite(x);
}

// The delayed sample after Silence (+0, as an assignment of 0.0f gives) and
// Invert (the sign flipped, as negation flips it): keep is all ones unless
// silenced, flip the sign bit when inverted.
template <class F>
[[gnu::always_inline]] inline F AfterSilenceAndInvert(F y, std::uint32_t keep, std::uint32_t flip) {
  return Xor(And(y, keep), flip);
}

// The weights of Crossfade(x, 0, t) over a lane type of doubles: one frame's
// for every lane (ZeroWetWeights), or each frame's own.
template <class D>
struct ZeroWetLanes {
  D dry, zeroTerm;
};

// g: In Level's law, Crossfade(x, 0, 1 - level) = x·dry + 0·wet, its zero
// term kept for the sign of a zero.
template <class F, class W>
[[gnu::always_inline]] inline F AfterLevel(F x, W input) {
  return Narrow(Widen(x) * input.dry + input.zeroTerm);
}

// p: each channel's side of PanGains, which only attenuates its own
// channel.
template <class F, class D>
[[gnu::always_inline]] inline F AfterPan(F g, D weights) {
  return Narrow(Widen(g) * weights);
}

// The followers' level of each frame, |p_L| + |p_R|, held at the largest
// float: two loud finite samples cannot make it infinite. Into levels[0],
// and for two frames levels[1] too.
template <class F>
[[gnu::always_inline]] inline void StoreFollowerLevels(float* levels, F p) {
  const __m128 magnitude = And(p, ~kFloatSign).v;
  const __m128 sum = _mm_add_ps(magnitude, _mm_shuffle_ps(magnitude, magnitude, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128 held = _mm_min_ps(sum, _mm_set1_ps(FLT_MAX));  // lanes 0 and 2 hold the frames' levels
  _mm_storel_pi(reinterpret_cast<__m64*>(levels), _mm_shuffle_ps(held, held, _MM_SHUFFLE(2, 0, 2, 0)));
}

// s: each line's own delayed samples, or with ping-pong the other line's.
template <class F>
[[gnu::always_inline]] inline F Sources(F y, bool pingpong) {
  return pingpong ? Swapped(y) : y;
}

// s through the feedback law, Crossfade(0, s, Feedback) = 0·dry + s·wet.
template <class F>
[[gnu::always_inline]] inline F AfterFeedback(F s, FeedbackLaw feedback) {
  return Narrow(feedback.Of(Widen(s)));
}

// f: the fed-back signal scaled by the follower's factor.
template <class F, class D>
[[gnu::always_inline]] inline F Ducked(D factor, F fed) {
  return Narrow(factor * Widen(fed));
}

// u: the send, with the input, and with the echoes unless Fb->fx is off.
template <class F>
[[gnu::always_inline]] inline F Send(F f, F p, bool feedbackToFx) {
  return feedbackToFx ? f + p : p;
}

// z = Saturate(r), r the return (or the send when the loop is open).
template <class F>
[[gnu::always_inline]] inline F Saturated(F r) {
  return Narrow(Saturate(Widen(r)));
}

// h: the cascade's output at the gain its setting asks for, below 1 with
// HighQ on, which holds the emphasis' peak back.
template <class F>
[[gnu::always_inline]] inline F AfterHighpassGain(F l, double gain) {
  return Narrow(Widen(l) * gain);
}

// w: the delayed signal, with the saturated return added by Dry->fx (or in
// its place when Fb->fx holds the echoes already).
template <class F>
[[gnu::always_inline]] inline F Wet(F y, F z, bool dryToFx, bool feedbackToFx) {
  if (!dryToFx) return y;
  return feedbackToFx ? z : y + z;
}

// The output: Crossfade(g, w, Mix) = g·dry + w·wet.
template <class F>
[[gnu::always_inline]] inline F Output(F g, F w, CrossfadeWeights mix) {
  return Narrow(Widen(g) * mix.dry + Widen(w) * mix.wet);
}

// What the lines take: their delayed samples while Infinite (crossed over by
// ping-pong, held within the limit), else the filtered return, and with
// Fb->fx off the echoes beside it, saturated again.
template <class F>
[[gnu::always_inline]] inline F LineInput(F s, F h, F f, bool infinite, bool feedbackToFx) {
  if (infinite) return Min(kFrozenLimit, Max(-kFrozenLimit, s));
  return feedbackToFx ? h : Saturated(h + f);
}

}  // namespace sondrel
