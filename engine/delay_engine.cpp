#include "engine/delay_engine.h"

#include <algorithm>

#include "engine/filter_stage.h"
#include "engine/flow.h"
#include "laws/laws.h"
#include "params/filter_retune.h"

namespace sondrel {

// What moves whatever the audio does, worked out for a whole piece before
// its frames go round the loop, indexed by the frame's place in the piece.
// Where it holds still over the piece, a value's first entry stands for
// every frame and the rest are not written. Like PieceSignals it lives on
// the stack of the piece: none of it is state.
struct PiecePlan {
  bool moves[kSmootherCount];                    // the smoother moves within the piece
  float smoothed[kSmootherCount][kPieceFrames];  // and its value at each frame, if it does
  double inputDry[kPieceFrames + 1];             // CrossfadeDry(1 - In Level); one more for the lanes' tail
  double inputZero[kPieceFrames + 1];            // 0·CrossfadeWet(1 - In Level)
  bool distancesMove;                            // each frame's reads have distances of their own
  std::int32_t nearest;                          // the smallest whole distance of any read of the piece
  std::int32_t whole[2 * kPieceFrames];          // of each frame's reads, left and right: the whole distance
  double eta[2 * kPieceFrames];                  // and the allpass coefficient
  double noise[2 * kPieceFrames];                // the reads' noise, in the reads' order
};

// The signals the steps of the loop and the output hand on, the left and
// the right of each frame side by side, by the names of the flow's
// diagram (README, "The sample flow").
struct PieceSignals {
  float dry[2 * kPieceFrames];       // g: the input after In Level
  float panned[2 * kPieceFrames];    // p: and after In Pan
  float level[kPieceFrames + 1];     // |p_L| + |p_R|, the followers' level; one more for the lanes' tail
  bool unitFactors;                  // every factor of the followers is 1, and factor is not written
  double factor[kPieceFrames];       // the followers' factor
  double partial[2 * kPieceFrames];  // eta·x0 + x1 of each read
  float delayed[2 * kPieceFrames];   // y: the reads after Silence and Invert
  float fed[2 * kPieceFrames];       // f: the fed-back signal after dynamics
  float returned[2 * kPieceFrames];  // z: Saturate(r)
  float filtered[2 * kPieceFrames];  // l: after the lowpass and the highpass cascade
};

namespace {

// The masks of Silence and Invert for AfterSilenceAndInvert.
std::uint32_t KeepMask(bool silenced) { return silenced ? 0u : ~0u; }
std::uint32_t FlipMask(bool inverted) { return inverted ? kFloatSign : 0u; }

// Both channels' filters as the engine holds them.
FilterStage FiltersOf(DelayEngine& e) {
  return {e.lowpassStates, &e.lowpassCoefficients, e.lowpassGain, &e.highpass, e.highpassStates};
}

// The frames first to first + count - 1 of a piece, two at a time and the
// last one alone: step(i, lane) with lane a Float4 for frames i and i + 1,
// then a FloatPair.
template <class Step>
[[gnu::always_inline]] inline void ForFrames(std::int32_t first, std::int32_t count, Step step) {
  const std::int32_t end = first + count;
  std::int32_t i = first;
  for (; i + 2 <= end; i += 2) step(i, Float4{});
  if (i < end) step(i, FloatPair{});
}

// A law of count values, two frames at a time in lanes: law(i, pair) with
// the values of frames i and i + 1, the last one alone in both lanes.
template <class Law>
[[gnu::always_inline]] inline void ForPairs(const float* values, std::int32_t count, Law law) {
  std::int32_t i = 0;
  for (; i + 2 <= count; i += 2) law(i, MakePair(values[i], values[i + 1]));
  if (i < count) law(i, SplatPair(values[i]));
}

}  // namespace

DelayEngine::DelayEngine() { ratios.Build(); }

bool DelayEngine::Tick(double sampleRate) {
  const RetuneRequests requests = retune;
  if (brought) ++generation;
  brought = false;
  retune = {};

  if (requests.lowpass) {
    const LowpassDesign design =
        RetuneLowpass(working.Value(ParamIndex::Lowpass), working.Value(ParamIndex::LowQ), sampleRate);
    // Both channels' states keep their meaning in the new design.
    const BiquadCarry carry = CarryBetween(lowpassCoefficients, design.coefficients);
    Carry(carry, lowpassStates[0]);
    Carry(carry, lowpassStates[1]);
    lowpassCoefficients = design.coefficients;
    lowpassGain = design.gain;
  }
  if (requests.highpass) {
    const HighpassSetting setting =
        RetuneHighpass(working.Value(ParamIndex::Highpass), working.Value(ParamIndex::HighQ), sampleRate);
    ApplyHighpass(highpass, setting);
    highpassGain = setting.gain;
  }

  // The latch acts once per rising edge of the working value.
  if (working.On(ParamIndex::Silence)) {
    if (silenceLatch == 0) {
      silenceLatch = 1;
      SilenceReset();
      return true;
    }
  } else {
    silenceLatch = 0;
  }
  return false;
}

void DelayEngine::EmptyLines() {
  lines[0].Clear();
  lines[1].Clear();
  for (DelayLine& line : lines) line.Fill(kLineSize - 1 - line.Count());
  for (AllpassTap& tap : taps) tap.state = 0.0;
}

void DelayEngine::SilenceReset() {
  EmptyLines();
  for (BiquadState& state : lowpassStates) state = {};
  highpass.Reset(highpassStates[0]);
  highpass.Reset(highpassStates[1]);
}

// One frame reaches the next only through the state: the smoothers, the
// oscillator, the taps, the noise, the followers, the filters and the
// lines. All but the lines move on whatever the loop does, or only from the
// input: each of their steps runs over the whole piece before the next
// begins. The lines are the one path from a late step of a frame (the
// writes) back to an early one of a later frame (the reads): the frames go
// round the loop in sub-pieces whose reads reach only samples written before
// the sub-piece began. Every value comes from the same operations on the
// same operands as frame after frame; only independent computations change
// their order.
void DelayEngine::ProcessPiece(const float* input, float* output, std::int32_t count, double sampleRate,
                               const AuxLoopPiece& loop) {
  if (count < 1) return;
  if (settings.Refresh(working, generation, ratios, sampleRate, silenceLatch, loop.closed)) {
    smoothedSettings.Refresh(settings);
    held.valid = false;
  }
  PiecePlan plan;
  PieceSignals signals;
  StepSmoothers(plan, count);
  PlanInputLevel(plan, count);
  PlanReads(plan, count, loop);
  noise->Take(plan.noise, 2 * count);
  TakeInput(plan, signals, input, count);
  // A highpass design that went stale at a tick redesigns and blends on the
  // piece's first frame, which goes alone; the rest run with both channels'
  // filters side by side.
  FiltersOf(*this).Over(0, count, [&](auto& filters, std::int32_t from, std::int32_t to) {
    for (std::int32_t first = from; first < to;) {
      const std::int32_t n = SubPieceLength(plan, first, to);
      ReadLines(plan, signals, first, n);
      SendAndReturn(signals, first, n, loop);
      Filter(signals, first, n, filters);
      WriteLines(signals, first, n);
      (n > 1 ? paths.framesInPieces : paths.framesAlone) += static_cast<std::uint64_t>(n);
      first += n;
    }
  });
  if (output != nullptr) MixOutput(signals, output, count);
  FlushTapStates();
}

// A smoother comes to rest exactly on its working value and stays there for
// the whole piece, since that cannot change within it; one still short of it
// moves in every step.
void DelayEngine::StepSmoothers(PiecePlan& plan, std::int32_t count) {
  for (int k = 0; k < kSmootherCount; ++k) {
    ParameterSmoother& smoother = smoothers[k];
    const float target = working.Value(kSmoothedParameter[k]);
    plan.moves[k] = !SameBits(smoother.smoothed, target);
    if (!plan.moves[k]) continue;
    for (std::int32_t i = 0; i < count; ++i) {
      smoother.Step(target);
      plan.smoothed[k][i] = smoother.smoothed;
    }
  }
  if (smoothedSettings.Refresh(smoothers)) held.valid = false;
}

// While In Level glides, the weights of Crossfade(x, 0, 1 - level) of each
// frame, 1 - level subtracted as a float.
void DelayEngine::PlanInputLevel(PiecePlan& plan, std::int32_t count) {
  if (!plan.moves[SmoothInLevel]) return;
  float t[kPieceFrames];
  for (std::int32_t i = 0; i < count; ++i) t[i] = 1.0f - plan.smoothed[SmoothInLevel][i];
  ForPairs(t, count, [&](std::int32_t i, DoublePair frames) {
    _mm_storeu_pd(plan.inputDry + i, CrossfadeDry(frames).v);
    _mm_storeu_pd(plan.inputZero + i, (SplatPair(0.0) * CrossfadeWet(frames)).v);
  });
}

// The oscillator frame by frame, both delay times of every frame less its
// latency, and the reads' distances they make. With the smoothers of the
// times at rest and the latency the same in every frame, the times move
// only through the oscillator, and not at all while it is held at phase 0
// or the depth is 0: then the distances of the last such piece hold, as
// long as the settings and the latency they came from hold.
void DelayEngine::PlanReads(PiecePlan& plan, std::int32_t count, const AuxLoopPiece& loop) {
  const bool timesMove = plan.moves[SmoothModDepth] || plan.moves[SmoothModStereo] || plan.moves[SmoothDelay];
  const std::int32_t* const latencies = loop.latencies;
  const DelayTimeInputs& times = smoothedSettings.times;
  plan.distancesMove = timesMove || latencies != nullptr || (!settings.modDisabled && times.depth != 0.0);
  plan.nearest = kLineSize;
  const auto split = [&](std::int32_t i, DoublePair frameTimes, std::int32_t frameLatency) {
    const DistanceParts<DoublePair> parts = SplitDistance(LessLatency(frameTimes, frameLatency));
    plan.nearest = std::min(plan.nearest, static_cast<std::int32_t>(std::min(Lane0(parts.whole), Lane1(parts.whole))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(plan.whole + 2 * i), _mm_cvttpd_epi32(parts.whole.v));
    _mm_storeu_pd(plan.eta + 2 * i, parts.eta.v);
  };
  if (!plan.distancesMove) {
    // The oscillator's phase is not in the times, but it moves on.
    StepLfo(oscillator, settings.modDisabled, settings.lfoIncrement);
    if (!held.valid || held.latency != loop.latency) {
      split(0, DelayTimesAt(times, oscillator.phase), loop.latency);
      held = {true, loop.latency, {plan.whole[0], plan.whole[1]}, {plan.eta[0], plan.eta[1]}};
    }
    plan.whole[0] = held.whole[0];
    plan.whole[1] = held.whole[1];
    plan.eta[0] = held.eta[0];
    plan.eta[1] = held.eta[1];
    plan.nearest = std::min(plan.whole[0], plan.whole[1]);
    // count - 1 more steps at one increment, modulo 2^32.
    oscillator.phase += static_cast<std::uint32_t>(oscillator.increment) * static_cast<std::uint32_t>(count - 1);
    return;
  }
  double curve[kPieceFrames + 1];  // DelayCurve of the gliding Delay
  if (plan.moves[SmoothDelay]) {
    ForPairs(plan.smoothed[SmoothDelay], count,
             [&](std::int32_t i, DoublePair x) { _mm_storeu_pd(curve + i, DelayCurve(x).v); });
  }
  DelayTimeInputs frame = times;
  for (std::int32_t i = 0; i < count; ++i) {
    if (plan.moves[SmoothModDepth]) frame.depth = ModDepthCube(plan.smoothed[SmoothModDepth][i]);
    if (plan.moves[SmoothModStereo]) frame.rightOffset = RightPhaseOffset(plan.smoothed[SmoothModStereo][i]);
    if (plan.moves[SmoothDelay]) {
      frame.delay = plan.smoothed[SmoothDelay][i];
      frame.curve = curve[i];
    }
    StepLfo(oscillator, settings.modDisabled, settings.lfoIncrement);
    split(i, DelayTimesAt(frame, oscillator.phase), latencies != nullptr ? latencies[i] : loop.latency);
  }
}

// g and p, two frames at a time; then the followers on the sum of both
// magnitudes. The right follower takes the left one's envelopes: both take
// the same level in every frame from the same start, so they always hold
// the same.
void DelayEngine::TakeInput(const PiecePlan& plan, PieceSignals& signals, const float* input, std::int32_t count) {
  const ZeroWetWeights atRest = smoothedSettings.input;
  const DoublePair pan = MakePair(settings.pan.left, settings.pan.right);
  const bool inputMoves = plan.moves[SmoothInLevel];
  ForFrames(0, count, [&](std::int32_t i, auto lane) {
    using F = decltype(lane);
    const F x = Outside(Load<F>(input + 2 * i));
    using D = decltype(PerFrame<F>(plan.inputDry));
    const F g = inputMoves
                    ? AfterLevel(x, ZeroWetLanes<D>{PerFrame<F>(plan.inputDry + i), PerFrame<F>(plan.inputZero + i)})
                    : AfterLevel(x, atRest);
    const F p = AfterPan(g, PerChannel<F>(pan));
    Store(signals.dry + 2 * i, g);
    Store(signals.panned + 2 * i, p);
    StoreFollowerLevels(signals.level + i, p);
  });

  // With Dynamics at 0 each factor is (fast/slow - 1)·0 + 1: exactly 1, the
  // level being finite and so the envelopes.
  const FollowerDecays decays = settings.decays;
  signals.unitFactors = settings.amount == 0.0;
  if (signals.unitFactors) {
    followers[0].Follow(signals.level, count, decays.slow, decays.fast);
  } else {
    followers[0].Factors(signals.level, signals.factor, count, settings.amount, decays.slow, decays.fast);
  }
  followers[1] = followers[0];
}

// How many frames from first on go round the loop together: while each
// frame's reads reach only samples that were there when the sub-piece began.
// Frame first + k reads n samples behind the newest (n the distance clamped
// to the count, as the read clamps it); the k samples written since the
// sub-piece began are the k newest, so n >= k keeps the read to the old
// ones. Each frame's push adds a sample without dropping one and its pop
// takes one away, so every read sees the count the line holds now; a full
// line drops its oldest sample in the first push, and that frame goes alone.
std::int32_t DelayEngine::SubPieceLength(const PiecePlan& plan, std::int32_t first, std::int32_t count) const {
  const std::int32_t count0 = lines[0].Count();
  const std::int32_t count1 = lines[1].Count();
  if (count0 == kLineCapacity || count1 == kLineCapacity) return 1;
  const std::int32_t longest = std::min(count - first, longestSubPiece);
  // Every read of the piece reaching back beyond it, or the distances
  // holding: no need to look at each frame.
  const std::int32_t reach = std::min(std::min(plan.nearest, count0), count1);
  if (reach >= longest - 1 || !plan.distancesMove) return std::clamp(reach + 1, 1, longest);
  std::int32_t k = 1;
  for (; k < longest; ++k) {
    const std::int32_t i = first + k;
    if (std::min(plan.whole[2 * i], count0) < k || std::min(plan.whole[2 * i + 1], count1) < k) break;
  }
  return k;
}

// y: the reads, left then right in each frame as the noise goes. The first
// half of each read's allpass needs no earlier read and is worked out for
// the whole sub-piece first; then the memory runs frame by frame, the two
// channels side by side.
void DelayEngine::ReadLines(const PiecePlan& plan, PieceSignals& signals, std::int32_t first, std::int32_t count) {
  const std::int32_t step = plan.distancesMove ? 2 : 0;
  for (int c = 0; c < 2; ++c) {
    const std::int32_t* const whole = plan.whole + step * first + c;
    const double* const eta = plan.eta + step * first + c;
    double* const partial = signals.partial + 2 * first + c;
    if (plan.distancesMove) {
      AllpassTap::Partials<true>(lines[c], whole, eta, partial, count);
    } else {
      AllpassTap::Partials<false>(lines[c], whole, eta, partial, count);
    }
  }
  const std::uint32_t keep = KeepMask(settings.silenced);
  const std::uint32_t flip = FlipMask(settings.inverted);
  DoublePair y = MakePair(taps[0].state, taps[1].state);
  // Two frames' floats, left and right of each, in the four lanes.
  const auto frame = [&](std::int32_t i) {
    const DoublePair eta = {_mm_loadu_pd(plan.eta + i * step)};
    y = TapOutput(DoublePair{_mm_loadu_pd(signals.partial + 2 * i)}, eta, y,
                  DoublePair{_mm_loadu_pd(plan.noise + 2 * i)});
    return _mm_cvtpd_ps(y.v);
  };
  const std::int32_t end = first + count;
  std::int32_t i = first;
  for (; i + 2 <= end; i += 2) {
    const __m128 one = frame(i);
    Store(signals.delayed + 2 * i, AfterSilenceAndInvert(Float4{_mm_movelh_ps(one, frame(i + 1))}, keep, flip));
  }
  if (i < end) Store(signals.delayed + 2 * i, AfterSilenceAndInvert(FloatPair{frame(i)}, keep, flip));
  taps[0].state = Lane0(y);
  taps[1].state = Lane1(y);
}

// s, f, the sends u, what comes back r, and z.
void DelayEngine::SendAndReturn(PieceSignals& signals, std::int32_t first, std::int32_t count,
                                const AuxLoopPiece& loop) {
  const FeedbackLaw feedback = settings.feedback;
  const bool pingpong = settings.pingpong;
  const bool toFx = settings.feedbackToFx;
  const bool closed = settings.loopClosed;
  const bool unit = signals.unitFactors;
  float* const sendLeft = loop.sends[0];
  float* const sendRight = loop.sends[1];
  const float* const returnLeft = loop.returns[0];
  const float* const returnRight = loop.returns[1];
  ForFrames(first, count, [&](std::int32_t i, auto lane) {
    using F = decltype(lane);
    F f = AfterFeedback(Sources(Load<F>(signals.delayed + 2 * i), pingpong), feedback);
    if (!unit) f = Ducked(PerFrame<F>(signals.factor + i), f);  // a factor of 1 leaves it as it is
    const F u = Send(f, Load<F>(signals.panned + 2 * i), toFx);
    Store(signals.fed + 2 * i, f);
    StoreChannels(sendLeft + i, sendRight + i, u);
    const F r = closed ? Outside(LoadChannels<F>(returnLeft + i, returnRight + i)) : u;
    Store(signals.returned + 2 * i, Saturated(r));
  });
}

// l: both filters, the two channels side by side.
template <class Filters>
void DelayEngine::Filter(PieceSignals& signals, std::int32_t first, std::int32_t count, Filters& filters) {
  filters.Run(signals.returned + 2 * first, signals.filtered + 2 * first, count);
}

// h, and what each line takes, into the lines.
void DelayEngine::WriteLines(const PieceSignals& signals, std::int32_t first, std::int32_t count) {
  const double gain = highpassGain;
  const bool pingpong = settings.pingpong;
  const bool infinite = settings.infinite;
  const bool feedbackToFx = settings.feedbackToFx;
  PushAndPop(lines, count, [&](std::int32_t k, auto lane) {
    using F = decltype(lane);
    const std::int32_t i = first + k;
    const F h = AfterHighpassGain(Load<F>(signals.filtered + 2 * i), gain);
    const F s = Sources(Load<F>(signals.delayed + 2 * i), pingpong);
    return LineInput(s, h, Load<F>(signals.fed + 2 * i), infinite, feedbackToFx);
  });
}

// w, and the output: g crossfaded with w.
void DelayEngine::MixOutput(const PieceSignals& signals, float* output, std::int32_t count) {
  const CrossfadeWeights mix = settings.mix;
  const bool dryToFx = settings.dryToFx;
  const bool feedbackToFx = settings.feedbackToFx;
  ForFrames(0, count, [&](std::int32_t i, auto lane) {
    using F = decltype(lane);
    const F w = Wet(Load<F>(signals.delayed + 2 * i), Load<F>(signals.returned + 2 * i), dryToFx, feedbackToFx);
    Store(output + 2 * i, Output(Load<F>(signals.dry + 2 * i), w, mix));
  });
}

// The filters' states went back through the subnormals' flush; the taps'
// states take it here. The noise every read adds keeps them from ever
// getting there, but the rule is the same for every state.
void DelayEngine::FlushTapStates() {
  const DoublePair flushed = FlushSubnormals(MakePair(taps[0].state, taps[1].state));
  taps[0].state = Lane0(flushed);
  taps[1].state = Lane1(flushed);
}

}  // namespace sondrel
