#include "engine/delay_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/lanes.h"
#include "engine/noise.h"
#include "filters/filter_pair.h"
#include "filters/has_signal.h"
#include "laws/laws.h"
#include "params/filter_retune.h"

namespace sondrel {

namespace {

// Infinite feeds each line its delayed samples unscaled; a delay that moves
// lets the interpolator gain a little on every pass, so the frozen content is
// held within the saturator's reach. NaN passes, as everywhere in the loop.
constexpr float kFrozenLimit = static_cast<float>(kSaturateCeiling);
inline float LimitFrozen(float v) { return v < -kFrozenLimit ? -kFrozenLimit : (v > kFrozenLimit ? kFrozenLimit : v); }

// Work mode 0 runs the flow on silence here, so it needs no buffer of the
// caller's. Each use zeroes what it needs first; nothing carries over.
float scratchBlock[2 * kScratchFrames];

// Every frame of the interleaved block the same as the first, bit for bit:
// silence (+0 or -0 on either side), as a host sends once a song's sources
// stop and as work modes 0 and 2 give, or a constant. Eight frames at a
// time, so that a steady block costs little to look through; a block with
// sound stops at its first group.
bool SteadyInput(const float* frames, std::int32_t count) {
  std::int32_t i = 1;
#if defined(__SSE2__)
  const __m128i first = _mm_castps_si128(_mm_setr_ps(frames[0], frames[1], frames[0], frames[1]));
  const auto same = [&](std::int32_t k) {
    return _mm_cmpeq_epi32(_mm_castps_si128(_mm_loadu_ps(frames + 2 * k)), first);
  };
  for (i = 0; i + 8 <= count; i += 8) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(i), same(i + 2)), _mm_and_si128(same(i + 4), same(i + 6)));
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  }
  i = i < 1 ? 1 : i;
#endif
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
#if defined(__SSE2__)
  for (const __m128 four = _mm_set1_ps(v); i + 4 <= count; i += 4) _mm_storeu_ps(values + i, four);
