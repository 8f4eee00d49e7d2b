#include "engine/delay_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/filter_stage.h"
#include "engine/flow.h"
#include "engine/lanes.h"
#include "engine/noise.h"
#include "filters/has_signal.h"
#include "laws/laws.h"
#include "params/filter_retune.h"

namespace sondrel {

// What the stages of one piece hand on, frame by frame, indexed by the
// frame's place in the piece. It lives on the stack of the block call: none
// of it is state, and a host's many machines share one cache's worth of it.
struct PieceSignals {
  // The plan. While its inputs hold still over the piece, a value's first
  // entry stands for every frame and the rest are not written.
  bool inputMoves;                        // In Level's smoother moves: weights per frame
  double inputDry[kPieceFrames];          // CrossfadeDry(1 - level)
  double inputZero[kPieceFrames];         // 0·CrossfadeWet(1 - level)
  bool distancesMove;                     // the read distances change from frame to frame
  TapDistance distance[2][kPieceFrames];  // of each channel's read
  bool probing;                           // the latency probe measures in this piece
  LatencyProbe::Send probeSend[kPieceFrames];

  // The signals.
  double noise[2 * kPieceFrames];    // the reads' noise, left and right of each frame
  double partial[2 * kPieceFrames];  // eta·x0 + x1 of each read, in the same order
  float delayed[2][kPieceFrames];    // y: the reads after Silence and Invert
  float dry[2][kPieceFrames];        // g: the input after In Level
  float panned[2][kPieceFrames];     // p: and after In Pan
  float envelope[kPieceFrames];      // the follower's level: |p_L| + |p_R|
  double factor[kPieceFrames];       // the follower's factor
  bool unitFactors;                  // every factor is 1, and factor is not written
  float feedback[2][kPieceFrames];   // f: the fed-back signal after dynamics
  float returned[2][kPieceFrames];   // z = Saturate(r)
  float filtered[2][kPieceFrames];   // l, after the lowpass and then the highpass cascade
};

namespace {

// Work mode 0 runs the flow on silence here, so it needs no buffer of the
// caller's. Each use zeroes what it needs first; nothing carries over.
float scratchBlock[2 * kScratchFrames];

// Every frame of the interleaved block the same as the first, bit for bit:
// silence (+0 or -0 on either side), as a host sends once a song's sources
// stop and as work modes 0 and 2 give, or a constant. Eight frames at a
// time, so that a steady block costs little to look through; a block with
// sound stops at its first group.
bool SteadyInput(const float* frames, std::int32_t count) {
  const __m128i first = _mm_castps_si128(_mm_setr_ps(frames[0], frames[1], frames[0], frames[1]));
  const auto same = [&](std::int32_t k) {
    return _mm_cmpeq_epi32(_mm_castps_si128(_mm_loadu_ps(frames + 2 * k)), first);
  };
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(i), same(i + 2)), _mm_and_si128(same(i + 4), same(i + 6)));
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  }
  for (; i < count; ++i) {
    for (int c = 0; c < 2; ++c) {
      if (std::bit_cast<std::uint32_t>(frames[2 * i + c]) != std::bit_cast<std::uint32_t>(frames[c])) return false;
    }
  }
  return true;
}

// The masks of Silence and Invert for AfterSilenceAndInvert.
std::uint32_t KeepMask(bool silenced) { return silenced ? 0u : ~0u; }
std::uint32_t FlipMask(bool inverted) { return inverted ? kFloatSign : 0u; }

// Both channels' filters as the engine holds them.
FilterStage FiltersOf(DelayEngine& e) { return {e.lowpassStates, &e.lowpassCoefficients, e.lowpassGain, e.highpass}; }

// The frames first to first + count - 1 of a piece, in lanes of four and a
// tail of single frames: step(i, lane) with lane a Float4 for frames i to
// i + 3, then a float for each frame left.
template <class Step>
[[gnu::always_inline]] inline void ForFrames(std::int32_t first, std::int32_t count, Step step) {
  const std::int32_t end = first + count;
  std::int32_t i = first;
  for (; i + 4 <= end; i += 4) step(i, Float4{});
  for (; i < end; ++i) step(i, 0.0f);
}

