#include "engine/delay_engine.h"

#include <algorithm>
#include <cfloat>

#include "engine/filter_stage.h"
#include "engine/flow.h"
#include "engine/lanes.h"
#include "engine/noise.h"
#include "laws/laws.h"
#include "params/filter_retune.h"

namespace sondrel {

// What the stages of one piece hand on, indexed by the frame's place in the
// piece, the signals left and right of each frame. It lives on the stack of
// the block call: none of it is state, and a host's many machines share one
// cache's worth of it.
struct PieceSignals {
  // The plan. While its inputs hold still over the piece, a value's first
  // entry stands for every frame and the rest are not written.
  bool inputMoves;                       // In Level's smoother moves: weights per frame
  double inputDry[kPieceFrames + 1];     // CrossfadeDry(1 - level); one more for the lanes' tail
  double inputZero[kPieceFrames + 1];    // 0·CrossfadeWet(1 - level)
  bool distancesMove;                    // the read distances change from frame to frame
  std::int32_t nearest;                  // the smallest whole distance of any read of the piece
  std::int32_t whole[2 * kPieceFrames];  // of each frame's reads: TapDistance::whole
  double eta[2 * kPieceFrames];          // and TapDistance::eta
  double noise[2 * kPieceFrames];        // the reads' noise, in the reads' order