#endif
  for (; i < count; ++i) values[i] = v;
}
void FillWith(double* values, std::int32_t count, double v) {
  std::int32_t i = 0;
#if defined(__SSE2__)
  for (const __m128d two = _mm_set1_pd(v); i + 2 <= count; i += 2) _mm_storeu_pd(values + i, two);
#endif
  for (; i < count; ++i) values[i] = v;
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

// The times of a frame before the latency, from the oscillator's phase as the
// frame has stepped it. LfoShape is finite, so its product with a depth of
// exactly 0 is that 0 (of the depth's sign): both modulations are then the
// depth itself, and the cosines are not evaluated.
[[gnu::always_inline]] inline void DelayEngine::DelayTimesOfFrame(std::uint32_t phase, double& left, double& right) {
  const double depth = smooth.depth;
  float modLeft = static_cast<float>(depth);
  float modRight = modLeft;
  if (depth != 0.0) {
    modLeft = Modulation(phase, depth);
    modRight = Modulation(phase - static_cast<std::uint32_t>(smooth.rightOffset), depth);
  }
  const double x = smooth.delay;
  if (laws.waveformB) {
    left = smooth.curveCache.Of(WaveformBPosition(modLeft, x)) * laws.rate;
    right = smooth.curveCache.Of(WaveformBPosition(modRight, x)) * laws.ratio * laws.rate;
  } else {
    const double curve = smooth.curveCache.Of(x);
    left = WaveformATimeLeft(modLeft, curve, laws.rate);
    right = WaveformATimeRight(modRight, curve, laws.ratio, laws.rate);
  }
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

  // With the smoothers at rest, the times move only through the oscillator:
  // not at all when it is held at phase 0 or when the depth is 0.
  steadyTimes = !smoothing && (laws.modDisabled || smooth.depth == 0.0);
  if (steadyTimes) DelayTimesOfFrame(laws.modDisabled ? 0u : oscillator.phase, steadyLeft, steadyRight);

  // Stage by stage needs a constant latency (no measurement runs), lines that
  // are not full (so that each frame's push drops nothing and its pop gives
  // the count back), highpass designs that need no redesign and blend, with
  // as many sections on both sides (as the same setting gives them), and, to
  // keep it simple, smoothers at rest.
  stagesPossible = !smoothing && aux.probe.measuring == 0 && lines[0].Count() < kLineCapacity &&
                   lines[1].Count() < kLineCapacity && highpass[0].designValid != 0 && highpass[1].designValid != 0 &&
                   highpass[0].sectionCount == highpass[1].sectionCount;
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
  double timeLeft = steadyLeft;
  double timeRight = steadyRight;
  if (!steadyTimes) DelayTimesOfFrame(oscillator.phase, timeLeft, timeRight);
  const std::int32_t latency = aux.probe.latency;
  const double delayLeft = LessLatency(timeLeft, latency);
  const double delayRight = LessLatency(timeRight, latency);

  // The reads come before this frame's writes: a sample is heard from the next frame on.
  float yL = static_cast<float>(taps[0].Read(lines[0], smooth.tapDistance[0].Of(delayLeft), sharedNoise));
  float yR = static_cast<float>(taps[1].Read(lines[1], smooth.tapDistance[1].Of(delayRight), sharedNoise));
  if (w.silenced) yL = yR = 0.0f;
  if (w.inverted) {
    yL = -yL;
    yR = -yR;
  }

  const ZeroWetWeights& input = smooth.input;
  const float gL = static_cast<float>(*left * input.dry + input.zeroTerm);
  const float gR = static_cast<float>(*right * input.dry + input.zeroTerm);
  const float pL = static_cast<float>(gL * w.pan.left);
  const float pR = static_cast<float>(gR * w.pan.right);

  const float sL = w.pingpong ? yR : yL;
  const float sR = w.pingpong ? yL : yR;

  // Both followers take the same level in every frame from the same start,
  // so they always hold the same envelopes and give the same factor: the
  // left one is stepped and the right one takes its envelopes.
  const float envelope = std::fabs(pL) + std::fabs(pR);
  const double factor = followers[0].Factor(envelope, w.amount, w.decays.slow, w.decays.fast);
  followers[1] = followers[0];
  const float feedbackL = static_cast<float>(w.feedback.zeroTerm + sL * w.feedback.wet);
  const float feedbackR = static_cast<float>(w.feedback.zeroTerm + sR * w.feedback.wet);
  const float fL = static_cast<float>(factor * feedbackL);
  const float fR = static_cast<float>(factor * feedbackR);

  const float uL = w.feedbackToFx ? fL + pL : pL;
  const float uR = w.feedbackToFx ? fR + pR : pR;
  *sendLeft = uL;
  *sendRight = uR;

  const float rL = w.loopActive ? returnLeft : uL;
  const float rR = w.loopActive ? returnRight : uR;

  const float zL = static_cast<float>(Saturate(rL));
  const float zR = static_cast<float>(Saturate(rR));

  float lL = static_cast<float>(BiquadStep(&zL, &zL + 1, lowpassStates[0], lowpassCoefficients) * lowpassGain);
  float lR = static_cast<float>(BiquadStep(&zR, &zR + 1, lowpassStates[1], lowpassCoefficients) * lowpassGain);
  highpass[0].ProcessOne(lL);
  highpass[1].ProcessOne(lR);
  const float hL = static_cast<float>(lL * highpassGain);
  const float hR = static_cast<float>(lR * highpassGain);

  float wL = yL;
  float wR = yR;
  if (w.dryToFx) {
    wL = w.feedbackToFx ? zL : yL + zL;
    wR = w.feedbackToFx ? zR : yR + zR;
  }

  *left = static_cast<float>(gL * w.mix.dry + wL * w.mix.wet);
  *right = static_cast<float>(gR * w.mix.dry + wR * w.mix.wet);

  if (w.infinite) {
    lines[0].Push(LimitFrozen(sL));
    lines[1].Push(LimitFrozen(sR));
  } else if (w.feedbackToFx) {
    lines[0].Push(hL);
    lines[1].Push(hR);
  } else {
    lines[0].Push(static_cast<float>(Saturate(hL + fL)));
    lines[1].Push(static_cast<float>(Saturate(hR + fR)));
  }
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
// operations on the same operands, only independent computations change
// their order, and the stages run without the chain of one frame's latency:
// the saturations of a piece, for one, are independent of each other.
//
// Where the stages take the two channels, or four frames, side by side,
// they do it with explicit SSE2 conversions: the compiler's own pairing of
// two steps has been seen to drop a narrowing to float between them.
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
      const double delay = LessLatency(c == 0 ? steadyLeft : steadyRight, latency);
      signals.distance[c][0] = smooth.tapDistance[c].Of(delay);
      if (std::min(signals.distance[c][0].whole, held[c]) < count - 1) return false;
    }
    // count steps at one increment, modulo 2^32.
    StepLfo(oscillator, w.modDisabled, w.lfoIncrement);
    oscillator.phase += static_cast<std::uint32_t>(oscillator.increment) * static_cast<std::uint32_t>(count - 1);
    return true;
  }
