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

// The first count values set to v.
void FillWith(float* values, std::int32_t count, float v) {
  std::int32_t i = 0;
  for (const __m128 four = _mm_set1_ps(v); i + 4 <= count; i += 4) _mm_storeu_ps(values + i, four);
  for (; i < count; ++i) values[i] = v;
}
void FillWith(double* values, std::int32_t count, double v) {
  std::int32_t i = 0;
  for (const __m128d two = _mm_set1_pd(v); i + 2 <= count; i += 2) _mm_storeu_pd(values + i, two);
  for (; i < count; ++i) values[i] = v;
}

// The masks of Silence and Invert for AfterSilenceAndInvert.
std::uint32_t KeepMask(bool silenced) { return silenced ? 0u : ~0u; }
std::uint32_t FlipMask(bool inverted) { return inverted ? kFloatSign : 0u; }

// Saturate on two floats at once, narrowed each.
void SaturatePair(float a, float b, float& za, float& zb) {
  const DoublePair z = Saturate(MakePair(a, b));
  za = Narrow(Lane0(z));
  zb = Narrow(Lane1(z));
}

// Both channels' filters as the engine holds them.
FilterStage FiltersOf(DelayEngine& e) { return {e.lowpassStates, &e.lowpassCoefficients, e.lowpassGain, e.highpass}; }

// A whole piece, count frames, in lanes of four and a tail of single frames:
// step(i, lane) with lane a Float4 for frames i to i + 3, then a float.
template <class Step>
[[gnu::always_inline]] inline void ForFrames(std::int32_t count, Step step) {
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) step(i, Float4{});
  for (; i < count; ++i) step(i, 0.0f);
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

// A smoother at rest stays at rest for the whole piece, since its working
// value cannot change within it: one trial step per smoother tells whether
// the frames must step them.
void DelayEngine::BeginPiece(double sampleRate) {
  laws.Refresh(parameters, ratios, sampleRate, silenceLatch, aux.probe.loopActive);
  smoothing = false;
  for (const ParameterSmoother& smoother : parameters.smoothers) {
    ParameterSmoother trial = smoother;
    trial.Step();
    if (!SameBits(trial.smoothed, smoother.smoothed)) smoothing = true;
  }
  smooth.Refresh(parameters);
  smooth.Refresh(laws);

  // With the smoothers at rest, the times move only through the oscillator:
  // not at all when it is held at phase 0 or when the depth is 0.
  steadyTimes = !smoothing && (laws.modDisabled || smooth.times.depth == 0.0);
  if (steadyTimes) {
    steady = DelayTimesAt(smooth.times, laws.modDisabled ? 0u : oscillator.phase);
    steadyLatency = aux.probe.latency;
    SplitDelays(LessLatency(steady, steadyLatency), steadyDistance[0], steadyDistance[1]);
  }

  // Stage by stage needs a constant latency (no measurement runs), lines that
  // are not full (so that each frame's push drops nothing and its pop gives
  // the count back), highpass designs that need no redesign and blend, with
  // as many sections on both sides (as the same setting gives them), and, to
  // keep it simple, smoothers at rest.
  stagesPossible = stagesAllowed && !smoothing && aux.probe.measuring == 0 && lines[0].Count() < kLineCapacity &&
                   lines[1].Count() < kLineCapacity && FiltersOf(*this).Paired();
}

void DelayEngine::StepSmoothers() {
  for (ParameterSmoother& smoother : parameters.smoothers) smoother.Step();
  smooth.Refresh(parameters);
}