// The input weights of In Level for the lanes at frame i: the piece's own
// per frame, or the one that holds for all of them.
template <bool kPerFrame, class F>
[[gnu::always_inline]] inline auto InputWeightsAt(const PieceSignals& s, const ZeroWetWeights& held, std::int32_t i) {
  if constexpr (kPerFrame) {
    using D = decltype(LoadWide<F>(s.inputDry));
    return ZeroWetLanes<D>{LoadWide<F>(s.inputDry + i), LoadWide<F>(s.inputZero + i)};
  } else {
    return held;
  }
}

}  // namespace

DelayEngine::DelayEngine() {
  parameters.Construct();
  aux.Construct();
  ratios.Build();
}

void DelayEngine::UpdateParameters(const std::int32_t* sampleRate) {
  const RetuneRequests requests = parameters.ReadParameters();
  const double rate = *sampleRate;

  if (requests.lowpass) {
    const LowpassDesign design =
        RetuneLowpass(parameters.Value(ParamIndex::Lowpass), parameters.Value(ParamIndex::LowQ), rate);
    // Both channels' states keep their meaning in the new design.
    const BiquadCarry carry = CarryBetween(lowpassCoefficients, design.coefficients);
    Carry(carry, lowpassStates[0]);
    Carry(carry, lowpassStates[1]);
    lowpassCoefficients = design.coefficients;
    lowpassGain = design.gain;
  }
  if (requests.highpass) {
    const HighpassSetting setting =
        RetuneHighpass(parameters.Value(ParamIndex::Highpass), parameters.Value(ParamIndex::HighQ), rate);
    ApplyHighpass(highpass[0], setting);
    ApplyHighpass(highpass[1], setting);
    highpassGain = setting.gain;
  }

  // The latch acts once per rising edge of the working value.
  if (parameters.On(ParamIndex::Silence)) {
    if (silenceLatch == 0) {
      silenceLatch = 1;
      SilenceReset();
    }
  } else {
    silenceLatch = 0;
  }
}

void DelayEngine::FillLinesWithSilence() {
  lines[0].Clear();
  lines[1].Clear();
  for (DelayLine& line : lines) line.Fill(kLineSize - 1 - line.Count());
}

void DelayEngine::SilenceReset() {
  FillLinesWithSilence();
  for (AllpassTap& tap : taps) tap.state = 0.0;
  for (BiquadState& state : lowpassStates) state = {};
  highpass[0].Reset();
  highpass[1].Reset();
  // An infinite input level leaves the envelopes infinite for good, and the
  // feedback NaN; a finite history is kept as it is.
  for (DynamicsFollower& follower : followers) {
    if (!std::isfinite(follower.slow) || !std::isfinite(follower.fast)) follower = {};
  }
  aux.DiscardReturnsInFlight();
  aux.UpdateLoopState();
}

// The flow of one piece. Frame after frame, one frame reaches the next only
// through the state: the smoothers, the oscillator, the taps, the noise, the
// follower, the filters, the probe and the lines. All but the lines move on
// whatever the audio does, or only from the input, so each of their steps
// runs over the whole piece before the next begins. The lines are the one
// path from a late step of a frame (the writes) back to an early one of a
// later frame (the reads): the frames go through the loop in sub-pieces
// whose reads reach only samples written before the sub-piece began. Every
// value comes from the same operations on the same operands as frame after
// frame; only independent computations change their order.
void DelayEngine::ProcessPiece(PieceSignals& s, const float* input, float* output, std::int32_t count,
                               double sampleRate) {
  if (count < 1) return;
  laws.Refresh(parameters, ratios, sampleRate, silenceLatch, aux.probe.loopActive);
  smooth.Refresh(laws);
  PlanPiece(s, count);         // steps 1 to 3: the smoothers, the oscillator, the delay times
  TakeInput(s, input, count);  // step 7, and the level that the followers of step 9 take
  for (std::int32_t first = 0; first < count;) {
    const std::int32_t n = SubPieceLength(s, first, count);
    ProcessFrames(s, output, first, n);
    (n > 1 ? paths.framesInPieces : paths.framesAlone) += static_cast<std::uint64_t>(n);
    first += n;
  }
  ProbeSends(s, count);  // step 19
}

