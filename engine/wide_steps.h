// The steps of a piece whose arithmetic runs four doubles at a time: the laws
// of a moving value over the piece's frames, four frames a group, and the
// flow's steps over two interleaved frames a group. Written once over a lane
// policy and built twice, with SSE2 pairs (wide_steps_pair.cpp: Float4, and
// Double4 as two DoublePairs) and with AVX2 quads (wide_steps_quad.cpp,
// compiled with -mavx2: FloatQuad and DoubleQuad), which DelayEngine takes
// where the processor has AVX2. Every lane does what the scalar flow does to
// its value, in the same order, so both builds give the same bits.
//
// A policy Lanes names Two, the two-frame float lane type, and Wide, its
// four doubles, with:
//   Wide Lanes::Four(const float* v)        four floats widened
//   void Lanes::Put(double* out, Wide w)    four doubles stored
//   Wide Lanes::Get(const double* v)        and loaded
//   Wide Lanes::TwoFrames(const float* l, const float* r)  l0 r0 l1 r1
//   Wide Lanes::SineWeight(Wide), Lanes::DelayCurve(Wide),
//   Lanes::CosInFirstTurn(Wide)             the laws, lane by lane
//   Wide Lanes::FrameValues(const double* v)  v0 v0 v1 v1
//   Wide Lanes::FrameIntegers(const std::int32_t* v)  the same of integers
//   Wide Lanes::Channels(DoublePair x)      l r l r
//   Wide Lanes::Phases(std::uint32_t p[4])  the four phases as doubles
//   void Lanes::PutWhole(std::int32_t* out, Wide w)  truncated to integers
//   std::int32_t Lanes::Smallest(Wide w)    the least of the four lanes
// and kGathers, true where Lanes::GatheredPartials works out the reads of
// distances that move in lanes (as Partials does, below). The policy types
// live in the two files' own namespaces, so that nothing
// of one build can stand in for the other's at link time.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "engine/flow.h"
#include "engine/lanes.h"
#include "engine/piece.h"
#include "engine/piece_settings.h"
#include "laws/laws.h"

namespace sondrel {

// What the distances of a piece's reads are worked out from besides the
// smoothers that move: their values at rest, the oscillator's settings and
// the latency.
struct DistanceInputs {
  const DelayTimeInputs* times;
  bool modDisabled;
  std::int32_t lfoIncrement;
  const std::int32_t* latencies;  // null, or each frame's
  std::int32_t latency;
};

// The wide steps of one build, as DelayEngine calls them.
struct WideSteps {
  // CrossfadeDry and 0·CrossfadeWet of 1 - In Level for each frame, from
  // the smoother's frames.
  void (*inputLevel)(PiecePlan& plan, std::int32_t count);
  // The oscillator frame by frame, and of each frame both delay times less
  // the latency, split into whole distances and allpass coefficients, with
  // the smallest whole distance; for a piece whose distances move.
  void (*distances)(PiecePlan& plan, Lfo& oscillator, const DistanceInputs& in, std::int32_t count);
  // g and p, and each frame's level for the followers.
  void (*takeInput)(const PiecePlan& plan, PieceSignals& signals, const float* input, const PieceSettings& settings,
                    const ZeroWetWeights& atRest, std::int32_t count);
  // eta·x0 + x1 of both channels' reads of a run of frames of the loop.
  void (*partials)(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first, std::int32_t count,
                   double* partial);
  // s, f, the sends u, what comes back r, and z.
  void (*sendAndReturn)(PieceSignals& signals, std::int32_t first, std::int32_t count, const PieceSettings& settings,
                        const AuxLoopPiece& loop);
  // h, and what each line takes, into the lines.
  void (*writeLines)(const PieceSignals& signals, std::int32_t first, std::int32_t count, const PieceSettings& settings,
                     double highpassGain, DelayLine (&lines)[2]);
  // w, and the output: g crossfaded with w.
  void (*mixOutput)(const PieceSignals& signals, float* output, std::int32_t count, const PieceSettings& settings);
  bool quad;  // the AVX2 build
};

// The two builds: pairs everywhere, quads where the processor has AVX2.
extern const WideSteps kPairSteps;
extern const WideSteps kQuadSteps;

template <class Lanes>
struct WideStepsOf {
  using Two = typename Lanes::Two;
  using Wide = typename Lanes::Wide;

