// The flow of one piece of a block, top to bottom: the steps of
// DelayEngine::ProcessPiece, each a loop over the piece's frames (or a run
// of them) that hands its signals to the next through the piece's records
// (engine/piece.h), all in one function for each build of the wide steps
// (wide_steps_pair.cpp, wide_steps_quad.cpp), so that a piece, however short,
// costs one call and one reading of its settings. Only those two files
// include it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/delay_engine.h"
#include "engine/filter_stage.h"
#include "engine/flow.h"
#include "engine/wide_steps.h"
#include "laws/laws.h"

namespace sondrel {

template <class Lanes>
struct PieceFlow {
  using Steps = WideStepsOf<Lanes>;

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
  static void Piece(DelayEngine& e, const float* input, float* output, std::int32_t count, double sampleRate,
                    const AuxLoopPiece& loop) {
    // A short piece in one pass, in a function of its own that sets up
    // nothing of the longer pieces' steps; a highpass design that went stale
    // at a tick takes the steps below, which redesign and blend on the first
    // frame.
    if (count >= 1 && count <= kOnePassFrames && e.longestSubPiece >= kPieceFrames && e.highpass.designValid != 0) {
      ShortPiece(e, input, output, count, sampleRate, loop);
    } else if (count >= 1) {
      StepsPiece(e, input, output, count, sampleRate, loop);
    }
  }

  // A piece through the steps over runs of frames.
  [[gnu::noinline]] static void StepsPiece(DelayEngine& e, const float* input, float* output, std::int32_t count,
                                           double sampleRate, const AuxLoopPiece& loop) {
    PiecePlan plan;
    PlanPiece<false>(e, plan, count, sampleRate, loop);
    PieceSignals signals;
    Steps::TakeInput(plan, signals, input, e.settings, e.smoothedSettings.input, count);
    FollowInput(e, signals, count);
    // A highpass design that went stale at a tick redesigns and blends on the
    // piece's first frame, which goes alone; the rest run with both channels'
    // filters side by side.
    FilterStage stage = {&e.filterStates, &e.lowpassCoefficients, e.lowpassGain, &e.highpass, &e.pairedDesigns};
    stage.Over(0, count, [&](auto& filters, std::int32_t from, std::int32_t to) {
      for (std::int32_t first = from; first < to;) {
        const std::int32_t n = SubPieceLength(e, plan, first, to);
        if constexpr (Lanes::kQuad) {
          ReadAndSend(e, plan, signals, first, n, loop);
        } else {
          // The SSE2 build's two steps in calls of their own: GCC lays out
          // their registers better so.
          ReadLinesAlone(e, plan, signals, first, n);
          SendAndReturnAlone(signals, first, n, e.settings, loop);
        }
        filters.Run(signals.returned + 2 * first, signals.filtered + 2 * first, n);  // l
        Steps::WriteLines(signals, first, n, e.settings, e.highpassGain, e.lines);
        (n > 1 ? e.paths.framesInPieces : e.paths.framesAlone) += static_cast<std::uint64_t>(n);
        first += n;
      }
    });
    if (output != nullptr) Steps::MixOutput(signals, output, count, e.settings);
    FlushTapStates(e);
  }

  [[gnu::noinline]] static void ShortPiece(DelayEngine& e, const float* input, float* output, std::int32_t count,
                                           double sampleRate, const AuxLoopPiece& loop) {
    PiecePlan plan;
    PlanPiece<true>(e, plan, count, sampleRate, loop);
    FramesOneByOne(e, plan, input, output, count, loop);
    e.paths.framesAlone += static_cast<std::uint64_t>(count);
  }