// Inlined into the block loops, so that a frame costs no call.
[[gnu::always_inline]] inline void DelayEngine::ProcessFrame(float* left, float* right, float returnLeft,
                                                             float returnRight, float* sendLeft, float* sendRight) {
  const BlockLaws& w = laws;
  if (smoothing) StepSmoothers();

  StepLfo(oscillator, w.modDisabled, w.lfoIncrement);
  const std::int32_t latency = aux.probe.latency;
  TapDistance distance[2] = {steadyDistance[0], steadyDistance[1]};
  if (!steadyTimes || latency != steadyLatency) {
    const DoublePair times = steadyTimes ? steady : DelayTimesAt(smooth.times, oscillator.phase);
    SplitDelays(LessLatency(times, latency), distance[0], distance[1]);
  }

  // The reads come before this frame's writes: a sample is heard from the next frame on.
  const std::uint32_t keep = KeepMask(w.silenced);
  const std::uint32_t flip = FlipMask(w.inverted);
  const float yL = AfterSilenceAndInvert(Narrow(taps[0].Read(lines[0], distance[0], *noise)), keep, flip);
  const float yR = AfterSilenceAndInvert(Narrow(taps[1].Read(lines[1], distance[1], *noise)), keep, flip);

  const float gL = AfterLevel(*left, smooth.input);
  const float gR = AfterLevel(*right, smooth.input);
  const float pL = AfterPan(gL, w.pan.left);
  const float pR = AfterPan(gR, w.pan.right);

  const float sL = w.pingpong ? yR : yL;
  const float sR = w.pingpong ? yL : yR;

  // Both followers take the same level in every frame from the same start,
  // so they always hold the same envelopes and give the same factor: the
  // left one is stepped and the right one takes its envelopes.
  const float envelope = Abs(pL) + Abs(pR);
  const double factor = followers[0].Factor(envelope, w.amount, w.decays.slow, w.decays.fast);
  followers[1] = followers[0];
  const float fL = Ducked(factor, FedBack(sL, w.feedback));
  const float fR = Ducked(factor, FedBack(sR, w.feedback));

  const float uL = Send(fL, pL, w.feedbackToFx);
  const float uR = Send(fR, pR, w.feedbackToFx);
  *sendLeft = uL;
  *sendRight = uR;

  float zL, zR;
  SaturatePair(w.loopActive ? returnLeft : uL, w.loopActive ? returnRight : uR, zL, zR);

  float lL, lR;
  FilterStage filters = FiltersOf(*this);
  if (filters.Paired()) {
    const float* const z[2] = {&zL, &zR};
    float* const l[2] = {&lL, &lR};
    filters.Run(z, l, 1);
  } else {  // a cascade redesigns in this frame
    lL = Narrow(BiquadStep(&zL, &zL + 1, lowpassStates[0], lowpassCoefficients) * lowpassGain);
    lR = Narrow(BiquadStep(&zR, &zR + 1, lowpassStates[1], lowpassCoefficients) * lowpassGain);
    highpass[0].ProcessOne(lL);
    highpass[1].ProcessOne(lR);
  }
  const float hL = AfterHighpassGain(lL, highpassGain);
  const float hR = AfterHighpassGain(lR, highpassGain);

  *left = Output(gL, Wet(yL, zL, w.dryToFx, w.feedbackToFx), w.mix);
  *right = Output(gR, Wet(yR, zR, w.dryToFx, w.feedbackToFx), w.mix);

  float inL, inR;
  if (!w.infinite && !w.feedbackToFx) {
    SaturatePair(hL + fL, hR + fR, inL, inR);
  } else {
    inL = LineInput(sL, hL, fL, w.infinite, w.feedbackToFx);
    inR = LineInput(sR, hR, fR, w.infinite, w.feedbackToFx);
  }
  lines[0].Push(inL);
  lines[1].Push(inR);
  lines[0].Pop();
  lines[1].Pop();

  aux.probe.ProbeFrame(returnLeft, returnRight, sendLeft, sendRight);
}

// Frame after frame, one frame reaches the next only through the state: the
// lines, the oscillator, the taps, the noise, the follower and the filters.
// The lines are the one path from a late stage of a frame (the writes) back
// to an early stage of a later one (the reads); when every read of the piece
// reaches only samples that were there before it, each stage can run over
// all the frames before the next begins. Every value comes from the same
// steps on the same operands, only independent computations change their
// order, and the stages run without the chain of one frame's latency: the
// saturations of a piece, for one, are independent of each other.
bool DelayEngine::ProcessPieceInStages(const float* input, float* output, std::int32_t count) {
  if (!stagesPossible || count < 1) return false;
  // Each frame's push adds a sample without dropping one and its pop takes one
  // away, so every read of the piece sees the count the line holds now.
  const std::int32_t held[2] = {lines[0].Count(), lines[1].Count()};
  if (!PlanReads(count, held)) return false;
  ReadLines(count, held);
  TakeInput(input, count);
  FeedBackAndFilter(count);
  MixAndWrite(output, count);
  return true;
}

