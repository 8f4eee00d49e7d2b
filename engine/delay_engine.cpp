#include "engine/delay_engine.h"

#include <algorithm>
#include <cfloat>

#include "engine/filter_stage.h"
#include "engine/flow.h"
#include "engine/lanes.h"
#include "engine/noise.h"
#include "filters/has_signal.h"
#include "laws/laws.h"
#include "params/filter_retune.h"

namespace sondrel {

// What the plan of one piece hands to its frames, indexed by the frame's
// place in the piece. It lives on the stack of the block call: none of it is
// state, and a host's many machines share one cache's worth of it.
struct PieceSignals {
  // While its inputs hold still over the piece, a value's first entry stands
  // for every frame and the rest are not written.
  bool inputMoves;                // In Level's smoother moves: weights per frame
  double inputDry[kPieceFrames];  // CrossfadeDry(1 - level)
  double inputZero[kPieceFrames];  // 0·CrossfadeWet(1 - level)
  bool distancesMove;              // the read distances change from frame to frame
  std::int32_t whole[2 * kPieceFrames];  // of each frame's reads, left and right: TapDistance::whole
  double eta[2 * kPieceFrames];          // and TapDistance::eta
  bool probing;                          // the latency probe measures in this piece
  LatencyProbe::Send probeSend[kPieceFrames];
  double noise[2 * kPieceFrames];  // the reads' noise, left and right of each frame
};

namespace {

// Work mode 0 runs the flow on silence here, so it needs no buffer of the
// caller's. Each use zeroes what it needs first; nothing carries over.
float scratchBlock[2 * kScratchFrames];

// The masks of Silence and Invert for AfterSilenceAndInvert.
std::uint32_t KeepMask(bool silenced) { return silenced ? 0u : ~0u; }
std::uint32_t FlipMask(bool inverted) { return inverted ? kFloatSign : 0u; }

// Both channels' filters as the engine holds them.
FilterStage FiltersOf(DelayEngine& e) { return {e.lowpassStates, &e.lowpassCoefficients, e.lowpassGain, e.highpass}; }

// A double below the smallest normal one in magnitude, but not zero, is 0:
// a filter's state decaying on silence would otherwise settle in the
// subnormals, whose arithmetic stalls many processors.
void FlushSubnormal(double& x) {
  if (x != 0.0 && Abs(x) < DBL_MIN) x = 0.0;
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
  aux.DiscardReturnsInFlight();
  aux.UpdateLoopState();
}

// The flow of one piece. Frame after frame, one frame reaches the next only
// through the state. The smoothers, the oscillator, the delay times, the
// noise and the latency probe move on whatever the audio does: they are
// worked out for the whole piece first. Then the frames go through the loop
// in order, both channels side by side; on a piece of one frame, this is the
// per-sample flow.
void DelayEngine::ProcessPiece(PieceSignals& s, const float* input, float* output, std::int32_t count,
                               double sampleRate) {
  if (count < 1) return;
  laws.Refresh(parameters, ratios, sampleRate, silenceLatch, aux.probe.loopActive);
  smooth.Refresh(laws);
  PlanPiece(s, count);              // steps 1 to 3, and the probe's course of step 19
  noise->Take(s.noise, 2 * count);  // the noise of every read of step 4, in the reads' order

  FilterStage filters = FiltersOf(*this);
  std::int32_t first = 0;
  // A frame goes alone where the loop cannot hold its filters or its lines
  // still: a highpass redesigns on it, or a full line drops its oldest sample.
  if (filters.Stale() || lines[0].Count() == kLineCapacity || lines[1].Count() == kLineCapacity) {
    FiltersAlone alone{filters};
    RunFrames(s, input, output, 0, 1, alone);
    paths.framesAlone += 1;
    first = 1;
  }
  while (first < count) {
    const std::int32_t n = std::min(count - first, longestSubPiece);
    WithPairedFilters(filters, [&](auto& paired) { RunFrames(s, input, output, first, n, paired); });
    (n > 1 ? paths.framesInPieces : paths.framesAlone) += static_cast<std::uint64_t>(n);
    first += n;
  }
  ProbeSends(s, count);  // step 19
  FlushSubnormals();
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
  const auto split = [&](std::int32_t i, DoublePair times, std::int32_t frameLatency) {
    const DistanceParts<DoublePair> parts = SplitDistance(LessLatency(times, frameLatency));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.whole + 2 * i), _mm_cvttpd_epi32(parts.whole.v));
    _mm_storeu_pd(s.eta + 2 * i, parts.eta.v);
  };
  if (!s.distancesMove) {
    StepLfo(oscillator, laws.modDisabled, laws.lfoIncrement);
    split(0, DelayTimesAt(smooth.times, oscillator.phase), aux.probe.latency);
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
    split(i, DelayTimesAt(frame, oscillator.phase), s.probing ? latency[i] : aux.probe.latency);
  }
}