#if defined(__SSE2__)
  if (!w.waveformB && !w.modDisabled && smooth.depth != 0.0) return PlanModulatedReads(count, held);
#endif
  Lfo lfo = oscillator;
  for (std::int32_t i = 0; i < count; ++i) {
    StepLfo(lfo, w.modDisabled, w.lfoIncrement);
    double time[2];
    DelayTimesOfFrame(lfo.phase, time[0], time[1]);
    for (int c = 0; c < 2; ++c) {
      signals.distance[c][i] = smooth.tapDistance[c].Of(LessLatency(time[c], latency));
      if (std::min(signals.distance[c][i].whole, held[c]) < i) return false;
    }
  }
  oscillator = lfo;
  return true;
}

#if defined(__SSE2__)
// PlanReads for waveform A with the oscillator running, the two channels in
// the lanes of each register: the cosines of both phases, then LfoShape,
// Modulation, the time, LessLatency and SplitDelay as the frame computes
// them. The left time (1 − m)·curve·R is taken as (1 − m)·curve·1·R beside
// the right one's curve·(1 − m)·p/q·R: a product with 1 is exact and
// products commute, so each lane gives the frame's bits. A distance of 2^31
// or more, or not a number, is split as the frame splits it.
bool DelayEngine::PlanModulatedReads(std::int32_t count, const std::int32_t held[2]) {
  const BlockLaws& w = laws;
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d depth = _mm_set1_pd(smooth.depth);
  const __m128d curve = _mm_set1_pd(smooth.curveCache.Of(smooth.delay));
  const __m128d ratio = _mm_set_pd(w.ratio, 1.0);
  const __m128d rate = _mm_set1_pd(w.rate);
  const __m128d latency = _mm_set1_pd(static_cast<double>(aux.probe.latency));
  const __m128d splitLimit = _mm_set1_pd(2147483648.0);
  const __m128d middle = _mm_set1_pd(0.5);
  const std::uint32_t offset = static_cast<std::uint32_t>(smooth.rightOffset);
  const std::int32_t heldLeft = held[0];  // not reloaded after each store of a distance
  const std::int32_t heldRight = held[1];

  // The cosines first, so that no value of the lanes has to live across a call.
  Lfo lfo = oscillator;
  double* const cosines = signals.cosines;
  for (std::int32_t i = 0; i < count; ++i) {
    StepLfo(lfo, false, w.lfoIncrement);
    cosines[2 * i] = std::cos(static_cast<double>(lfo.phase) * kPi / 2147483648.0);
    cosines[2 * i + 1] = std::cos(static_cast<double>(lfo.phase - offset) * kPi / 2147483648.0);
  }

  for (std::int32_t i = 0; i < count; ++i) {
    const __m128d c = _mm_loadu_pd(&cosines[2 * i]);
    // LfoShape: -(2·c·c − 1); Modulation: (shape + 1)·0.5·depth, a float.
    const __m128d shape = _mm_xor_pd(_mm_sub_pd(_mm_mul_pd(_mm_mul_pd(two, c), c), one), sign);
    const __m128d m = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(shape, one), half), depth)));
    __m128d t = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_sub_pd(one, m), curve), ratio), rate);
    // LessLatency: 0 > t ? 0 : t keeps -0 and NaN as t < 0 ? 0 : t does.
    t = _mm_max_pd(_mm_setzero_pd(), _mm_sub_pd(t, latency));

    TapDistance* const d[2] = {&signals.distance[0][i], &signals.distance[1][i]};
    const __m128d distance = _mm_andnot_pd(sign, t);
    if (_mm_movemask_pd(_mm_cmplt_pd(distance, splitLimit)) == 3) {
      // Below 2^31 the truncation is the floor of the magnitude.
      const __m128i whole = _mm_cvttpd_epi32(distance);
      const __m128d m1 = _mm_sub_pd(_mm_sub_pd(distance, _mm_cvtepi32_pd(whole)), middle);
      // AllpassCoefficient of the fractional part.
      __m128d eta = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(0.26337448559670784), m1), _mm_set1_pd(0.3950617283950617));
      eta = _mm_add_pd(_mm_mul_pd(eta, m1), _mm_set1_pd(0.5925925925925926));
      eta = _mm_sub_pd(_mm_mul_pd(eta, m1), _mm_set1_pd(0.8888888888888888));
      eta = _mm_add_pd(_mm_mul_pd(eta, m1), _mm_set1_pd(0.3333333333333333));
      const std::int32_t n[2] = {_mm_cvtsi128_si32(whole), _mm_cvtsi128_si32(_mm_srli_si128(whole, 4))};
      d[0]->whole = std::min(n[0], kLineSize);
      d[1]->whole = std::min(n[1], kLineSize);
      _mm_storel_pd(&d[0]->eta, eta);
      _mm_storeh_pd(&d[1]->eta, eta);
    } else {
      double times[2];
      _mm_storeu_pd(times, t);
      *d[0] = SplitDelay(times[0]);
      *d[1] = SplitDelay(times[1]);
    }
    if (std::min(d[0]->whole, heldLeft) < i || std::min(d[1]->whole, heldRight) < i) return false;
  }
  oscillator = lfo;
  return true;
}
#endif