  // The frames first to first + count - 1, two at a time and the last one
  // alone: step(i, lane) with lane a Two for frames i and i + 1, then a
  // FloatPair.
  template <class Step>
  [[gnu::always_inline]] static void ForFrames(std::int32_t first, std::int32_t count, Step step) {
    const std::int32_t end = first + count;
    std::int32_t i = first;
    for (; i + 2 <= end; i += 2) step(i, Two{});
    if (i < end) step(i, FloatPair{});
  }

  // While In Level glides, the weights of Crossfade(x, 0, 1 - level) of each
  // frame, 1 - level subtracted as a float, four frames at a time.
  static void InputLevel(PiecePlan& plan, std::int32_t count) {
    plan.PadTail(SmoothInLevel, count);
    const float* const level = plan.smoothed[SmoothInLevel];
    const Wide one = Splat<Wide>(1.0);
    for (std::int32_t i = 0; i < count; i += 4) {
      alignas(16) float t[4];
      _mm_store_ps(t, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_loadu_ps(level + i)));
      const Wide frames = Lanes::Four(t);
      Lanes::Put(plan.inputDry + i, Lanes::SineWeight(one - frames));
      Lanes::Put(plan.inputZero + i, Splat<Wide>(0.0) * (frames / ((one - frames) + one)));
    }
  }

  // DelayTimesAt, LessLatency and SplitDistance of two frames at once, their
  // lanes left, right, left, right: m of each lane from its phase and its
  // frame's depth, kept as a float; the right lanes' ratio; the latency of
  // each frame. With every depth 0 the modulation is that 0, as DelayTimesAt
  // takes it.
  struct TwoFrames {
    Wide depth, delay, curve, latency;
    std::uint32_t phases[4];
  };
  [[gnu::always_inline]] static void Split(const TwoFrames& f, const DelayTimeInputs& in, bool anyDepth,
                                           std::int32_t* whole, double* eta, std::int32_t& nearest) {
    Wide m = RoundToFloat(f.depth);
    if (anyDepth) {
      const Wide angles = Lanes::Phases(f.phases) * Splat<Wide>(kPi) / Splat<Wide>(2147483648.0);
      const Wide shape = LfoShapeOfCosine(Lanes::CosInFirstTurn(angles));
      m = RoundToFloat((shape + Splat<Wide>(1.0)) * Splat<Wide>(0.5) * f.depth);
    }
    const Wide ratio = Lanes::Channels(MakePair(1.0, in.ratio));
    const Wide rate = Splat<Wide>(in.rate);
    const Wide times = in.waveformB ? Lanes::DelayCurve((Splat<Wide>(1.0) - m) * f.delay) * ratio * rate
                                    : (Splat<Wide>(1.0) - m) * f.curve * ratio * rate;
    nearest = std::min(nearest, Lanes::Smallest(SplitTimes(times, f.latency, whole, eta)));
  }

  // The oscillator's count steps, where no frame's modulation takes its
  // phase.
  static void StepWithoutModulation(Lfo& oscillator, const DistanceInputs& in, std::int32_t count) {
    if (in.modDisabled) {
      oscillator = {};
      return;
    }
    oscillator.increment = in.lfoIncrement;
    oscillator.phase += static_cast<std::uint32_t>(in.lfoIncrement) * static_cast<std::uint32_t>(count);
  }

  // LessLatency and SplitDistance of two frames' times: the whole parts
  // and the coefficients into whole and eta, and the whole parts returned.
  [[gnu::always_inline]] static Wide SplitTimes(Wide times, Wide latency, std::int32_t* whole, double* eta) {
    const Wide distance = Abs(Max(Splat<Wide>(0.0), times - latency));
    const Wide floor = Floor(distance);
    const Wide limited = Min(floor, Splat<Wide>(kLineSize));
    Lanes::PutWhole(whole, limited);
    Lanes::Put(eta, AllpassCoefficient(distance - floor));
    return limited;
  }