  // What moves whatever the audio does, and the reads' noise, over the piece:
  // the settings first, when the working values, the rate, the latch or the
  // loop changed.
  // A short piece (kShort) reads distances that hold where the engine holds
  // them, and needs no nearest one.
  template <bool kShort>
  [[gnu::always_inline]] static void PlanPiece(DelayEngine& e, PiecePlan& plan, std::int32_t count, double sampleRate,
                                               const AuxLoopPiece& loop) {
    if (e.settings.Refresh(e.working, e.generation, e.ratios, sampleRate, e.silenceLatch, loop.closed)) {
      e.smoothedSettings.Refresh(e.settings);
      e.held.valid = false;
    }
    StepSmoothers(e, plan, count);
    if (plan.moves[SmoothInLevel]) InputLevel(plan, count);
    PlanReads<kShort>(e, plan, count, loop);
    e.noise->Take(plan.noise, 2 * count);
  }

  // In Level's law while it glides, out of line: the wide lanes it takes
  // would have every piece's frame aligned for them.
  [[gnu::noinline]] static void InputLevel(PiecePlan& plan, std::int32_t count) { Steps::InputLevel(plan, count); }

  // The loop and the output of a short piece, frame by frame: each frame's
  // reads see the lines as the frame before left them, so that no read can
  // reach a sample of its own frame, and every value comes from the same steps
  // as over runs of frames (engine/flow.h), on one frame's lanes.
  [[gnu::always_inline]] static void FramesOneByOne(DelayEngine& e, const PiecePlan& plan, const float* input,
                                                    float* output, std::int32_t count, const AuxLoopPiece& loop) {
    if (e.pairedDesigns.highpassDesigns != e.highpass.designs) e.pairedDesigns.PairHighpass(e.highpass);
    // A single frame has a body of its own: no state to carry from frame to
    // frame in registers.
    const auto through = [&]<int Sections>() {
      if (count == 1) {
        FramesThrough<Sections, 1>(e, plan, input, output, 1, loop);
      } else {
        FramesThrough<Sections, 0>(e, plan, input, output, count, loop);
      }
    };
    switch (e.pairedDesigns.sectionCount) {
      case 0: through.template operator()<0>(); break;
      case 1: through.template operator()<1>(); break;
      case 2: through.template operator()<2>(); break;
      case 3: through.template operator()<3>(); break;
      default: through.template operator()<4>(); break;
    }
  }
  template <int Sections, std::int32_t kFrames>  // the count when it is known (one frame), else 0
  static void FramesThrough(DelayEngine& e, const PiecePlan& plan, const float* input, float* output,
                            std::int32_t frames, const AuxLoopPiece& loop) {
    const std::int32_t count = kFrames != 0 ? kFrames : frames;
    const PieceSettings& settings = e.settings;
    const std::int32_t step = plan.distancesMove ? 2 : 0;
    const double* const etas = plan.distancesMove ? plan.eta : e.held.eta;
    const std::int32_t* const wholes = plan.distancesMove ? plan.whole : e.held.whole;
    const bool inputMoves = plan.moves[SmoothInLevel];
    const ZeroWetWeights atRest = e.smoothedSettings.input;
    const DoublePair pan = MakePair(settings.pan.left, settings.pan.right);
    const DoublePair decays = MakePair(settings.decays.slow, settings.decays.fast);
    const bool unit = settings.amount == 0.0;
    const std::uint32_t keep = settings.silenced ? 0u : ~0u;
    const std::uint32_t flip = settings.inverted ? kFloatSign : 0u;
    DelayLine(&lines)[2] = e.lines;
    PairedFilters<Sections> filters(e.filterStates, e.pairedDesigns);
    auto h = filters.states;
    DoublePair y = MakePair(e.taps[0].state, e.taps[1].state);
    DoublePair envelopes = MakePair(e.followers[0].slow, e.followers[0].fast);
    for (std::int32_t i = 0; i < count; ++i) {
      const DoublePair eta = {_mm_loadu_pd(etas + step * i)};
      // What each line holds until the frame writes it.
      const std::int32_t stored[2] = {lines[0].Count(), lines[1].Count()};
      const DoublePair partial =
          MakePair(AllpassTap::Partial(lines[0], stored[0], wholes[step * i], Lane0(eta), 0),
                   AllpassTap::Partial(lines[1], stored[1], wholes[step * i + 1], Lane1(eta), 0));
      y = TapOutput(partial, eta, y, DoublePair{_mm_loadu_pd(plan.noise + 2 * i)});
      const FloatPair delayed = AfterSilenceAndInvert(FloatPair{_mm_cvtpd_ps(y.v)}, keep, flip);

      const FloatPair x = Outside(Load<FloatPair>(input + 2 * i));
      const FloatPair g =
          inputMoves
              ? AfterLevel(x, ZeroWetLanes<DoublePair>{SplatPair(plan.inputDry[i]), SplatPair(plan.inputZero[i])})
              : AfterLevel(x, atRest);
      const FloatPair p = AfterPan(g, pan);
      float level[2];
      StoreFollowerLevels(level, p);
      envelopes = DynamicsFollower::Envelopes(envelopes, level[0], decays);

      const FloatPair sources = Sources(delayed, settings.pingpong);  // s
      FloatPair f = AfterFeedback(sources, settings.feedback);
      if (!unit) f = Ducked(SplatPair(DynamicsFollower::FactorOf(envelopes, settings.amount)), f);
      const FloatPair u = Send(f, p, settings.feedbackToFx);
      StoreChannels(loop.sends[0] + i, loop.sends[1] + i, u);
      const FloatPair r =
          settings.loopClosed ? Outside(LoadChannels<FloatPair>(loop.returns[0] + i, loop.returns[1] + i)) : u;
      const FloatPair z = Saturated(r);

      const FloatPair l = filters.Step(z, h);
      StoreChannels(
          lines[0].data + lines[0].end, lines[1].data + lines[1].end,
          LineInput(sources, AfterHighpassGain(l, e.highpassGain), f, settings.infinite, settings.feedbackToFx));
      for (int c = 0; c < 2; ++c) Advance(lines[c], stored[c], 1);
      if (output != nullptr) {
        Store(output + 2 * i, Output(g, Wet(delayed, z, settings.dryToFx, settings.feedbackToFx), settings.mix));
      }
    }
    filters.states = h;
    filters.PutBack();
    // The piece ends here: the taps' states through the subnormals' flush,
    // as FlushTapStates takes them.
    y = FlushSubnormals(y);
    e.taps[0].state = Lane0(y);
    e.taps[1].state = Lane1(y);
    e.followers[0].slow = Lane0(envelopes);
    e.followers[0].fast = Lane1(envelopes);
    e.followers[1] = e.followers[0];
  }