// The read distances of the frames, and the oscillator's steps. Frame i reads
// n samples behind the newest (n the distance clamped to the count, as the
// read clamps it); the i samples written since the piece began are the i
// newest, so n >= i keeps the read to the old ones. False when a read would
// reach a new sample: the oscillator is then left as it was.
bool DelayEngine::PlanReads(std::int32_t count, const std::int32_t held[2]) {
  const BlockLaws& w = laws;
  const std::int32_t latency = aux.probe.latency;
  if (steadyTimes) {
    for (int c = 0; c < 2; ++c) {
      signals.distance[c][0] = steadyDistance[c];
      if (std::min(steadyDistance[c].whole, held[c]) < count - 1) return false;
    }
    // count steps at one increment, modulo 2^32.
    StepLfo(oscillator, w.modDisabled, w.lfoIncrement);
    oscillator.phase += static_cast<std::uint32_t>(oscillator.increment) * static_cast<std::uint32_t>(count - 1);
    return true;
  }
  Lfo lfo = oscillator;
  const std::int32_t heldLeft = held[0];  // not reloaded after each store of a distance
  const std::int32_t heldRight = held[1];
  for (std::int32_t i = 0; i < count; ++i) {
    StepLfo(lfo, w.modDisabled, w.lfoIncrement);
    TapDistance& left = signals.distance[0][i];
    TapDistance& right = signals.distance[1][i];
    SplitDelays(LessLatency(DelayTimesAt(smooth.times, lfo.phase), latency), left, right);
    if (std::min(left.whole, heldLeft) < i || std::min(right.whole, heldRight) < i) return false;
  }
  oscillator = lfo;
  return true;
}

// The reads, left then right in each frame as the noise sequence goes. Of
// each read's allpass, eta·x0 + x1 needs no earlier read: it is computed for
// the whole piece first, and then only the filter's memory runs frame by
// frame, the two channels side by side.
void DelayEngine::ReadLines(std::int32_t count, const std::int32_t held[2]) {
  noise->Take(signals.noise, 2 * count);
  ReadPartials(0, count, held[0]);
  ReadPartials(1, count, held[1]);

  if (steadyTimes) {
    RunTapMemories<true>(count);
  } else {
    RunTapMemories<false>(count);
  }
}

