#include "engine/delay_engine.h"

#include <algorithm>

#include "elementary/processor.h"
#include "engine/flow.h"
#include "laws/laws.h"
#include "params/filter_retune.h"

namespace sondrel {

namespace {

// The masks of Silence and Invert for AfterSilenceAndInvert.
std::uint32_t KeepMask(bool silenced) { return silenced ? 0u : ~0u; }
std::uint32_t FlipMask(bool inverted) { return inverted ? kFloatSign : 0u; }

// Both channels' filters as the engine holds them.
FilterStage FiltersOf(DelayEngine& e) {
  return {&e.filterStates, &e.lowpassCoefficients, e.lowpassGain, &e.highpass, &e.pairedDesigns};
}

}  // namespace

DelayEngine::DelayEngine() : wide(HasAvx2() ? &kQuadSteps : &kPairSteps) { ratios.Build(); }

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
    for (int c = 0; c < 2; ++c) {
      BiquadState state = filterStates.Lowpass(c);
      Carry(carry, state);
      filterStates.SetLowpass(c, state);
    }
    lowpassCoefficients = design.coefficients;
    lowpassGain = design.gain;
    pairedDesigns.PairLowpass(lowpassCoefficients, lowpassGain);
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
  // Both channels' states cleared, the cascade's designed if it is stale.
  filterStates = {};
  CascadeState cleared;
  highpass.Reset(cleared);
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
  StepSmoothers(plan, count);
  if (plan.moves[SmoothInLevel]) wide->inputLevel(plan, count);
  PlanReads(plan, count, loop);
  noise->Take(plan.noise, 2 * count);
  PieceSignals signals;
  wide->takeInput(plan, signals, input, settings, smoothedSettings.input, count);
  FollowInput(signals, count);
  // A highpass design that went stale at a tick redesigns and blends on the
  // piece's first frame, which goes alone; the rest run with both channels'
  // filters side by side.
  FiltersOf(*this).Over(0, count, [&](auto& filters, std::int32_t from, std::int32_t to) {
    for (std::int32_t first = from; first < to;) {
      const std::int32_t n = SubPieceLength(plan, first, to);
      ReadLines(plan, signals, first, n);
      wide->sendAndReturn(signals, first, n, settings, loop);
      Filter(signals, first, n, filters);
      wide->writeLines(signals, first, n, settings, highpassGain, lines);
      (n > 1 ? paths.framesInPieces : paths.framesAlone) += static_cast<std::uint64_t>(n);
      first += n;
    }
  });
  if (output != nullptr) wide->mixOutput(signals, output, count, settings);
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
    // ParameterSmoother::Step frame by frame, its float kept in a register:
    // s + (target - s)·c in double, narrowed; a step that leaves s as it
    // was takes Step itself, which moves it by one float step instead.
    const __m128d goal = _mm_set_sd(target);
    const __m128d coefficient = _mm_set_sd(ParameterSmoother::kCoefficient);
    __m128 value = _mm_set_ss(smoother.smoothed);
    float* const out = plan.smoothed[k];
    for (std::int32_t i = 0; i < count; ++i) {
      const __m128d s = _mm_cvtps_pd(value);
      const __m128 next = _mm_cvtpd_ps(_mm_add_sd(s, _mm_mul_sd(_mm_sub_sd(goal, s), coefficient)));
      if (_mm_ucomieq_ss(next, value)) [[unlikely]] {
        smoother.smoothed = _mm_cvtss_f32(value);
        smoother.Step(target);
        value = _mm_set_ss(smoother.smoothed);
      } else {
        value = next;
      }
      _mm_store_ss(out + i, value);
    }
    smoother.smoothed = _mm_cvtss_f32(value);
  }
  if (smoothedSettings.Refresh(smoothers)) held.valid = false;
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
  const DistanceInputs in = {&times, settings.modDisabled, settings.lfoIncrement, latencies, loop.latency};
  wide->distances(plan, oscillator, in, count);
}

// The followers on the sum of both magnitudes of each frame's p. The right
// follower takes the left one's envelopes: both take the same level in every
// frame from the same start, so they always hold the same.
void DelayEngine::FollowInput(PieceSignals& signals, std::int32_t count) {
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
  wide->partials(lines, plan, first, count, signals.partial);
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

// l: both filters, the two channels side by side.
template <class Filters>
void DelayEngine::Filter(PieceSignals& signals, std::int32_t first, std::int32_t count, Filters& filters) {
  filters.Run(signals.returned + 2 * first, signals.filtered + 2 * first, count);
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