// The frames of one sub-piece through the loop, in the flow's order; on a
// sub-piece of one frame, this is the per-sample flow.
void DelayEngine::ProcessFrames(PieceSignals& s, float* output, std::int32_t first, std::int32_t count) {
  ReadLines(s, first, count);            // steps 4 to 6: y
  FeedBack(s, first, count);             // steps 8 to 12: s, f, the sends u, r, z
  Filter(s, first, count);               // steps 13 and 14: l, h
  MixAndWrite(s, output, first, count);  // steps 15 to 18: w, the output, the lines
}

// The smoothers stepped frame by frame, then the laws of their values, the
// oscillator and both read distances of every frame, and the probe's course
// over the piece. A smoother at rest stays at rest for the whole piece, since
// its working value cannot change within it: one trial step tells whether
// the frames must step it. What holds still is worked out once.
void DelayEngine::PlanPiece(PieceSignals& s, std::int32_t count) {
  float smoothed[4][kPieceFrames];
  bool moves[4];
  for (int k = 0; k < 4; ++k) {
    ParameterSmoother& smoother = parameters.smoothers[k];
    ParameterSmoother trial = smoother;
    trial.Step();
    moves[k] = !SameBits(trial.smoothed, smoother.smoothed);
    if (!moves[k]) continue;
    for (std::int32_t i = 0; i < count; ++i) {
      smoother.Step();
      smoothed[k][i] = smoother.smoothed;
    }
  }
  smooth.Refresh(parameters);

  s.inputMoves = moves[SmoothInLevel];
  if (s.inputMoves) {
    for (std::int32_t i = 0; i < count; ++i) {
      const ZeroWetWeights w = smooth.inputCache.Of(1.0f - smoothed[SmoothInLevel][i]);
      s.inputDry[i] = w.dry;
      s.inputZero[i] = w.zeroTerm;
    }
  }

  // The probe's course: each frame's latency before its step, and what the
  // step does to that frame's sends. The returns of the piece are in.
  std::int32_t latency[kPieceFrames];
  s.probing = aux.probe.measuring != 0;
  if (s.probing) {
    const float* const returnLeft = aux.auxBuffer[AuxInL];
    const float* const returnRight = aux.auxBuffer[AuxInR];
    for (std::int32_t i = 0; i < count; ++i) {
      latency[i] = aux.probe.latency;
      s.probeSend[i] = aux.probe.Advance(returnLeft[i], returnRight[i]);
    }
  }

  // With the smoothers of the times at rest and no measurement running, the
  // times move only through the oscillator: not at all when it is held at
  // phase 0 or when the depth is 0.
  const bool timesMove = moves[SmoothModDepth] || moves[SmoothModStereo] || moves[SmoothDelay];
  s.distancesMove = timesMove || s.probing || (!laws.modDisabled && smooth.times.depth != 0.0);
  if (!s.distancesMove) {
    StepLfo(oscillator, laws.modDisabled, laws.lfoIncrement);
    const DoublePair times = DelayTimesAt(smooth.times, oscillator.phase);
    SplitDelays(LessLatency(times, aux.probe.latency), s.distance[0][0], s.distance[1][0]);
    // count - 1 more steps at one increment, modulo 2^32.
    oscillator.phase += static_cast<std::uint32_t>(oscillator.increment) * static_cast<std::uint32_t>(count - 1);
    return;
  }
  DelayTimeLaws frame = smooth.times;
  for (std::int32_t i = 0; i < count; ++i) {
    if (moves[SmoothModDepth]) frame.depth = ModDepthCube(smoothed[SmoothModDepth][i]);
    if (moves[SmoothModStereo]) frame.rightOffset = RightPhaseOffset(smoothed[SmoothModStereo][i]);
    if (moves[SmoothDelay]) {
      frame.delay = smoothed[SmoothDelay][i];
      frame.curve = smooth.curveCache.Of(frame.delay);
    }
    StepLfo(oscillator, laws.modDisabled, laws.lfoIncrement);
    const DoublePair times = DelayTimesAt(frame, oscillator.phase);
    SplitDelays(LessLatency(times, s.probing ? latency[i] : aux.probe.latency), s.distance[0][i], s.distance[1][i]);
  }
}