// TapOutput on both channels' memories, a lane each, frame by frame; the
// floats of y after Silence and Invert. With the times steady, every frame
// has the distances of frame 0.
template <bool kSteady>
void DelayEngine::RunTapMemories(std::int32_t count) {
  const double* const a = signals.partial;
  const double* const noiseValues = signals.noise;
  const TapDistance* const left = signals.distance[0];
  const TapDistance* const right = signals.distance[1];
  const std::uint32_t keep = KeepMask(laws.silenced);
  const std::uint32_t flip = FlipMask(laws.inverted);
  const DoublePair steadyEta = MakePair(left[0].eta, right[0].eta);
  DoublePair y = MakePair(taps[0].state, taps[1].state);
  // Two frames' floats, left and right of each, in the four lanes.
  const auto frame = [&](std::int32_t i) {
    const DoublePair eta = kSteady ? steadyEta : MakePair(left[i].eta, right[i].eta);
    y = TapOutput(DoublePair{_mm_loadu_pd(&a[2 * i])}, eta, y, DoublePair{_mm_loadu_pd(&noiseValues[2 * i])});
    return _mm_cvtpd_ps(y.v);
  };
  std::int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128 first = frame(i);
    const Float4 both = AfterSilenceAndInvert(Float4{_mm_unpacklo_ps(first, frame(i + 1))}, keep, flip);
    _mm_storel_pi(reinterpret_cast<__m64*>(&signals.delayed[0][i]), both.v);  // left, left, right, right
    _mm_storeh_pi(reinterpret_cast<__m64*>(&signals.delayed[1][i]), both.v);
  }
  if (i < count) {
    const Float4 last = AfterSilenceAndInvert(Float4{frame(i)}, keep, flip);
    _mm_store_ss(&signals.delayed[0][i], last.v);
    _mm_store_ss(&signals.delayed[1][i], _mm_shuffle_ps(last.v, last.v, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  taps[0].state = Lane0(y);
  taps[1].state = Lane1(y);
}

// TapPartial of each read of one channel into every other value of
// signals.partial. Frame i reads n samples behind the newest, n the distance
// clamped to the count; the positions follow from the end and the count at
// the start of the piece. Four frames at a time while the times stand still
// and the eight samples lie in order in the ring.
void DelayEngine::ReadPartials(int channel, std::int32_t count, std::int32_t held) {
  const DelayLine& line = lines[channel];
  double* const a = signals.partial + channel;
  std::int32_t i = 0;
  if (steadyTimes) {
    const TapDistance d = signals.distance[channel][0];
    const std::int32_t n = std::min(d.whole, held);
    const std::int32_t first = (line.end - 1 - n) & kLineMask;  // x0 of frame 0
    if (n != held && first >= 1 && first + count <= kLineSize) {
      const double eta = d.eta;
      for (; i + 4 <= count; i += 4) {
        const Double4 x0 = Widen(Load<Float4>(&line.data[first + i]));
        const Double4 x1 = Widen(Load<Float4>(&line.data[first + i - 1]));
        const Double4 partial = {TapPartial(SplatPair(eta), x0.low, x1.low),
                                 TapPartial(SplatPair(eta), x0.high, x1.high)};
        _mm_storel_pd(&a[2 * i], partial.low.v);
        _mm_storeh_pd(&a[2 * i + 2], partial.low.v);
        _mm_storel_pd(&a[2 * i + 4], partial.high.v);
        _mm_storeh_pd(&a[2 * i + 6], partial.high.v);
      }
    }
  }
  const std::int32_t step = steadyTimes ? 0 : 1;
  for (; i < count; ++i) {
    const TapDistance& d = signals.distance[channel][i * step];
    const std::int32_t n = std::min(d.whole, held);
    const std::int32_t p0 = (line.end - 1 + i - n) & kLineMask;
    // p0 is the slot just before the oldest exactly when n is the count.
    const std::int32_t p1 = n == held ? p0 : ((p0 - 1) & kLineMask);
    a[2 * i] = TapPartial(d.eta, Widen(line.data[p0]), Widen(line.data[p1]));
  }
}

// The input after level and pan, channel by channel; then the follower,
// frame by frame, on the sum of both magnitudes. A steady input gives every
// frame the values of its first.
void DelayEngine::TakeInput(const float* input, std::int32_t count) {
  const BlockLaws& w = laws;
  const ZeroWetWeights in = smooth.input;
  const double panWeight[2] = {w.pan.left, w.pan.right};
  // The right follower takes the left one's envelopes, as in ProcessFrame.
  DynamicsFollower follower = followers[0];

  signals.unitFactors = false;
  if (SteadyInput(input, count)) {
    float p[2];
    for (int c = 0; c < 2; ++c) {
      const float g = AfterLevel(input[c], in);
      p[c] = AfterPan(g, panWeight[c]);
      FillWith(signals.dry[c], count, g);
      FillWith(signals.panned[c], count, p[c]);
    }
    // The follower's step is a function of its envelopes and the level
    // alone: when a first step leaves the envelopes as they were (both at
    // the floor after a long silence), every step of the piece repeats it.
    const float envelope = Abs(p[0]) + Abs(p[1]);
    DynamicsFollower trial = follower;
    const double factor = trial.Factor(envelope, w.amount, w.decays.slow, w.decays.fast);
    if (SameBits(trial.slow, follower.slow) && SameBits(trial.fast, follower.fast)) {
      FillWith(signals.factor, count, factor);
    } else {
      FillWith(signals.envelope, count, envelope);
      follower.Factors(signals.envelope, signals.factor, count, w.amount, w.decays.slow, w.decays.fast);
    }
    followers[0] = follower;
    followers[1] = follower;
    return;
  }

  // Four frames of both channels at a time; then frame by frame.
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 a = _mm_loadu_ps(input + 2 * i);      // L R L R of frames i, i + 1
    const __m128 b = _mm_loadu_ps(input + 2 * i + 4);  // and of i + 2, i + 3
    const Float4 x[2] = {{_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))},
                         {_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))}};
    Float4 p[2];