// The reads, left then right in each frame as the noise sequence goes. Of
// each read's allpass, eta·x0 + x1 needs no earlier read: it is computed for
// the whole piece first, and then only the filter's memory runs frame by
// frame, the two channels side by side.
void DelayEngine::ReadLines(std::int32_t count, const std::int32_t held[2]) {
  sharedNoise.Take(signals.noise, 2 * count);
  ReadPartials(0, count, held[0]);
  ReadPartials(1, count, held[1]);

  if (steadyTimes) {
    RunTapMemories<true>(count);
  } else {
    RunTapMemories<false>(count);
  }
}

// y = partial − eta·y[n-1], then y + noise, each channel's memory in a lane of
// its own; the float of y after Silence (+0, as the frame's assignment of
// 0.0f gives) and Invert (the sign bit flipped, as negation flips it). With
// the times steady, every frame has the distances of frame 0.
template <bool kSteady>
void DelayEngine::RunTapMemories(std::int32_t count) {
  const double* const a = signals.partial;
  const double* const noise = signals.noise;
  const TapDistance* const left = signals.distance[0];
  const TapDistance* const right = signals.distance[1];
#if defined(__SSE2__)
  const __m128 keep = _mm_castsi128_ps(_mm_set1_epi32(laws.silenced ? 0 : -1));
  const __m128 flip = _mm_castsi128_ps(_mm_set1_epi32(laws.inverted ? INT32_MIN : 0));
  const __m128d steadyEta = _mm_set_pd(right[0].eta, left[0].eta);
  __m128d y = _mm_set_pd(taps[1].state, taps[0].state);
  const auto frame = [&](std::int32_t i) {
    const __m128d eta = kSteady ? steadyEta : _mm_set_pd(right[i].eta, left[i].eta);
    y = _mm_sub_pd(_mm_loadu_pd(&a[2 * i]), _mm_mul_pd(eta, y));
    y = _mm_add_pd(y, _mm_loadu_pd(&noise[2 * i]));
    return _mm_xor_ps(_mm_and_ps(_mm_cvtpd_ps(y), keep), flip);  // left, right in lanes 0, 1
  };
  std::int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128 first = frame(i);
    const __m128 both = _mm_unpacklo_ps(first, frame(i + 1));  // left, left, right, right
    _mm_storel_pi(reinterpret_cast<__m64*>(&signals.delayed[0][i]), both);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&signals.delayed[1][i]), both);
  }
  if (i < count) {
    const __m128 last = frame(i);
    _mm_store_ss(&signals.delayed[0][i], last);
    _mm_store_ss(&signals.delayed[1][i], _mm_shuffle_ps(last, last, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  _mm_storel_pd(&taps[0].state, y);
  _mm_storeh_pd(&taps[1].state, y);
#else
  const std::uint32_t keep = laws.silenced ? 0u : ~0u;
  const std::uint32_t flip = laws.inverted ? 0x80000000u : 0u;
  const auto out = [&](double v) {
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(static_cast<float>(v)) & keep) ^ flip);
  };
  double yL = taps[0].state;
  double yR = taps[1].state;
  for (std::int32_t i = 0; i < count; ++i) {
    yL = a[2 * i] - left[kSteady ? 0 : i].eta * yL;
    yL = yL + noise[2 * i];
    yR = a[2 * i + 1] - right[kSteady ? 0 : i].eta * yR;
    yR = yR + noise[2 * i + 1];
    signals.delayed[0][i] = out(yL);
    signals.delayed[1][i] = out(yR);
  }
  taps[0].state = yL;
  taps[1].state = yR;
#endif
}