// The input after level and pan, channel by channel; then the follower,
// frame by frame, on the sum of both magnitudes. A steady input gives every
// frame the values of its first.
void DelayEngine::TakeInput(PieceSignals& s, const float* input, std::int32_t count) {
  const BlockLaws& w = laws;
  const double panWeight[2] = {w.pan.left, w.pan.right};
  // The right follower takes the left one's envelopes: both take the same
  // level in every frame from the same start, so they always hold the same.
  DynamicsFollower follower = followers[0];

  s.unitFactors = false;
  if (!s.inputMoves && SteadyInput(input, count)) {
    float p[2];
    for (int c = 0; c < 2; ++c) {
      const float g = AfterLevel(input[c], smooth.input);
      p[c] = AfterPan(g, panWeight[c]);
      std::fill(s.dry[c], s.dry[c] + count, g);
      std::fill(s.panned[c], s.panned[c] + count, p[c]);
    }
    // The follower's step is a function of its envelopes and the level
    // alone: when a first step leaves the envelopes as they were (both at
    // the floor after a long silence), every step of the piece repeats it.
    const float envelope = Abs(p[0]) + Abs(p[1]);
    DynamicsFollower trial = follower;
    const double factor = trial.Factor(envelope, w.amount, w.decays.slow, w.decays.fast);
    if (SameBits(trial.slow, follower.slow) && SameBits(trial.fast, follower.fast)) {
      std::fill(s.factor, s.factor + count, factor);
    } else {
      std::fill(s.envelope, s.envelope + count, envelope);
      follower.Factors(s.envelope, s.factor, count, w.amount, w.decays.slow, w.decays.fast);
    }
    followers[0] = follower;
    followers[1] = follower;
    return;
  }

  const auto take = [&]<bool kPerFrame>() {
    ForFrames(0, count, [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      const auto in = InputWeightsAt<kPerFrame, F>(s, smooth.input, i);
      F p[2];
#pragma GCC unroll 2
      for (int c = 0; c < 2; ++c) {
        const F g = AfterLevel(LoadChannel<F>(input, c, i), in);
        p[c] = AfterPan(g, panWeight[c]);
        Store(&s.dry[c][i], g);
        Store(&s.panned[c][i], p[c]);
      }
      Store(&s.envelope[i], Abs(p[0]) + Abs(p[1]));
    });
  };
  if (s.inputMoves) {
    take.template operator()<true>();
  } else {
    take.template operator()<false>();
  }

  // With Dynamics at 0 each factor is (fast/slow - 1)·0 + 1, exactly 1 while
  // the envelopes are finite, and they are finite at the end of the piece
  // only if they were all through it (an infinite level stays in both): the
  // envelopes alone then need to run.
  if (w.amount == 0.0) {
    DynamicsFollower followed = follower;
    followed.Follow(s.envelope, count, w.decays.slow, w.decays.fast);
    if (std::isfinite(followed.slow) && std::isfinite(followed.fast)) {
      s.unitFactors = true;
      followers[0] = followed;
      followers[1] = followed;
      return;
    }
  }
  follower.Factors(s.envelope, s.factor, count, w.amount, w.decays.slow, w.decays.fast);
  followers[0] = follower;
  followers[1] = follower;
}