// The frames first to first + count - 1 of the piece through the loop, in
// the flow's order, the two channels of a frame side by side. Frame first + k
// reads n samples behind the newest (n the distance clamped to the count
// held), the newest being the k-th written since the run began; a frame's
// push adds a sample and its pop takes one away, so the count holds, but on
// a full line, which goes alone.
template <bool kDistancesMove, class Filters>
[[gnu::always_inline]] inline void DelayEngine::RunFramesWith(const PieceSignals& s, const float* input, float* output,
                                                              std::int32_t first, std::int32_t count,
                                                              Filters& filters) {
  const BlockLaws& w = laws;
  const std::uint32_t keep = KeepMask(w.silenced);
  const std::uint32_t flip = FlipMask(w.inverted);
  const ZeroWetWeights heldInput = smooth.input;
  const DoublePair pan = MakePair(w.pan.left, w.pan.right);
  const ZeroDryWeights feedback = w.feedback;
  const double amount = w.amount;
  const bool unitFactor = amount == 0.0;  // (fast/slow - 1)·0 + 1 is 1: the envelopes stay finite
  const DoublePair decays = MakePair(w.decays.slow, w.decays.fast);
  const CrossfadeWeights mix = w.mix;
  const bool pingpong = w.pingpong;
  const bool feedbackToFx = w.feedbackToFx;
  const bool dryToFx = w.dryToFx;
  const bool infinite = w.infinite;
  const bool loop = w.loopActive;
  const bool inputMoves = s.inputMoves;
  const double gain = highpassGain;

  const std::int32_t held[2] = {lines[0].Count(), lines[1].Count()};
  const std::int32_t end[2] = {lines[0].end, lines[1].end};
  float* const data[2] = {lines[0].data, lines[1].data};
  const float* const returnLeft = aux.auxBuffer[AuxInL];
  const float* const returnRight = aux.auxBuffer[AuxInR];
  float* const sendLeft = aux.auxBuffer[AuxOutL];
  float* const sendRight = aux.auxBuffer[AuxOutR];
  DoublePair tap = MakePair(taps[0].state, taps[1].state);
  DoublePair envelopes = MakePair(followers[0].slow, followers[0].fast);
  const DoublePair steadyEta = DoublePair{_mm_loadu_pd(s.eta)};

  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t i = first + k;
    const std::int32_t d = kDistancesMove ? i : 0;

    // Steps 4 to 6: y, the reads after Silence and Invert.
    std::int32_t p0[2];
    std::int32_t p1[2];
    for (int c = 0; c < 2; ++c) {
      const std::int32_t n = std::min(s.whole[2 * d + c], held[c]);
      p0[c] = (end[c] - 1 + k - n) & kLineMask;
      // p0 is the slot just before the oldest exactly when n is the count.
      p1[c] = n == held[c] ? p0[c] : ((p0[c] - 1) & kLineMask);
    }
    const DoublePair eta = kDistancesMove ? DoublePair{_mm_loadu_pd(s.eta + 2 * i)} : steadyEta;
    const DoublePair x0 = Widen(LoadPair(&data[0][p0[0]], &data[1][p0[1]]));
    const DoublePair x1 = Widen(LoadPair(&data[0][p1[0]], &data[1][p1[1]]));
    tap = TapOutput(TapPartial(eta, x0, x1), eta, tap, DoublePair{_mm_loadu_pd(s.noise + 2 * i)});
    const FloatPair y = AfterSilenceAndInvert(Narrow(tap), keep, flip);

    // Step 7: g after In Level, p after In Pan.
    const ZeroWetWeights in = inputMoves ? ZeroWetWeights{s.inputDry[i], s.inputZero[i]} : heldInput;
    const FloatPair g = AfterLevel(Outside(LoadFrame(input + 2 * i)), in);
    const FloatPair p = AfterPan(g, pan);

    // Steps 8 and 9: the sources s, the fed-back signal f.
    const FloatPair sources = Sources(y, pingpong);
    envelopes = DynamicsFollower::Envelopes(envelopes, FollowerLevel(p), decays);
    FloatPair f = FedBack(sources, feedback);
    if (!unitFactor) f = Ducked(DynamicsFollower::FactorOf(envelopes, amount), f);

    // Steps 10 to 12: the sends u, the returns r, z.
    const FloatPair u = Send(f, p, feedbackToFx);
    StorePair(sendLeft + i, sendRight + i, u);
    const FloatPair z = Saturated(loop ? Outside(LoadPair(returnLeft + i, returnRight + i)) : u);

    // Steps 13 and 14: l through both filters, h.
    const FloatPair h = AfterHighpassGain(filters.Step(z), gain);

    // Steps 15 and 16: the wet signal w, the output.
    if (output != nullptr) StoreFrame(output + 2 * i, Output(g, Wet(y, z, dryToFx, feedbackToFx), mix));

    // Steps 17 and 18: what the lines take, pushed and popped.
    const FloatPair written = LineInput(sources, h, f, infinite, feedbackToFx);
    data[0][(end[0] + k) & kLineMask] = Left(written);
    data[1][(end[1] + k) & kLineMask] = Right(written);
  }

  taps[0].state = Lane0(tap);
  taps[1].state = Lane1(tap);
  followers[0] = {Lane0(envelopes), Lane1(envelopes)};
  followers[1] = followers[0];
  for (int c = 0; c < 2; ++c) {
    // Each push drops nothing but on a full line, and each pop takes one.
    lines[c].end = (end[c] + count) & kLineMask;
    lines[c].start = (lines[c].start + count + (held[c] == kLineCapacity ? 1 : 0)) & kLineMask;
  }
}