// eta·x0 + x1 of each read of one channel into every other value of
// signals.partial. Frame i reads n samples behind the newest, n the distance
// clamped to the count; the positions follow from the end and the count at
// the start of the piece. Four frames at a time while the times stand still
// and the eight samples lie in order in the ring.
void DelayEngine::ReadPartials(int channel, std::int32_t count, std::int32_t held) {
  const DelayLine& line = lines[channel];
  double* const a = signals.partial + channel;
  std::int32_t i = 0;
#if defined(__SSE2__)
  if (steadyTimes) {
    const TapDistance d = signals.distance[channel][0];
    const std::int32_t n = std::min(d.whole, held);
    const std::int32_t first = (line.end - 1 - n) & kLineMask;  // x0 of frame 0
    if (n != held && first >= 1 && first + count <= kLineSize) {
      const __m128d eta = _mm_set1_pd(d.eta);
      for (; i + 4 <= count; i += 4) {
        const Lanes x0 = Widen(_mm_loadu_ps(&line.data[first + i]));
        const Lanes x1 = Widen(_mm_loadu_ps(&line.data[first + i - 1]));
        const __m128d low = _mm_add_pd(_mm_mul_pd(eta, x0.low), x1.low);
        const __m128d high = _mm_add_pd(_mm_mul_pd(eta, x0.high), x1.high);
        _mm_storel_pd(&a[2 * i], low);
        _mm_storeh_pd(&a[2 * i + 2], low);
        _mm_storel_pd(&a[2 * i + 4], high);
        _mm_storeh_pd(&a[2 * i + 6], high);
      }
    }
  }
#endif
  const std::int32_t step = steadyTimes ? 0 : 1;
  for (; i < count; ++i) {
    const TapDistance& d = signals.distance[channel][i * step];
    const std::int32_t n = std::min(d.whole, held);
    const std::int32_t p0 = (line.end - 1 + i - n) & kLineMask;
    // p0 is the slot just before the oldest exactly when n is the count.
    const std::int32_t p1 = n == held ? p0 : ((p0 - 1) & kLineMask);
    a[2 * i] = d.eta * static_cast<double>(line.data[p0]) + static_cast<double>(line.data[p1]);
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

  if (count > 0 && SteadyInput(input, count)) {
    float p[2];
    for (int c = 0; c < 2; ++c) {
      const float g = static_cast<float>(input[c] * in.dry + in.zeroTerm);
      p[c] = static_cast<float>(g * panWeight[c]);
      FillWith(signals.dry[c], count, g);
      FillWith(signals.panned[c], count, p[c]);
    }
    // The follower's step is a function of its envelopes and the level
    // alone: when a first step leaves the envelopes as they were (both at
    // the floor after a long silence), every step of the piece repeats it.
    const float envelope = std::fabs(p[0]) + std::fabs(p[1]);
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

  std::int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const __m128 a = _mm_loadu_ps(input + 2 * i);      // L R L R of frames i, i + 1
    const __m128 b = _mm_loadu_ps(input + 2 * i + 4);  // and of i + 2, i + 3
    const __m128 x[2] = {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
    __m128 p[2];
#pragma GCC unroll 2
    for (int c = 0; c < 2; ++c) {
      const __m128 g = ScaledPlus(x[c], in.dry, in.zeroTerm);
      p[c] = Scaled(g, panWeight[c]);
      _mm_storeu_ps(&signals.dry[c][i], g);
      _mm_storeu_ps(&signals.panned[c][i], p[c]);
    }
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    _mm_storeu_ps(&signals.envelope[i], _mm_add_ps(_mm_and_ps(p[0], magnitude), _mm_and_ps(p[1], magnitude)));
  }
#endif
  for (int c = 0; c < 2; ++c) {
    for (std::int32_t k = i; k < count; ++k) {
      const float g = static_cast<float>(input[2 * k + c] * in.dry + in.zeroTerm);
      signals.dry[c][k] = g;
      signals.panned[c][k] = static_cast<float>(g * panWeight[c]);
    }
  }
  for (; i < count; ++i) signals.envelope[i] = std::fabs(signals.panned[0][i]) + std::fabs(signals.panned[1][i]);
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
    float* const z = signals.returned[c];
    std::int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
      const __m128 fed = PlusScaled(feedback.zeroTerm, _mm_loadu_ps(source + i), feedback.wet);
      const __m128 f = TimesEach(&signals.factor[i], fed);
      const __m128 p = _mm_loadu_ps(panned + i);
      const __m128 u = toFx ? _mm_add_ps(f, p) : p;
      _mm_storeu_ps(&signals.feedback[c][i], f);
      _mm_storeu_ps(send + i, u);
      _mm_storeu_ps(z + i, loop ? _mm_loadu_ps(back + i) : u);
    }
#endif
    for (; i < count; ++i) {
      const float fed = static_cast<float>(feedback.zeroTerm + source[i] * feedback.wet);
      const float f = static_cast<float>(signals.factor[i] * fed);
      const float u = toFx ? f + panned[i] : panned[i];
      signals.feedback[c][i] = f;
      send[i] = u;
      z[i] = loop ? back[i] : u;
    }
    for (i = 0; i < count; ++i) z[i] = static_cast<float>(Saturate(z[i]));
  }

  FilterPair filters{lowpassStates, &lowpassCoefficients, lowpassGain, highpass};
  const float* const z[2] = {signals.returned[0], signals.returned[1]};
  float* const l[2] = {signals.filtered[0], signals.filtered[1]};
  filters.Run(z, l, count);
}