  // The signals.
  float dry[2 * kPieceFrames];       // g: the input after In Level
  float panned[2 * kPieceFrames];    // p: and after In Pan
  float level[kPieceFrames + 1];     // |p_L| + |p_R|, the followers' level; one more for the lanes' tail
  bool unitFactors;                  // every factor of the followers is 1, and factor is not written
  double factor[kPieceFrames];       // the followers' factor
  double partial[2 * kPieceFrames];  // eta·x0 + x1 of each read
  float delayed[2 * kPieceFrames];   // y: the reads after Silence and Invert
  float fed[2 * kPieceFrames];       // f: the fed-back signal after dynamics
  float returned[2 * kPieceFrames];  // z = Saturate(r)
  float filtered[2 * kPieceFrames];  // l, after the lowpass and the highpass cascade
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

}  // namespace

DelayEngine::DelayEngine() { ratios.Build(); }

bool DelayEngine::Tick(double sampleRate) {
  const RetuneRequests requests = retune;
  if (brought) ++generation;
  brought = false;
  retune = {};
  const double rate = sampleRate;

  if (requests.lowpass) {
    const LowpassDesign design =
        RetuneLowpass(working.Value(ParamIndex::Lowpass), working.Value(ParamIndex::LowQ), rate);
    // Both channels' states keep their meaning in the new design.
    const BiquadCarry carry = CarryBetween(lowpassCoefficients, design.coefficients);
    Carry(carry, lowpassStates[0]);
    Carry(carry, lowpassStates[1]);
    lowpassCoefficients = design.coefficients;
    lowpassGain = design.gain;
  }
  if (requests.highpass) {
    const HighpassSetting setting =
        RetuneHighpass(working.Value(ParamIndex::Highpass), working.Value(ParamIndex::HighQ), rate);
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

// The flow of one piece. Frame after frame, one frame reaches the next only
// through the state: the smoothers, the oscillator, the taps, the noise, the
// followers, the filters, the probe and the lines. All but the lines move on
// whatever the loop does, or only from the input: each of their steps runs
// over the whole piece before the next begins. The lines are the one path
// from a late step of a frame (the writes) back to an early one of a later
// frame (the reads): the frames go through the loop in sub-pieces whose
// reads reach only samples written before the sub-piece began. Every value
// comes from the same operations on the same operands as frame after frame;
// only independent computations change their order.
void DelayEngine::ProcessPiece(const float* input, float* output, std::int32_t count, double sampleRate,
                               const AuxLoopPiece& loop) {
  if (count < 1) return;
  PieceSignals s;
  if (laws.Refresh(working, generation, ratios, sampleRate, silenceLatch, loop.closed ? 1 : 0)) {
    smooth.Refresh(laws);
    steady.valid = false;
  }
  PlanPiece(s, count, loop);        // steps 1 to 3
  noise->Take(s.noise, 2 * count);  // the noise of every read of step 4, in the reads' order
  TakeInput(s, input, count);       // step 7, and the followers of step 9
  // A highpass whose design went stale at a tick redesigns and blends on the
  // piece's first frame, each channel through its own cascade, and that
  // frame goes alone; the rest run with both channels' filters as a pair.
  FiltersOf(*this).Over(0, count, [&](auto& filters, std::int32_t from, std::int32_t to) {
    for (std::int32_t first = from; first < to;) {
      const std::int32_t n = SubPieceLength(s, first, to);
      ProcessFrames(s, first, n, filters, loop);
      (n > 1 ? paths.framesInPieces : paths.framesAlone) += static_cast<std::uint64_t>(n);
      first += n;
    }
  });
  if (output != nullptr) MixOutput(s, output, count);  // steps 15 and 16
  // The filters' states went back through the subnormals' flush; the taps'
  // states take it here. The noise every read adds keeps them from ever
  // getting there, but the rule is the same for every state.
  const DoublePair flushed = FlushSubnormals(MakePair(taps[0].state, taps[1].state));
  taps[0].state = Lane0(flushed);
  taps[1].state = Lane1(flushed);
}

// The frames of one sub-piece through the loop, in the flow's order.
template <class Filters>
void DelayEngine::ProcessFrames(PieceSignals& s, std::int32_t first, std::int32_t count, Filters& filters,
                                const AuxLoopPiece& loop) {
  ReadLines(s, first, count);        // steps 4 to 6: y
  FeedBack(s, first, count, loop);   // steps 8 to 12: s, f, the sends u, r, z
  Filter(s, first, count, filters);  // steps 13 and 14: l
  WriteLines(s, first, count);       // steps 14, 17 and 18: h, the lines
}

// The smoothers stepped frame by frame, then the laws of their values, the
// oscillator and both read distances of every frame. A smoother comes to
// rest exactly on its working value and stays there for the whole piece,
// since that cannot change within it; one still short of it moves in every
// step. What holds still is worked out once.
void DelayEngine::PlanPiece(PieceSignals& s, std::int32_t count, const AuxLoopPiece& loop) {
  float smoothed[4][kPieceFrames];
  bool moves[4];
  for (int k = 0; k < kSmootherCount; ++k) {
    ParameterSmoother& smoother = smoothers[k];
    const float target = working.Value(kSmoothedParameter[k]);
    moves[k] = !SameBits(smoother.smoothed, target);
    if (!moves[k]) continue;
    for (std::int32_t i = 0; i < count; ++i) {
      smoother.Step(target);
      smoothed[k][i] = smoother.smoothed;
    }
  }
  if (smooth.Refresh(smoothers)) steady.valid = false;

  // The laws of moving smoothed values, two frames at a time in lanes.
  const auto pairs = [count](const float* values, auto law) {
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) law(i, MakePair(values[i], values[i + 1]));
    if (i < count) law(i, SplatPair(values[i]));
  };
  s.inputMoves = moves[SmoothInLevel];
  if (s.inputMoves) {
    // Crossfade(x, 0, t) with t = 1 - level, subtracted as a float.
    float t[kPieceFrames];
    for (std::int32_t i = 0; i < count; ++i) t[i] = 1.0f - smoothed[SmoothInLevel][i];
    pairs(t, [&](std::int32_t i, DoublePair frames) {
      _mm_storeu_pd(s.inputDry + i, CrossfadeDry(frames).v);
      _mm_storeu_pd(s.inputZero + i, (SplatPair(0.0) * CrossfadeWet(frames)).v);
    });
  }
  double curve[kPieceFrames + 1];  // DelayCurve of the moving Delay
  if (moves[SmoothDelay]) {
    pairs(smoothed[SmoothDelay], [&](std::int32_t i, DoublePair x) { _mm_storeu_pd(curve + i, DelayCurve(x).v); });
  }

  // With the smoothers of the times at rest and the latency the same in
  // every frame, the times move only through the oscillator: not at all when
  // it is held at phase 0 or when the depth is 0.
  const bool timesMove = moves[SmoothModDepth] || moves[SmoothModStereo] || moves[SmoothDelay];
  const std::int32_t* const latencies = loop.latencies;
  s.distancesMove = timesMove || latencies != nullptr || (!laws.modDisabled && smooth.times.depth != 0.0);
  s.nearest = kLineSize;
  const auto split = [&](std::int32_t i, DoublePair times, std::int32_t frameLatency) {
    const DistanceParts<DoublePair> parts = SplitDistance(LessLatency(times, frameLatency));
    s.nearest = std::min(s.nearest, static_cast<std::int32_t>(std::min(Lane0(parts.whole), Lane1(parts.whole))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.whole + 2 * i), _mm_cvttpd_epi32(parts.whole.v));
    _mm_storeu_pd(s.eta + 2 * i, parts.eta.v);
  };
  if (!s.distancesMove) {
    // The times hold whatever the oscillator's phase, which the step below
    // leaves out of them: as long as the laws and the latency hold, so do
    // the distances of the last such piece.
    StepLfo(oscillator, laws.modDisabled, laws.lfoIncrement);
    if (!steady.valid || steady.latency != loop.latency) {
      split(0, DelayTimesAt(smooth.times, oscillator.phase), loop.latency);
      steady = {true, loop.latency, {s.whole[0], s.whole[1]}, {s.eta[0], s.eta[1]}};
    }
    s.whole[0] = steady.whole[0];
    s.whole[1] = steady.whole[1];
    s.eta[0] = steady.eta[0];
    s.eta[1] = steady.eta[1];
    s.nearest = std::min(s.whole[0], s.whole[1]);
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
      frame.curve = curve[i];
    }
    StepLfo(oscillator, laws.modDisabled, laws.lfoIncrement);
    split(i, DelayTimesAt(frame, oscillator.phase), latencies != nullptr ? latencies[i] : loop.latency);
  }
}

// The input after level and pan, two frames at a time; then the followers,
// frame by frame, on the sum of both magnitudes. The right follower takes
// the left one's envelopes: both take the same level in every frame from
// the same start, so they always hold the same.
void DelayEngine::TakeInput(PieceSignals& s, const float* input, std::int32_t count) {
  const ZeroWetWeights held = smooth.input;
  const DoublePair pan = MakePair(laws.pan.left, laws.pan.right);
  const bool inputMoves = s.inputMoves;
  ForFrames(0, count, [&](std::int32_t i, auto lane) {
    using F = decltype(lane);
    const F x = Outside(Load<F>(input + 2 * i));
    using D = decltype(PerFrame<F>(s.inputDry));
    const F g = inputMoves ? AfterLevel(x, ZeroWetLanes<D>{PerFrame<F>(s.inputDry + i), PerFrame<F>(s.inputZero + i)})
                           : AfterLevel(x, held);
    const F p = AfterPan(g, BothFrames<F>(pan));
    Store(s.dry + 2 * i, g);
    Store(s.panned + 2 * i, p);
    StoreFollowerLevels(s.level + i, p);
  });

  // With Dynamics at 0 each factor is (fast/slow - 1)·0 + 1: exactly 1, the
  // level being finite and so the envelopes.
  const FollowerDecays decays = laws.decays;
  s.unitFactors = laws.amount == 0.0;
  if (s.unitFactors) {
    followers[0].Follow(s.level, count, decays.slow, decays.fast);
  } else {
    followers[0].Factors(s.level, s.factor, count, laws.amount, decays.slow, decays.fast);
  }
  followers[1] = followers[0];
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
  // Every read of the piece reaching back beyond it, or the distances
  // holding: no need to look at each frame.
  const std::int32_t reach = std::min(std::min(s.nearest, held[0]), held[1]);
  if (reach >= longest - 1 || !s.distancesMove) return std::clamp(reach + 1, 1, longest);
  std::int32_t k = 1;
  for (; k < longest; ++k) {
    const std::int32_t i = first + k;
    if (std::min(s.whole[2 * i], held[0]) < k || std::min(s.whole[2 * i + 1], held[1]) < k) break;
  }
  return k;
}

// The reads, left then right in each frame as the noise sequence goes. Of
// each read's allpass, eta·x0 + x1 needs no earlier read: it is computed for
// the whole sub-piece first, and then only the filter's memory runs frame by
// frame, the two channels side by side; y after Silence and Invert.
void DelayEngine::ReadLines(PieceSignals& s, std::int32_t first, std::int32_t count) {
  const std::int32_t step = s.distancesMove ? 2 : 0;
  for (int c = 0; c < 2; ++c) {
    const std::int32_t* const whole = s.whole + step * first + c;
    const double* const eta = s.eta + step * first + c;
    double* const partial = s.partial + 2 * first + c;
    if (s.distancesMove) {
      AllpassTap::Partials<true>(lines[c], whole, eta, partial, count);
    } else {
      AllpassTap::Partials<false>(lines[c], whole, eta, partial, count);
    }
  }
  const std::uint32_t keep = KeepMask(laws.silenced);
  const std::uint32_t flip = FlipMask(laws.inverted);
  DoublePair y = MakePair(taps[0].state, taps[1].state);
  // Two frames' floats, left and right of each, in the four lanes.
  const auto frame = [&](std::int32_t i) {
    const DoublePair eta = {_mm_loadu_pd(s.eta + i * step)};
    y = TapOutput(DoublePair{_mm_loadu_pd(s.partial + 2 * i)}, eta, y, DoublePair{_mm_loadu_pd(s.noise + 2 * i)});
    return _mm_cvtpd_ps(y.v);
  };
  const std::int32_t end = first + count;
  std::int32_t i = first;
  for (; i + 2 <= end; i += 2) {
    const __m128 one = frame(i);
    Store(s.delayed + 2 * i, AfterSilenceAndInvert(Float4{_mm_movelh_ps(one, frame(i + 1))}, keep, flip));
  }
  if (i < end) Store(s.delayed + 2 * i, AfterSilenceAndInvert(FloatPair{frame(i)}, keep, flip));
  taps[0].state = Lane0(y);
  taps[1].state = Lane1(y);
}

// Feedback, sends, returns and saturation over the sub-piece.
void DelayEngine::FeedBack(PieceSignals& s, std::int32_t first, std::int32_t count, const AuxLoopPiece& loop) {
  const FeedbackLaw feedback = laws.feedback;
  const bool pingpong = laws.pingpong;
  const bool toFx = laws.feedbackToFx;
  const bool closed = laws.loopActive;
  const bool unit = s.unitFactors;
  float* const sendLeft = loop.sends[0];
  float* const sendRight = loop.sends[1];
  const float* const returnLeft = loop.returns[0];
  const float* const returnRight = loop.returns[1];
  ForFrames(first, count, [&](std::int32_t i, auto lane) {
    using F = decltype(lane);
    F f = FedBack(Sources(Load<F>(s.delayed + 2 * i), pingpong), feedback);
    if (!unit) f = Ducked(PerFrame<F>(s.factor + i), f);  // a factor of 1 leaves it as it is
    const F u = Send(f, Load<F>(s.panned + 2 * i), toFx);
    Store(s.fed + 2 * i, f);
    StoreChannels(sendLeft + i, sendRight + i, u);
    Store(s.returned + 2 * i, Saturated(closed ? Outside(LoadChannels<F>(returnLeft + i, returnRight + i)) : u));
  });
}

// Both filters, the two channels side by side: l.
template <class Filters>
void DelayEngine::Filter(PieceSignals& s, std::int32_t first, std::int32_t count, Filters& filters) {
  filters.Run(s.returned + 2 * first, s.filtered + 2 * first, count);
}

// h and what each line takes, two frames at a time, into the lines.
void DelayEngine::WriteLines(PieceSignals& s, std::int32_t first, std::int32_t count) {
  const double gain = highpassGain;
  const bool pingpong = laws.pingpong;
  const bool infinite = laws.infinite;
  const bool feedbackToFx = laws.feedbackToFx;
  PushAndPop(lines, count, [&](std::int32_t k, auto lane) {
    using F = decltype(lane);
    const std::int32_t i = first + k;
    const F h = AfterHighpassGain(Load<F>(s.filtered + 2 * i), gain);
    return LineInput(Sources(Load<F>(s.delayed + 2 * i), pingpong), h, Load<F>(s.fed + 2 * i), infinite, feedbackToFx);
  });
}

// The output: the input after In Level crossfaded with the wet signal.
void DelayEngine::MixOutput(const PieceSignals& s, float* output, std::int32_t count) {
  const CrossfadeWeights mix = laws.mix;
  const bool dryToFx = laws.dryToFx;
  const bool feedbackToFx = laws.feedbackToFx;
  ForFrames(0, count, [&](std::int32_t i, auto lane) {
    using F = decltype(lane);
    const F wet = Wet(Load<F>(s.delayed + 2 * i), Load<F>(s.returned + 2 * i), dryToFx, feedbackToFx);
    Store(output + 2 * i, Output(Load<F>(s.dry + 2 * i), wet, mix));
  });
}

}  // namespace sondrel