#pragma GCC unroll 2
    for (int c = 0; c < 2; ++c) {
      const Float4 g = AfterLevel(x[c], in);
      p[c] = AfterPan(g, panWeight[c]);
      Store(&signals.dry[c][i], g);
      Store(&signals.panned[c][i], p[c]);
    }
    Store(&signals.envelope[i], Abs(p[0]) + Abs(p[1]));
  }
  for (; i < count; ++i) {
    float p[2];
    for (int c = 0; c < 2; ++c) {
      const float g = AfterLevel(input[2 * i + c], in);
      p[c] = AfterPan(g, panWeight[c]);
      signals.dry[c][i] = g;
      signals.panned[c][i] = p[c];
    }
    signals.envelope[i] = Abs(p[0]) + Abs(p[1]);
  }
  // With Dynamics at 0 each factor is (fast/slow - 1)·0 + 1, exactly 1 while
  // the envelopes are finite, and they are finite at the end of the piece
  // only if they were all through it (an infinite level stays in both): the
  // envelopes alone then need to run.
  if (w.amount == 0.0) {
    DynamicsFollower followed = follower;
    followed.Follow(signals.envelope, count, w.decays.slow, w.decays.fast);
    if (std::isfinite(followed.slow) && std::isfinite(followed.fast)) {
      signals.unitFactors = true;
      followers[0] = followed;
      followers[1] = followed;
      return;
    }
  }
  follower.Factors(signals.envelope, signals.factor, count, w.amount, w.decays.slow, w.decays.fast);
  followers[0] = follower;
  followers[1] = follower;
}

// Feedback, sends, returns and saturation, each channel over the whole piece;
// then both filters, the two channels side by side.
void DelayEngine::FeedBackAndFilter(std::int32_t count) {
  const ZeroDryWeights feedback = laws.feedback;
  const bool toFx = laws.feedbackToFx;
  const bool loop = laws.loopActive;
  for (int c = 0; c < 2; ++c) {
    const float* const source = signals.delayed[laws.pingpong ? 1 - c : c];
    const float* const panned = signals.panned[c];
    float* const send = aux.auxBuffer[AuxOutL + c];
    const float* const back = aux.auxBuffer[AuxInL + c];
    float* const f = signals.feedback[c];
    float* const z = signals.returned[c];
    const bool unit = signals.unitFactors;
    ForFrames(count, [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      F fed = FedBack(Load<F>(source + i), feedback);
      if (!unit) fed = Ducked(LoadWide<F>(&signals.factor[i]), fed);  // a factor of 1 leaves it as it is
      const F u = Send(fed, Load<F>(panned + i), toFx);
      Store(f + i, fed);
      Store(send + i, u);
      Store(z + i, Saturated(loop ? Load<F>(back + i) : u));
    });
  }

  FilterStage filters = FiltersOf(*this);
  const float* const z[2] = {signals.returned[0], signals.returned[1]};
  float* const l[2] = {signals.filtered[0], signals.filtered[1]};
  filters.Run(z, l, count);
}