// The output, then each line's input; then both ends of each line move on
// by the piece.
void DelayEngine::MixAndWrite(float* output, std::int32_t count) {
  const BlockLaws& w = laws;
  const bool dryToFx = w.dryToFx;
  const bool feedbackToFx = w.feedbackToFx;

  if (output != nullptr) {
    const CrossfadeWeights mix = w.mix;
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128d dryWeight = _mm_set1_pd(mix.dry);
    const __m128d wetWeight = _mm_set1_pd(mix.wet);
    for (; i + 4 <= count; i += 4) {
      __m128 out[2];
#pragma GCC unroll 2
      for (int c = 0; c < 2; ++c) {
        const __m128 y = _mm_loadu_ps(&signals.delayed[c][i]);
        const __m128 z = _mm_loadu_ps(&signals.returned[c][i]);
        const __m128 wet = dryToFx ? (feedbackToFx ? z : _mm_add_ps(y, z)) : y;
        // float(g·dry + wet·wetWeight), lane by lane.
        const Lanes g = Widen(_mm_loadu_ps(&signals.dry[c][i]));
        const Lanes v = Widen(wet);
        out[c] = Narrow({_mm_add_pd(_mm_mul_pd(g.low, dryWeight), _mm_mul_pd(v.low, wetWeight)),
                         _mm_add_pd(_mm_mul_pd(g.high, dryWeight), _mm_mul_pd(v.high, wetWeight))});
      }
      _mm_storeu_ps(output + 2 * i, _mm_unpacklo_ps(out[0], out[1]));
      _mm_storeu_ps(output + 2 * i + 4, _mm_unpackhi_ps(out[0], out[1]));
    }
#endif
    for (; i < count; ++i) {
      for (int c = 0; c < 2; ++c) {
        const float y = signals.delayed[c][i];
        const float z = signals.returned[c][i];
        float wet = y;
        if (dryToFx) wet = feedbackToFx ? z : y + z;
        output[2 * i + c] = static_cast<float>(signals.dry[c][i] * mix.dry + wet * mix.wet);
      }
    }
  }

  // Infinite feeds each line the delayed samples it hears (crossed over by
  // ping-pong); otherwise the line takes the filtered return, scaled by the
  // highpass gain, and with Fb->fx off the echoes beside it, saturated. Four
  // samples at a time up to where the ring wraps.
  const double gain = highpassGain;
  for (int c = 0; c < 2; ++c) {
    float* const data = lines[c].data;
    const std::int32_t end = lines[c].end;
    const float* const l = signals.filtered[c];
    const std::int32_t straight = std::min(count, kLineSize - end);
    std::int32_t i = 0;
    if (w.infinite) {
      const float* const source = signals.delayed[w.pingpong ? 1 - c : c];
#if defined(__SSE2__)
      // max(-limit, x) and min(limit, x) give x when x is NaN, as LimitFrozen does.
      const __m128 high = _mm_set1_ps(kFrozenLimit);
      const __m128 low = _mm_set1_ps(-kFrozenLimit);
      for (; i + 4 <= straight; i += 4) {
        _mm_storeu_ps(data + end + i, _mm_min_ps(high, _mm_max_ps(low, _mm_loadu_ps(source + i))));
      }
#endif
      for (; i < count; ++i) data[(end + i) & kLineMask] = LimitFrozen(source[i]);
    } else if (feedbackToFx) {
#if defined(__SSE2__)
      for (; i + 4 <= straight; i += 4) _mm_storeu_ps(data + end + i, Scaled(_mm_loadu_ps(l + i), gain));
#endif
      for (; i < count; ++i) data[(end + i) & kLineMask] = static_cast<float>(l[i] * gain);
    } else {
      for (; i < count; ++i) {
        const float h = static_cast<float>(l[i] * gain);
        data[(end + i) & kLineMask] = static_cast<float>(Saturate(h + signals.feedback[c][i]));
      }
    }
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

  if (mode == 0) {
    frames = std::min(frames, kScratchFrames);
    std::fill(scratchBlock, scratchBlock + 2 * frames, 0.0f);
    for (std::int32_t done = 0; done < frames; done += kAuxBufferFrames) {
      float* piece = scratchBlock + 2 * done;
      const std::int32_t count = std::min(frames - done, kAuxBufferFrames);
      BeginPiece(*sampleRate);
      if (ProcessPieceInStages(piece, nullptr, count)) continue;
      for (std::int32_t i = 0; i < count; ++i) {
        ProcessFrame(&piece[2 * i], &piece[2 * i + 1], returnLeft[i], returnRight[i], &sendLeft[i], &sendRight[i]);
      }
    }
    return false;
  }

  if (mode == 2) std::fill(samples, samples + 2 * frames, 0.0f);

  bool result = mode == 1;
  std::int32_t done = 0;
  do {
    const std::int32_t count = std::min(frames - done, kAuxBufferFrames);
    float* piece = samples + 2 * done;
    aux.ReceiveReturns(count);
    BeginPiece(*sampleRate);
    if (ProcessPieceInStages(piece, mode == 1 ? nullptr : piece, count)) {
      if (mode != 1 && !result && HasSignal(piece, 2 * count)) result = true;
    } else if (mode == 1) {
      for (std::int32_t i = 0; i < count; ++i) {
        float left = piece[2 * i];
        float right = piece[2 * i + 1];
        ProcessFrame(&left, &right, returnLeft[i], returnRight[i], &sendLeft[i], &sendRight[i]);
      }
    } else {
      for (std::int32_t i = 0; i < count; ++i) {
        ProcessFrame(&piece[2 * i], &piece[2 * i + 1], returnLeft[i], returnRight[i], &sendLeft[i], &sendRight[i]);
      }
      if (!result && HasSignal(piece, 2 * count)) result = true;
    }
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