// How many frames from first on go through the loop together: while each
// frame's reads reach only samples that were there when the sub-piece began.
// Frame first + k reads n samples behind the newest (n the distance clamped
// to the count, as the read clamps it); the k samples written since the
// sub-piece began are the k newest, so n >= k keeps the read to the old
// ones. Each frame's push adds a sample without dropping one and its pop
// takes one away, so every read sees the count the line holds now; a full
// line drops its oldest sample in the first push, and that frame goes alone.
std::int32_t DelayEngine::SubPieceLength(const PieceSignals& s, std::int32_t first, std::int32_t count) const {
  const std::int32_t held[2] = {lines[0].Count(), lines[1].Count()};
  if (held[0] == kLineCapacity || held[1] == kLineCapacity) return 1;
  const std::int32_t longest = std::min(count - first, longestSubPiece);
  if (!s.distancesMove) {
    const std::int32_t reach =
        std::min(std::min(s.distance[0][0].whole, held[0]), std::min(s.distance[1][0].whole, held[1]));
    return std::clamp(reach + 1, 1, longest);
  }
  std::int32_t k = 1;
  for (; k < longest; ++k) {
    const std::int32_t i = first + k;
    if (std::min(s.distance[0][i].whole, held[0]) < k || std::min(s.distance[1][i].whole, held[1]) < k) break;
  }
  return k;
}

namespace {

// TapPartial of each read of one channel, frames first to first + count - 1,
// into every other value of partial. Frame first + k reads n samples behind
// the newest, n the distance clamped to the count held; the positions follow
// from the line's end and count as the sub-piece begins. Four frames at a
// time while the distance holds and the eight samples lie in order in the ring.
void ReadPartials(const DelayLine& line, const TapDistance* distance, bool distancesMove, double* partial,
                  std::int32_t first, std::int32_t count) {
  const std::int32_t held = line.Count();
  double* const a = partial + 2 * first;
  std::int32_t k = 0;
  if (!distancesMove) {
    const TapDistance d = distance[0];
    const std::int32_t n = std::min(d.whole, held);
    const std::int32_t oldest = (line.end - 1 - n) & kLineMask;  // x0 of the first frame
    if (n != held && oldest >= 1 && oldest + count <= kLineSize) {
      const DoublePair eta = SplatPair(d.eta);
      for (; k + 4 <= count; k += 4) {
        const Double4 x0 = Widen(Load<Float4>(&line.data[oldest + k]));
        const Double4 x1 = Widen(Load<Float4>(&line.data[oldest + k - 1]));
        const Double4 p = {TapPartial(eta, x0.low, x1.low), TapPartial(eta, x0.high, x1.high)};
        _mm_storel_pd(&a[2 * k], p.low.v);
        _mm_storeh_pd(&a[2 * k + 2], p.low.v);
        _mm_storel_pd(&a[2 * k + 4], p.high.v);
        _mm_storeh_pd(&a[2 * k + 6], p.high.v);
      }
    }
  }
  for (; k < count; ++k) {
    const TapDistance& d = distance[distancesMove ? first + k : 0];
    const std::int32_t n = std::min(d.whole, held);
    const std::int32_t p0 = (line.end - 1 + k - n) & kLineMask;
    // p0 is the slot just before the oldest exactly when n is the count.
    const std::int32_t p1 = n == held ? p0 : ((p0 - 1) & kLineMask);
    a[2 * k] = TapPartial(d.eta, Widen(line.data[p0]), Widen(line.data[p1]));
  }
}

}  // namespace