template <class Filters>
void DelayEngine::RunFrames(const PieceSignals& s, const float* input, float* output, std::int32_t first,
                            std::int32_t count, Filters& filters) {
  if (s.distancesMove) {
    RunFramesWith<true>(s, input, output, first, count, filters);
  } else {
    RunFramesWith<false>(s, input, output, first, count, filters);
  }
}

// During a measurement the probe's test signal replaces the sends.
void DelayEngine::ProbeSends(const PieceSignals& s, std::int32_t count) {
  if (!s.probing) return;
  float* const sendLeft = aux.auxBuffer[AuxOutL];
  float* const sendRight = aux.auxBuffer[AuxOutR];
  for (std::int32_t i = 0; i < count; ++i) LatencyProbe::Apply(s.probeSend[i], &sendLeft[i], &sendRight[i]);
}

// At the end of every piece, the filters' and the taps' states.
void DelayEngine::FlushSubnormals() {
  for (int c = 0; c < 2; ++c) {
    FlushSubnormal(taps[c].state);
    FlushSubnormal(lowpassStates[c].s1);
    FlushSubnormal(lowpassStates[c].s2);
    for (FilterSection& section : highpass[c].sections) {
      FlushSubnormal(section.x1);
      FlushSubnormal(section.x2);
      FlushSubnormal(section.y1);
      FlushSubnormal(section.y2);
    }
  }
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