  // With every depth 0 the modulation is exactly 0 in each frame, and 1 - 0
  // is 1: either waveform's time is the curve of the frame's Delay times the
  // ratio and the rate, less the latency; the curve moves with the Delay or
  // holds, the latency moves with a measurement or holds. Two frames at a
  // time; a last frame alone takes a copy of itself as the second.
  template <bool kCurveMoves, bool kLatencyMoves>
  static void Unmodulated(PiecePlan& plan, const double* curves, const DelayTimeInputs& rest, const DistanceInputs& in,
                          std::int32_t count) {
    const Wide ratio = Lanes::Channels(MakePair(1.0, rest.ratio));
    const Wide rate = Splat<Wide>(rest.rate);
    const Wide stillCurve = Splat<Wide>(rest.curve);
    const Wide stillLatency = Splat<Wide>(static_cast<double>(in.latency));
    Wide smallest = Splat<Wide>(kLineSize);
    const auto curve = [&](const double* at) { return kCurveMoves ? Lanes::FrameValues(at) : stillCurve; };
    const auto latency = [&](const std::int32_t* at) {
      return kLatencyMoves ? Lanes::FrameIntegers(at) : stillLatency;
    };
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const Wide times = curve(curves + i) * ratio * rate;
      smallest = Min(smallest, SplitTimes(times, latency(in.latencies + i), plan.whole + 2 * i, plan.eta + 2 * i));
    }
    if (i < count) {
      const double lastCurve[2] = {kCurveMoves ? curves[i] : 0.0, kCurveMoves ? curves[i] : 0.0};
      const std::int32_t lastLatency[2] = {kLatencyMoves ? in.latencies[i] : 0, kLatencyMoves ? in.latencies[i] : 0};
      std::int32_t whole[4];
      double eta[4];
      smallest = Min(smallest, SplitTimes(curve(lastCurve) * ratio * rate, latency(lastLatency), whole, eta));
      plan.whole[2 * i] = whole[0];
      plan.whole[2 * i + 1] = whole[1];
      plan.eta[2 * i] = eta[0];
      plan.eta[2 * i + 1] = eta[1];
    }
    plan.nearest = Lanes::Smallest(smallest);
  }

  static void Distances(PiecePlan& plan, Lfo& oscillator, const DistanceInputs& in, std::int32_t count) {
    const DelayTimeInputs& rest = *in.times;
    const bool depthMoves = plan.moves[SmoothModDepth];
    const bool stereoMoves = plan.moves[SmoothModStereo];
    const bool delayMoves = plan.moves[SmoothDelay];
    // Each frame's depth, right offset, delay and curve, where they move.
    double depth[kPieceFrames + kLaneTail];
    double delay[kPieceFrames + kLaneTail];
    double curve[kPieceFrames + kLaneTail];
    std::int32_t offset[kPieceFrames + 1];
    if (depthMoves) {
      for (std::int32_t i = 0; i < count; ++i) depth[i] = ModDepthCube(plan.smoothed[SmoothModDepth][i]);
    }
    if (stereoMoves) {
      for (std::int32_t i = 0; i < count; ++i) offset[i] = RightPhaseOffset(plan.smoothed[SmoothModStereo][i]);
    }
    if (delayMoves) {
      plan.PadTail(SmoothDelay, count);
      const float* const x = plan.smoothed[SmoothDelay];
      for (std::int32_t i = 0; i < count; i += 4) {
        const Wide frames = Lanes::Four(x + i);
        Lanes::Put(delay + i, frames);
        Lanes::Put(curve + i, Lanes::DelayCurve(frames));
      }
    }
    bool anyDepth = rest.depth != 0.0;
    if (depthMoves) {
      for (std::int32_t i = 0; i < count; ++i) anyDepth = anyDepth || depth[i] != 0.0;
    }
    plan.nearest = kLineSize;
    if (!anyDepth) {
      StepWithoutModulation(oscillator, in, count);
      if (delayMoves) {
        in.latencies != nullptr ? Unmodulated<true, true>(plan, curve, rest, in, count)
                                : Unmodulated<true, false>(plan, curve, rest, in, count);
      } else {
        in.latencies != nullptr ? Unmodulated<false, true>(plan, curve, rest, in, count)
                                : Unmodulated<false, false>(plan, curve, rest, in, count);
      }
      return;
    }
    std::uint32_t phase = oscillator.phase;
    std::int32_t increment = oscillator.increment;
    const auto step = [&] {
      if (in.modDisabled) {
        phase = 0;
        increment = 0;
      } else {
        increment = in.lfoIncrement;
        phase += static_cast<std::uint32_t>(increment);
      }
      return phase;
    };
    const auto latency = [&](std::int32_t i) {
      return static_cast<double>(in.latencies != nullptr ? in.latencies[i] : in.latency);
    };
    // Frames i and j (j = i + 1, or i again for the last one alone, whose
    // second half is then a copy that is not kept).
    const auto frames = [&](std::int32_t i, std::int32_t j, std::uint32_t pi, std::uint32_t pj, TwoFrames& f) {
      const double depths[2] = {depthMoves ? depth[i] : rest.depth, depthMoves ? depth[j] : rest.depth};
      const double delays[2] = {delayMoves ? delay[i] : rest.delay, delayMoves ? delay[j] : rest.delay};
      const double curves[2] = {delayMoves ? curve[i] : rest.curve, delayMoves ? curve[j] : rest.curve};
      const double latencies[2] = {latency(i), latency(j)};
      f.depth = Lanes::FrameValues(depths);
      f.delay = Lanes::FrameValues(delays);
      f.curve = Lanes::FrameValues(curves);
      f.latency = Lanes::FrameValues(latencies);
      const std::int32_t oi = stereoMoves ? offset[i] : rest.rightOffset;
      const std::int32_t oj = stereoMoves ? offset[j] : rest.rightOffset;
      f.phases[0] = pi;
      f.phases[1] = pi - static_cast<std::uint32_t>(oi);
      f.phases[2] = pj;
      f.phases[3] = pj - static_cast<std::uint32_t>(oj);
    };
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      TwoFrames f;
      const std::uint32_t pi = step();
      frames(i, i + 1, pi, step(), f);
      Split(f, rest, anyDepth, plan.whole + 2 * i, plan.eta + 2 * i, plan.nearest);
    }
    if (i < count) {
      TwoFrames f;
      const std::uint32_t pi = step();
      frames(i, i, pi, pi, f);
      std::int32_t whole[4];
      double eta[4];
      Split(f, rest, anyDepth, whole, eta, plan.nearest);
      plan.whole[2 * i] = whole[0];
      plan.whole[2 * i + 1] = whole[1];
      plan.eta[2 * i] = eta[0];
      plan.eta[2 * i + 1] = eta[1];
    }
    oscillator.phase = phase;
    oscillator.increment = increment;
  }

  // eta·x0 + x1 of both channels' reads of the frames first to first +
  // count - 1, a run of the loop, as AllpassTap::Partial gives each (frame k
  // of the run reading the lines as they will stand after k frames), into
  // partial (interleaved, as the frames). Each frame's own distances, or one
  // pair for every frame. Between the frames where a whole distance changes,
  // the reads of each channel lie in order in its ring: there two frames of
  // both channels go as one group of four lanes, from four samples of each
  // line; the frames at a change of the ring's wrap or at the count, one by
  // one.
  static void Partials(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first, std::int32_t count,
                       double* partial) {
    if constexpr (Lanes::kGathers) {
      if (plan.distancesMove) {
        Lanes::GatheredPartials(lines, plan, first, count, partial);
        return;
      }
    }
    if (plan.distancesMove) {
      PartialsOf<true>(lines, plan, first, count, partial);
    } else {
      PartialsOf<false>(lines, plan, first, count, partial);
    }
  }
  template <bool kEachFrame>
  static void PartialsOf(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first, std::int32_t count,
                         double* partial) {
    constexpr std::int32_t step = kEachFrame ? 2 : 0;
    const std::int32_t held[2] = {lines[0].Count(), lines[1].Count()};
    const float* const left = lines[0].data;
    const float* const right = lines[1].data;
    const std::int32_t* const whole = plan.whole + step * first;
    const double* const eta = plan.eta + step * first;
    double* const out = partial + 2 * first;
    const Wide heldEta = Lanes::Channels(MakePair(eta[0], eta[1]));
    std::int32_t k = 0;
    while (k < count) {
      const std::int32_t wholeLeft = whole[step * k];
      const std::int32_t wholeRight = whole[step * k + 1];
      std::int32_t runEnd = count;
      if constexpr (kEachFrame) {
        runEnd = k + 1;
        while (runEnd < count && whole[2 * runEnd] == wholeLeft && whole[2 * runEnd + 1] == wholeRight) ++runEnd;
      }
      const std::int32_t n[2] = {std::min(wholeLeft, held[0]), std::min(wholeRight, held[1])};
      const bool inOrder = n[0] != held[0] && n[1] != held[1];
      while (k < runEnd) {
        const std::int32_t p0Left = (lines[0].end - 1 + k - n[0]) & kLineMask;
        const std::int32_t p0Right = (lines[1].end - 1 + k - n[1]) & kLineMask;
        std::int32_t j = 0;
        if (inOrder && p0Left >= 1 && p0Right >= 1) {
          const std::int32_t straight = std::min(runEnd - k, kLineSize - std::max(p0Left, p0Right));
          for (; j + 2 <= straight; j += 2) {
            const Wide x0 = Lanes::TwoFrames(left + p0Left + j, right + p0Right + j);
            const Wide x1 = Lanes::TwoFrames(left + p0Left + j - 1, right + p0Right + j - 1);
            const Wide e = kEachFrame ? Lanes::Get(eta + 2 * (k + j)) : heldEta;
            Lanes::Put(out + 2 * (k + j), TapPartial(e, x0, x1));
          }
        }
        if (j == 0) {
          for (int c = 0; c < 2; ++c) {
            out[2 * k + c] = AllpassTap::Partial(lines[c], held[c], whole[step * k + c], eta[step * k + c], k);
          }
          j = 1;
        }
        k += j;
      }
    }
  }

  // g and p, two frames at a time, and the followers' level of each frame.
  static void TakeInput(const PiecePlan& plan, PieceSignals& signals, const float* input, const PieceSettings& settings,
                        const ZeroWetWeights& atRest, std::int32_t count) {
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
  }

  static void SendAndReturn(PieceSignals& signals, std::int32_t first, std::int32_t count,
                            const PieceSettings& settings, const AuxLoopPiece& loop) {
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

  static void WriteLines(const PieceSignals& signals, std::int32_t first, std::int32_t count,
                         const PieceSettings& settings, double highpassGain, DelayLine (&lines)[2]) {
    const bool pingpong = settings.pingpong;
    const bool infinite = settings.infinite;
    const bool feedbackToFx = settings.feedbackToFx;
    PushAndPop<Two>(lines, count, [&](std::int32_t k, auto lane) {
      using F = decltype(lane);
      const std::int32_t i = first + k;
      const F h = AfterHighpassGain(Load<F>(signals.filtered + 2 * i), highpassGain);
      const F s = Sources(Load<F>(signals.delayed + 2 * i), pingpong);
      return LineInput(s, h, Load<F>(signals.fed + 2 * i), infinite, feedbackToFx);
    });
  }

  static void MixOutput(const PieceSignals& signals, float* output, std::int32_t count, const PieceSettings& settings) {
    const CrossfadeWeights mix = settings.mix;
    const bool dryToFx = settings.dryToFx;
    const bool feedbackToFx = settings.feedbackToFx;
    ForFrames(0, count, [&](std::int32_t i, auto lane) {
      using F = decltype(lane);
      const F w = Wet(Load<F>(signals.delayed + 2 * i), Load<F>(signals.returned + 2 * i), dryToFx, feedbackToFx);
      Store(output + 2 * i, Output(Load<F>(signals.dry + 2 * i), w, mix));
    });
  }

  static constexpr WideSteps kSteps = {InputLevel,    Distances,  TakeInput, Partials,
                                       SendAndReturn, WriteLines, MixOutput, Lanes::kQuad};
};

}  // namespace sondrel