  // A smoother comes to rest exactly on its working value and stays there for
  // the whole piece, since that cannot change within it; one still short of it
  // moves in every step.
  [[gnu::always_inline]] static void StepSmoothers(DelayEngine& e, PiecePlan& plan, std::int32_t count) {
    // Every smoother on its target, bit for bit, as a piece of a song at rest
    // finds them: one comparison of all four.
    static_assert(sizeof e.smoothers == 16 && sizeof plan.moves == kSmootherCount);
    const __m128 targets = _mm_setr_ps(e.working.Value(kSmoothedParameter[0]), e.working.Value(kSmoothedParameter[1]),
                                       e.working.Value(kSmoothedParameter[2]), e.working.Value(kSmoothedParameter[3]));
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.smoothers));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(now, _mm_castps_si128(targets))) == 0xFFFF) {
      const std::uint32_t none = 0;
      std::memcpy(plan.moves, &none, sizeof plan.moves);
      if (e.smoothedSettings.Refresh(e.smoothers)) e.held.valid = false;
      return;
    }
    for (int k = 0; k < kSmootherCount; ++k) {
      ParameterSmoother& smoother = e.smoothers[k];
      const float target = e.working.Value(kSmoothedParameter[k]);
      plan.moves[k] = !SameBits(smoother.smoothed, target);
      if (!plan.moves[k]) continue;
      Steps::Glide(smoother, target, plan.smoothed[k], count);
    }
    if (e.smoothedSettings.Refresh(e.smoothers)) e.held.valid = false;
  }

  // The oscillator frame by frame, both delay times of every frame less its
  // latency, and the reads' distances they make. With the smoothers of the
  // times at rest and the latency the same in every frame, the times move
  // only through the oscillator, and not at all while it is held at phase 0
  // or the depth is 0: then the distances of the last such piece hold, as
  // long as the settings and the latency they came from hold.
  template <bool kShort>
  [[gnu::always_inline]] static void PlanReads(DelayEngine& e, PiecePlan& plan, std::int32_t count,
                                               const AuxLoopPiece& loop) {
    // The smoothers of the times, all three in one look at the four flags.
    struct Flags {
      bool of[kSmootherCount];
    };
    constexpr Flags kTimes = [] {
      Flags f = {};
      f.of[SmoothModDepth] = f.of[SmoothModStereo] = f.of[SmoothDelay] = true;
      return f;
    }();
    static_assert(sizeof plan.moves == sizeof(std::uint32_t));
    std::uint32_t moves;
    std::memcpy(&moves, plan.moves, sizeof moves);
    const bool timesMove = (moves & std::bit_cast<std::uint32_t>(kTimes)) != 0;
    const std::int32_t* const latencies = loop.latencies;
    const DelayTimeInputs& times = e.smoothedSettings.times;
    const PieceSettings& settings = e.settings;
    plan.distancesMove = timesMove || latencies != nullptr || e.smoothedSettings.modulated;
    if (!plan.distancesMove) {
      DelayEngine::HeldDistances& held = e.held;
      Lfo& oscillator = e.oscillator;
      // The oscillator's phase is not in the times, but it moves on.
      StepLfo(oscillator, settings.modDisabled, settings.lfoIncrement);
      if (!held.valid || held.latency != loop.latency) {
        const DistanceParts<DoublePair> parts =
            SplitDistance(LessLatency(DelayTimesAt(times, oscillator.phase), loop.latency));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(held.whole), _mm_cvttpd_epi32(parts.whole.v));
        _mm_storeu_pd(held.eta, parts.eta.v);
        held.valid = true;
        held.latency = loop.latency;
      }
      if constexpr (!kShort) {
        plan.whole[0] = held.whole[0];
        plan.whole[1] = held.whole[1];
        plan.eta[0] = held.eta[0];
        plan.eta[1] = held.eta[1];
        plan.nearest = std::min(plan.whole[0], plan.whole[1]);
      }
      // count - 1 more steps at one increment, modulo 2^32.
      oscillator.phase += static_cast<std::uint32_t>(oscillator.increment) * static_cast<std::uint32_t>(count - 1);
      return;
    }
    plan.nearest = kLineSize;
    const DistanceInputs in = {&times, settings.modDisabled, settings.lfoIncrement, latencies, loop.latency};
    Steps::Distances(plan, e.oscillator, in, count);
  }

  // The followers on the sum of both magnitudes of each frame's p. The right
  // follower takes the left one's envelopes: both take the same level in every
  // frame from the same start, so they always hold the same.
  static void FollowInput(DelayEngine& e, PieceSignals& signals, std::int32_t count) {
    // With Dynamics at 0 each factor is (fast/slow - 1)·0 + 1: exactly 1, the
    // level being finite and so the envelopes.
    const FollowerDecays decays = e.settings.decays;
    signals.unitFactors = e.settings.amount == 0.0;
    if (signals.unitFactors) {
      e.followers[0].Follow(signals.level, count, decays.slow, decays.fast);
    } else {
      e.followers[0].Factors(signals.level, signals.factor, count, e.settings.amount, decays.slow, decays.fast);
    }
    e.followers[1] = e.followers[0];
  }

  // How many frames from first on go round the loop together: while each
  // frame's reads reach only samples that were there when the sub-piece began.
  // Frame first + k reads n samples behind the newest (n the distance clamped
  // to the count, as the read clamps it); the k samples written since the
  // sub-piece began are the k newest, so n >= k keeps the read to the old
  // ones. Each frame's push adds a sample without dropping one and its pop
  // takes one away, so every read sees the count the line holds now; a full
  // line drops its oldest sample in the first push, and that frame goes alone.
  static std::int32_t SubPieceLength(const DelayEngine& e, const PiecePlan& plan, std::int32_t first,
                                     std::int32_t count) {
    const std::int32_t count0 = e.lines[0].Count();
    const std::int32_t count1 = e.lines[1].Count();
    if (count0 == kLineCapacity || count1 == kLineCapacity) return 1;
    const std::int32_t longest = std::min(count - first, e.longestSubPiece);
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

  // The reads of a sub-piece and what they send and get back, in one call.
  [[gnu::noinline]] static void ReadAndSend(DelayEngine& e, const PiecePlan& plan, PieceSignals& signals,
                                            std::int32_t first, std::int32_t count, const AuxLoopPiece& loop) {
    ReadLines(e, plan, signals, first, count);
    Steps::SendAndReturn(signals, first, count, e.settings, loop);
  }
  [[gnu::noinline]] static void ReadLinesAlone(DelayEngine& e, const PiecePlan& plan, PieceSignals& signals,
                                               std::int32_t first, std::int32_t count) {
    ReadLines(e, plan, signals, first, count);
  }
  [[gnu::noinline]] static void SendAndReturnAlone(PieceSignals& signals, std::int32_t first, std::int32_t count,
                                                   const PieceSettings& settings, const AuxLoopPiece& loop) {
    Steps::SendAndReturn(signals, first, count, settings, loop);
  }

  // y: the reads, left then right in each frame as the noise goes. The first
  // half of each read's allpass needs no earlier read and is worked out for
  // the whole sub-piece first; then the memory runs frame by frame, the two
  // channels side by side, and Silence and Invert by their masks.
  [[gnu::always_inline]] static void ReadLines(DelayEngine& e, const PiecePlan& plan, PieceSignals& signals,
                                               std::int32_t first, std::int32_t count) {
    const std::int32_t step = plan.distancesMove ? 2 : 0;
    Steps::Partials(e.lines, plan, first, count, signals.partial);
    const std::uint32_t keep = e.settings.silenced ? 0u : ~0u;
    const std::uint32_t flip = e.settings.inverted ? kFloatSign : 0u;
    DoublePair y = MakePair(e.taps[0].state, e.taps[1].state);
    // Two frames' floats, left and right of each, in the four lanes.
    const auto frame = [&](std::int32_t i) {
      const DoublePair eta = {_mm_loadu_pd(plan.eta + i * step)};
      y = TapOutput(DoublePair{_mm_loadu_pd(signals.partial + 2 * i)}, eta, y,
                    DoublePair{_mm_loadu_pd(plan.noise + 2 * i)});
      return _mm_cvtpd_ps(y.v);
    };
    const std::int32_t end = first + (count & ~1);
    std::int32_t i = first;
    for (; i != end; i += 2) {
      const __m128 one = frame(i);
      Store(signals.delayed + 2 * i, AfterSilenceAndInvert(Float4{_mm_movelh_ps(one, frame(i + 1))}, keep, flip));
    }
    if ((count & 1) != 0) Store(signals.delayed + 2 * i, AfterSilenceAndInvert(FloatPair{frame(i)}, keep, flip));
    e.taps[0].state = Lane0(y);
    e.taps[1].state = Lane1(y);
  }

  // The filters' states went back through the subnormals' flush; the taps'
  // states take it here. The noise every read adds keeps them from ever
  // getting there, but the rule is the same for every state.
  static void FlushTapStates(DelayEngine& e) {
    const DoublePair flushed = FlushSubnormals(MakePair(e.taps[0].state, e.taps[1].state));
    e.taps[0].state = Lane0(flushed);
    e.taps[1].state = Lane1(flushed);
  }
};

}  // namespace sondrel