// The output, then each line's input; then both ends of each line move on
// by the piece.
void DelayEngine::MixAndWrite(float* output, std::int32_t count) {
  // Held in locals, so that the stores through the output and into the lines
  // do not make the loops read them again.
  const CrossfadeWeights mix = laws.mix;
  const bool dryToFx = laws.dryToFx;
  const bool feedbackToFx = laws.feedbackToFx;
  const bool infinite = laws.infinite;
  const bool pingpong = laws.pingpong;
  const double gain = highpassGain;
  if (output != nullptr) {
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      Float4 out[2];
#pragma GCC unroll 2
      for (int c = 0; c < 2; ++c) {
        const Float4 wet =
            Wet(Load<Float4>(&signals.delayed[c][i]), Load<Float4>(&signals.returned[c][i]), dryToFx, feedbackToFx);
        out[c] = Output(Load<Float4>(&signals.dry[c][i]), wet, mix);
      }
      _mm_storeu_ps(output + 2 * i, _mm_unpacklo_ps(out[0].v, out[1].v));
      _mm_storeu_ps(output + 2 * i + 4, _mm_unpackhi_ps(out[0].v, out[1].v));
    }
    for (; i < count; ++i) {
      for (int c = 0; c < 2; ++c) {
        const float wet = Wet(signals.delayed[c][i], signals.returned[c][i], dryToFx, feedbackToFx);
        output[2 * i + c] = Output(signals.dry[c][i], wet, mix);
      }
    }
  }

  // Four samples at a time up to where the ring wraps.
  for (int c = 0; c < 2; ++c) {
    float* const data = lines[c].data;
    const std::int32_t end = lines[c].end;
    const float* const source = signals.delayed[pingpong ? 1 - c : c];
    const float* const l = signals.filtered[c];
    const float* const f = signals.feedback[c];
    const std::int32_t straight = std::min(count, kLineSize - end);
    const auto write = [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      const F h = AfterHighpassGain(Load<F>(l + i), gain);
      return LineInput(Load<F>(source + i), h, Load<F>(f + i), infinite, feedbackToFx);
    };
    std::int32_t i = 0;
    for (; i + 4 <= straight; i += 4) Store(data + end + i, write(i, Float4{}));
    for (; i < count; ++i) data[(end + i) & kLineMask] = write(i, 0.0f);
  }
  for (DelayLine& line : lines) {
    line.end = (line.end + count) & kLineMask;
    line.start = (line.start + count) & kLineMask;
  }
}

// A block longer than the aux buffers goes through in pieces of at most 256
// frames, each received, processed and sent in order; the result covers the
// whole block. A negative count is a count of 0.
bool DelayEngine::ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode,
                                const std::int32_t* sampleRate) {
  frames = std::max(frames, 0);
  float* const returnLeft = aux.auxBuffer[AuxInL];
  float* const returnRight = aux.auxBuffer[AuxInR];
  float* const sendLeft = aux.auxBuffer[AuxOutL];
  float* const sendRight = aux.auxBuffer[AuxOutR];
  // One piece: stage by stage where that may be, else frame by frame; a null
  // output discards what the frames make of the input.
  const auto piece = [&](float* input, float* output, std::int32_t count) {
    BeginPiece(*sampleRate);
    if (ProcessPieceInStages(input, output, count)) {
      paths.framesInStages += static_cast<std::uint64_t>(count);
      return;
    }
    paths.framesOneByOne += static_cast<std::uint64_t>(count);
    for (std::int32_t i = 0; i < count; ++i) {
      float frame[2] = {input[2 * i], input[2 * i + 1]};
      float* const out = output != nullptr ? &output[2 * i] : frame;
      if (output != nullptr) {
        out[0] = frame[0];
        out[1] = frame[1];
      }
      ProcessFrame(&out[0], &out[1], returnLeft[i], returnRight[i], &sendLeft[i], &sendRight[i]);
    }
  };

  if (mode == 0) {
    frames = std::min(frames, kScratchFrames);
    std::fill(scratchBlock, scratchBlock + 2 * frames, 0.0f);
    for (std::int32_t done = 0; done < frames; done += kAuxBufferFrames) {
      piece(scratchBlock + 2 * done, nullptr, std::min(frames - done, kAuxBufferFrames));
    }
    return false;
  }

  if (mode == 2) std::fill(samples, samples + 2 * frames, 0.0f);

  bool result = mode == 1;
  std::int32_t done = 0;
  do {
    const std::int32_t count = std::min(frames - done, kAuxBufferFrames);
    float* const block = samples + 2 * done;
    aux.ReceiveReturns(count);
    piece(block, mode == 1 ? nullptr : block, count);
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