// The reads, left then right in each frame as the noise sequence goes. Of
// each read's allpass, eta·x0 + x1 needs no earlier read: it is computed for
// the whole sub-piece first, and then only the filter's memory runs frame by
// frame, the two channels side by side; y after Silence and Invert.
void DelayEngine::ReadLines(PieceSignals& s, std::int32_t first, std::int32_t count) {
  noise->Take(s.noise + 2 * first, 2 * count);
  for (int c = 0; c < 2; ++c) ReadPartials(lines[c], s.distance[c], s.distancesMove, s.partial + c, first, count);

  const std::uint32_t keep = KeepMask(laws.silenced);
  const std::uint32_t flip = FlipMask(laws.inverted);
  const TapDistance* const left = s.distance[0];
  const TapDistance* const right = s.distance[1];
  const std::int32_t step = s.distancesMove ? 1 : 0;
  DoublePair y = MakePair(taps[0].state, taps[1].state);
  // Two frames' floats, left and right of each, in the four lanes.
  const auto frame = [&](std::int32_t i) {
    const DoublePair eta = MakePair(left[i * step].eta, right[i * step].eta);
    y = TapOutput(DoublePair{_mm_loadu_pd(&s.partial[2 * i])}, eta, y, DoublePair{_mm_loadu_pd(&s.noise[2 * i])});
    return _mm_cvtpd_ps(y.v);
  };
  const std::int32_t end = first + count;
  std::int32_t i = first;
  for (; i + 2 <= end; i += 2) {
    const __m128 one = frame(i);
    const Float4 both = AfterSilenceAndInvert(Float4{_mm_unpacklo_ps(one, frame(i + 1))}, keep, flip);
    _mm_storel_pi(reinterpret_cast<__m64*>(&s.delayed[0][i]), both.v);  // left, left, right, right
    _mm_storeh_pi(reinterpret_cast<__m64*>(&s.delayed[1][i]), both.v);
  }
  if (i < end) {
    const Float4 last = AfterSilenceAndInvert(Float4{frame(i)}, keep, flip);
    _mm_store_ss(&s.delayed[0][i], last.v);
    _mm_store_ss(&s.delayed[1][i], _mm_shuffle_ps(last.v, last.v, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  taps[0].state = Lane0(y);
  taps[1].state = Lane1(y);
}

// Feedback, sends, returns and saturation, each channel over the sub-piece.
void DelayEngine::FeedBack(PieceSignals& s, std::int32_t first, std::int32_t count) {
  const ZeroDryWeights feedback = laws.feedback;
  const bool toFx = laws.feedbackToFx;
  const bool loop = laws.loopActive;
  const bool unit = s.unitFactors;
  for (int c = 0; c < 2; ++c) {
    const float* const source = s.delayed[laws.pingpong ? 1 - c : c];
    const float* const panned = s.panned[c];
    float* const send = aux.auxBuffer[AuxOutL + c];
    const float* const back = aux.auxBuffer[AuxInL + c];
    float* const f = s.feedback[c];
    float* const z = s.returned[c];
    ForFrames(first, count, [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      F fed = FedBack(Load<F>(source + i), feedback);
      if (!unit) fed = Ducked(LoadWide<F>(&s.factor[i]), fed);  // a factor of 1 leaves it as it is
      const F u = Send(fed, Load<F>(panned + i), toFx);
      Store(f + i, fed);
      Store(send + i, u);
      Store(z + i, Saturated(loop ? Load<F>(back + i) : u));
    });
  }
}

// Both filters, the two channels side by side.
void DelayEngine::Filter(PieceSignals& s, std::int32_t first, std::int32_t count) {
  const float* const z[2] = {s.returned[0], s.returned[1]};
  float* const l[2] = {s.filtered[0], s.filtered[1]};
  FiltersOf(*this).Run(z, l, first, count);
}

// The output, then each line's input; then both ends of each line move on
// by the sub-piece.
void DelayEngine::MixAndWrite(PieceSignals& s, float* output, std::int32_t first, std::int32_t count) {
  // Held in locals, so that the stores through the output and into the lines
  // do not make the loops read them again.
  const CrossfadeWeights mix = laws.mix;
  const bool dryToFx = laws.dryToFx;
  const bool feedbackToFx = laws.feedbackToFx;
  const bool infinite = laws.infinite;
  const bool pingpong = laws.pingpong;
  const double gain = highpassGain;
  if (output != nullptr) {
    ForFrames(first, count, [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      F out[2];
#pragma GCC unroll 2
      for (int c = 0; c < 2; ++c) {
        const F wet = Wet(Load<F>(&s.delayed[c][i]), Load<F>(&s.returned[c][i]), dryToFx, feedbackToFx);
        out[c] = Output(Load<F>(&s.dry[c][i]), wet, mix);
      }
      StoreFrames(output, i, out[0], out[1]);
    });
  }

  for (int c = 0; c < 2; ++c) {
    DelayLine& line = lines[c];
    const std::int32_t held = line.Count();
    const float* const source = s.delayed[pingpong ? 1 - c : c];
    const float* const l = s.filtered[c];
    const float* const f = s.feedback[c];
    const auto input = [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      const F h = AfterHighpassGain(Load<F>(l + i), gain);
      return LineInput(Load<F>(source + i), h, Load<F>(f + i), infinite, feedbackToFx);
    };
    // Four samples at a time up to where the ring wraps.
    const std::int32_t straight = std::min(count, kLineSize - line.end);
    ForFrames(first, straight,
              [&](std::int32_t i, auto lane) { Store(&line.data[line.end + i - first], input(i, lane)); });
    for (std::int32_t i = first + straight; i < first + count; ++i) {
      line.data[(line.end + i - first) & kLineMask] = input(i, 0.0f);
    }
    // Each push drops nothing but on a full line, and each pop takes one.
    line.end = (line.end + count) & kLineMask;
    line.start = (line.start + count + (held == kLineCapacity ? 1 : 0)) & kLineMask;
  }
}

// During a measurement the probe's test signal replaces the sends.
void DelayEngine::ProbeSends(const PieceSignals& s, std::int32_t count) {
  if (!s.probing) return;
  float* const sendLeft = aux.auxBuffer[AuxOutL];
  float* const sendRight = aux.auxBuffer[AuxOutR];
  for (std::int32_t i = 0; i < count; ++i) LatencyProbe::Apply(s.probeSend[i], &sendLeft[i], &sendRight[i]);
}

// A block longer than the aux buffers goes through in pieces of at most 256
// frames, each received, processed and sent in order; the result covers the
// whole block. A negative count is a count of 0.
bool DelayEngine::ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode,
                                const std::int32_t* sampleRate) {
  frames = std::max(frames, 0);
  PieceSignals s;
  if (mode == 0) {
    frames = std::min(frames, kScratchFrames);
    std::fill(scratchBlock, scratchBlock + 2 * frames, 0.0f);
    for (std::int32_t done = 0; done < frames; done += kPieceFrames) {
      ProcessPiece(s, scratchBlock + 2 * done, nullptr, std::min(frames - done, kPieceFrames), *sampleRate);
    }
    return false;
  }

  if (mode == 2) std::fill(samples, samples + 2 * frames, 0.0f);

  bool result = mode == 1;
  std::int32_t done = 0;
  do {
    const std::int32_t count = std::min(frames - done, kPieceFrames);
    float* const block = samples + 2 * done;
    aux.ReceiveReturns(count);
    ProcessPiece(s, block, mode == 1 ? nullptr : block, count, *sampleRate);
    if (mode != 1 && !result && HasSignal(block, 2 * count)) result = true;
    aux.TransmitSends(count);
    done += count;
  } while (done < frames);
  return result;
}

// A mono block passes unchanged and the engine does not advance.
bool DelayEngine::ProcessMono(float*, std::int32_t, std::int32_t mode) { return mode != 0 && mode != 2; }

void DelayEngine::LoadState(ReadBytesFn read, void* reader) {
  FillLinesWithSilence();
  for (AllpassTap& tap : taps) tap.state = 0.0;
  aux.LoadChannels(read, reader);
}

void DelayEngine::SaveState(WriteBytesFn write, void* writer) const { aux.SaveChannels(write, writer); }

}  // namespace sondrel
