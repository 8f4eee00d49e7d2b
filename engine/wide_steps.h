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
//   Lanes::DelayCurveOfFloats(Wide),
//   Lanes::CosInFirstTurn(Wide)             the laws, lane by lane
//   Wide Lanes::FrameValues(const double* v)  v0 v0 v1 v1
//   Wide Lanes::FrameIntegers(const std::int32_t* v)  the same of integers
//   Wide Lanes::FourIntegers(const std::int32_t* v)   v0 v1 v2 v3
//   void Lanes::PutTwice(double* out, Wide w), PutWholeTwice(std::int32_t* out,
//        Wide w)                            w0 w0 w1 w1 w2 w2 w3 w3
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
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "engine/flow.h"
#include "engine/lanes.h"
#include "engine/piece.h"
#include "engine/piece_settings.h"
#include "laws/laws.h"
#include "params/parameters.h"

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

struct DelayEngine;

// The flow of a piece in one build of the wide steps, as DelayEngine calls
// it (engine/piece_flow.h), and one of its steps, for the tests.
struct WideSteps {
  void (*piece)(DelayEngine& engine, const float* input, float* output, std::int32_t count, double sampleRate,
                const AuxLoopPiece& loop);
  // eta·x0 + x1 of both channels' reads of a run of frames of the loop.
  void (*partials)(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first, std::int32_t count,
                   double* partial);
  // count frames of a smoother that moves, each frame's value into out.
  void (*glide)(ParameterSmoother& smoother, float target, float* out, std::int32_t count);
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
  // FloatPair. The steps below are always inlined: within the one function
  // that a piece's flow makes, the compiler would leave a step out of line,
  // reloading all it captures at every two frames.
  template <class Step>
  [[gnu::always_inline]] static void ForFrames(std::int32_t first, std::int32_t count, Step step) {
    std::int32_t i = first;
    // The quads' loop to a multiple of two worked out once; the pairs', which
    // GCC sets up better so, to its end.
    if constexpr (Lanes::kQuad) {
      const std::int32_t end = first + (count & ~1);
      for (; i != end; i += 2) step(i, Two{});
      if ((count & 1) != 0) step(i, FloatPair{});
    } else {
      const std::int32_t end = first + count;
      for (; i + 2 <= end; i += 2) step(i, Two{});
      if (i < end) step(i, FloatPair{});
    }
  }

  // ParameterSmoother::Step over count frames of a smoother still short of
  // its target, each frame's value into out: s + (target - s)·c in double,
  // narrowed, the float kept in a register. A step that leaves s as it was
  // takes Step itself, which moves it by one float step instead. Such a step
  // comes only near the end of a glide, so the plain recurrence runs over the
  // whole piece, and where a step may have stalled, one look over its values
  // finds the first frame that did (next == s, as floats compare): from there
  // the frames go again through the stalled case.
  static void Glide(ParameterSmoother& smoother, float target, float* out, std::int32_t count) {
    const float start = smoother.smoothed;
    // Lane 0 alone counts; the others stay 0 in value.
    const __m128d goal = _mm_set1_pd(target);
    const __m128d coefficient = _mm_set1_pd(ParameterSmoother::kCoefficient);
    const auto next = [&](__m128 value) __attribute__((always_inline)) {
      const __m128d s = _mm_cvtps_pd(value);
      return _mm_cvtpd_ps(_mm_add_sd(s, _mm_mul_sd(_mm_sub_sd(goal, s), coefficient)));
    };
    __m128 value = _mm_set_ss(start);
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      value = next(value);
      _mm_store_ss(out + i, value);
      value = next(value);
      _mm_store_ss(out + i + 1, value);
      value = next(value);
      _mm_store_ss(out + i + 2, value);
      value = next(value);
      _mm_store_ss(out + i + 3, value);
    }
    for (; i < count; ++i) {
      value = next(value);
      _mm_store_ss(out + i, value);
    }
    // A step stalls only where (target - s)·c is about half a float step of s
    // or less (rounded in double, then to float). The distance to the target
    // only shrinks over a glide, and every value lies between the first and
    // the last: where the last frame's step is still above a whole float step
    // of the larger of them, none stalled.
    const float last = out[count - 1];
    const float larger = std::max(std::fabs(start), std::fabs(last));
    const float step = std::bit_cast<float>(std::bit_cast<std::uint32_t>(larger) + 1u) - larger;
    if (std::fabs(static_cast<double>(target) - last) * ParameterSmoother::kCoefficient > step) {
      smoother.smoothed = last;
      return;
    }
    // The first frame whose value equals the one before.
    std::int32_t stalled = count;
    if (out[0] == start) {
      stalled = 0;
    } else {
      __m128 equal = _mm_setzero_ps();
      std::int32_t k = 1;
      for (; k + 4 <= count; k += 4)
        equal = _mm_or_ps(equal, _mm_cmpeq_ps(_mm_loadu_ps(out + k), _mm_loadu_ps(out + k - 1)));
      if (_mm_movemask_ps(equal) != 0) k = 1;
      for (; k < count; ++k) {
        if (out[k] == out[k - 1]) {
          stalled = k;
          break;
        }
      }
    }
    if (stalled < count) {
      value = _mm_set_ss(stalled == 0 ? start : out[stalled - 1]);
      for (std::int32_t j = stalled; j < count; ++j) {
        const __m128 moved = next(value);
        if (_mm_ucomieq_ss(moved, value)) {
          smoother.smoothed = _mm_cvtss_f32(value);
          smoother.Step(target);
          value = _mm_set_ss(smoother.smoothed);
        } else {
          value = moved;
        }
        _mm_store_ss(out + j, value);
      }
    }
    smoother.smoothed = out[count - 1];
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
  // Twice: the times are four frames of one channel, each part put into the
  // places of both channels of its frame.
  // Positive: times known positive and finite, whose t - latency is then
  // never -0 nor NaN, so that the clamp at 0 leaves nothing for Abs to do.
  template <bool kTwice = false, bool kPositive = false>
  [[gnu::always_inline]] static Wide SplitTimes(Wide times, Wide latency, std::int32_t* whole, double* eta) {
    const Wide clamped = Max(Splat<Wide>(0.0), times - latency);
    const Wide distance = kPositive ? clamped : Abs(clamped);
    const Wide floor = Floor(distance);
    const Wide limited = Min(floor, Splat<Wide>(kLineSize));
    const Wide coefficient = AllpassCoefficient(distance - floor);
    if constexpr (kTwice) {
      Lanes::PutWholeTwice(whole, limited);
      Lanes::PutTwice(eta, coefficient);
    } else {
      Lanes::PutWhole(whole, limited);
      Lanes::Put(eta, coefficient);
    }
    return limited;
  }

  // A value of each frame, or one that holds over the piece: of two frames
  // at once, v0 v0 v1 v1, and of a last frame alone, v0 v0 v0 v0.
  template <bool kMoves, class T>
  struct PerFrameValue {
    const T* frames;
    Wide still;
    [[gnu::always_inline]] Wide Of(std::int32_t i) const {
      if constexpr (!kMoves) {
        return still;
      } else if constexpr (std::is_same_v<T, double>) {
        return Lanes::FrameValues(frames + i);
      } else {
        return Lanes::FrameIntegers(frames + i);
      }
    }
    [[gnu::always_inline]] Wide Last(std::int32_t i) const {
      if constexpr (!kMoves) return still;
      const T copies[2] = {frames[i], frames[i]};
      return PerFrameValue{copies, still}.Of(0);
    }
  };

  // The curve of each frame's Delay (the smoothed values padded to a group
  // of four), and the Delay itself where the modulation takes it.
  [[gnu::always_inline]] static void Curves(const PiecePlan& plan, double* delays, double* curves, std::int32_t count) {
    const float* const x = plan.smoothed[SmoothDelay];
    for (std::int32_t i = 0; i < count; i += 4) {
      const Wide frames = Lanes::Four(x + i);
      if (delays != nullptr) Lanes::Put(delays + i, frames);
      Lanes::Put(curves + i, Lanes::DelayCurveOfFloats(frames));
    }
  }

  // With every depth 0 the modulation is exactly 0 in each frame, and 1 - 0
  // is 1: either waveform's time is the curve of the frame's Delay times the
  // ratio and the rate, less the latency; the curve moves with the Delay or
  // holds, the latency moves with a measurement or holds. Two frames at a
  // time; a last frame alone takes a copy of itself as the second. With a
  // ratio of 1, the curves are not given but worked out here (below).
  template <bool kCurveMoves, bool kLatencyMoves>
  static void Unmodulated(PiecePlan& plan, const double* curves, const DelayTimeInputs& rest, const DistanceInputs& in,
                          std::int32_t count) {
    if (kCurveMoves && rest.ratio == 1.0) {
      UnmodulatedAlike<kLatencyMoves>(plan, rest, in, count);
      return;
    }
    const Wide scale = Lanes::Channels(MakePair(1.0, rest.ratio));
    const Wide rate = Splat<Wide>(rest.rate);
    const PerFrameValue<kCurveMoves, double> curve{curves, Splat<Wide>(rest.curve)};
    const PerFrameValue<kLatencyMoves, std::int32_t> latency{in.latencies, Splat<Wide>(in.latency)};
    Wide smallest = Splat<Wide>(kLineSize);
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const Wide times = curve.Of(i) * scale * rate;
      smallest = Min(smallest, SplitTimes(times, latency.Of(i), plan.whole + 2 * i, plan.eta + 2 * i));
    }
    if (i < count) {
      std::int32_t whole[4];
      double eta[4];
      smallest = Min(smallest, SplitTimes(curve.Last(i) * scale * rate, latency.Last(i), whole, eta));
      plan.whole[2 * i] = whole[0];
      plan.whole[2 * i + 1] = whole[1];
      plan.eta[2 * i] = eta[0];
      plan.eta[2 * i + 1] = eta[1];
    }
    plan.nearest = Lanes::Smallest(smallest);
  }

  // A moving Delay with a ratio of 1: c·1 is c, so the right time is the
  // left one, bit for bit. Four frames of the left at a time, from the curve
  // of their Delay to each part put into the places of both channels; the
  // last group padded with copies of the piece's last frame, which leave the
  // smallest distance as it is, and only its frames kept. Where the lanes can
  // tell the range of a piece's floats as they go (Lanes::FloatRange), every
  // group takes the curve's short path, and the piece goes again the plain
  // way if any Delay lay outside it. A glide moves one way, so the first and
  // the last frame tell whether that is worth trying.
  template <bool kLatencyMoves>
  static void UnmodulatedAlike(PiecePlan& plan, const DelayTimeInputs& rest, const DistanceInputs& in,
                               std::int32_t count) {
    if constexpr (Lanes::kFloatRange) {
      const float* const x = plan.smoothed[SmoothDelay];
      if (std::max(x[0], x[count - 1]) <= kShortCurveMost && std::min(x[0], x[count - 1]) >= kShortCurveLeast &&
          UnmodulatedAlikeOf<kLatencyMoves, true>(plan, rest, in, count))
        return;
    }
    UnmodulatedAlikeOf<kLatencyMoves, false>(plan, rest, in, count);
  }
  // False where kShort found a Delay beyond the short path.
  template <bool kLatencyMoves, bool kShort>
  [[gnu::always_inline]] static bool UnmodulatedAlikeOf(PiecePlan& plan, const DelayTimeInputs& rest,
                                                        const DistanceInputs& in, std::int32_t count) {
    const float* const x = plan.smoothed[SmoothDelay];
    const Wide rate = Splat<Wide>(rest.rate);
    const Wide still = Splat<Wide>(in.latency);
    [[maybe_unused]] typename Lanes::FloatRange range;
    const auto curve = [&](std::int32_t i) __attribute__((always_inline)) {
      if constexpr (kShort) {
        range.Take(x + i);
        return DelayCurveOfFloatsInRange(Lanes::Four(x + i));
      } else {
        return Lanes::DelayCurveOfFloats(Lanes::Four(x + i));
      }
    };
    Wide smallest = Splat<Wide>(kLineSize);
    std::int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const Wide times = curve(i) * rate;
      const Wide lag = kLatencyMoves ? Lanes::FourIntegers(in.latencies + i) : still;
      smallest = Min(smallest, SplitTimes<true, kShort>(times, lag, plan.whole + 2 * i, plan.eta + 2 * i));
    }
    if (i < count) {
      std::int32_t latencies[4];
      for (std::int32_t j = 0; j < 4; ++j) latencies[j] = kLatencyMoves ? in.latencies[std::min(i + j, count - 1)] : 0;
      std::int32_t whole[8];
      double eta[8];
      const Wide times = curve(i) * rate;
      const Wide lag = kLatencyMoves ? Lanes::FourIntegers(latencies) : still;
      smallest = Min(smallest, SplitTimes<true, kShort>(times, lag, whole, eta));
      for (std::int32_t j = 0; j < 2 * (count - i); ++j) {
        plan.whole[2 * i + j] = whole[j];
        plan.eta[2 * i + j] = eta[j];
      }
    }
    if constexpr (kShort) {
      if (!range.Within(kShortCurveLeast, kShortCurveMost)) return false;
    }
    plan.nearest = Lanes::Smallest(smallest);
    return true;
  }

  // The modulated times of two frames at once, lanes left, right, left,
  // right (DelayTimesAt for each): m from each lane's phase and its frame's
  // depth, kept as a float, the right lanes at the right phase and with the
  // ratio; the depth, the Delay and its curve and the latency of each frame,
  // each moving or held.
  template <bool kDepthMoves, bool kDelayMoves, bool kLatencyMoves>
  static void Modulated(PiecePlan& plan, Lfo& oscillator, const DistanceInputs& in, const double* depths,
                        const double* delays, const double* curves, const std::int32_t* offsets, std::int32_t count) {
    const DelayTimeInputs& rest = *in.times;
    const Wide scale = Lanes::Channels(MakePair(1.0, rest.ratio));
    const Wide rate = Splat<Wide>(rest.rate);
    const PerFrameValue<kDepthMoves, double> depth{depths, Splat<Wide>(rest.depth)};
    const PerFrameValue<kDelayMoves, double> delay{delays, Splat<Wide>(rest.delay)};
    const PerFrameValue<kDelayMoves, double> curve{curves, Splat<Wide>(rest.curve)};
    const PerFrameValue<kLatencyMoves, std::int32_t> latency{in.latencies, Splat<Wide>(in.latency)};
    const bool waveformB = rest.waveformB;
    std::uint32_t phase = oscillator.phase;
    std::int32_t increment = oscillator.increment;
    const auto step = [&]() __attribute__((always_inline)) {
      if (in.modDisabled) {
        phase = 0;
        increment = 0;
      } else {
        increment = in.lfoIncrement;
        phase += static_cast<std::uint32_t>(increment);
      }
      return phase;
    };
    const auto offset = [&](std::int32_t i) __attribute__((always_inline)) {
      return static_cast<std::uint32_t>(offsets != nullptr ? offsets[i] : rest.rightOffset);
    };
    const auto times = [&](const std::uint32_t(&phases)[4], Wide d, Wide x, Wide c) __attribute__((always_inline)) {
      const Wide angles = Lanes::Phases(phases) * Splat<Wide>(kPi) / Splat<Wide>(2147483648.0);
      const Wide shape = LfoShapeOfCosine(Lanes::CosInFirstTurn(angles));
      const Wide m = RoundToFloat((shape + Splat<Wide>(1.0)) * Splat<Wide>(0.5) * d);
      return waveformB ? Lanes::DelayCurve((Splat<Wide>(1.0) - m) * x) * scale * rate
                       : (Splat<Wide>(1.0) - m) * c * scale * rate;
    };
    Wide smallest = Splat<Wide>(kLineSize);
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      const std::uint32_t first = step();
      const std::uint32_t second = step();
      const std::uint32_t phases[4] = {first, first - offset(i), second, second - offset(i + 1)};
      const Wide t = times(phases, depth.Of(i), delay.Of(i), curve.Of(i));
      smallest = Min(smallest, SplitTimes(t, latency.Of(i), plan.whole + 2 * i, plan.eta + 2 * i));
    }
    if (i < count) {
      const std::uint32_t last = step();
      const std::uint32_t phases[4] = {last, last - offset(i), last, last - offset(i)};
      const Wide t = times(phases, depth.Last(i), delay.Last(i), curve.Last(i));
      std::int32_t whole[4];
      double eta[4];
      smallest = Min(smallest, SplitTimes(t, latency.Last(i), whole, eta));
      plan.whole[2 * i] = whole[0];
      plan.whole[2 * i + 1] = whole[1];
      plan.eta[2 * i] = eta[0];
      plan.eta[2 * i + 1] = eta[1];
    }
    plan.nearest = Lanes::Smallest(smallest);
    oscillator.phase = phase;
    oscillator.increment = increment;
  }

  static void Distances(PiecePlan& plan, Lfo& oscillator, const DistanceInputs& in, std::int32_t count) {
    const DelayTimeInputs& rest = *in.times;
    const bool depthMoves = plan.moves[SmoothModDepth];
    const bool stereoMoves = plan.moves[SmoothModStereo];
    const bool delayMoves = plan.moves[SmoothDelay];
    const bool latencyMoves = in.latencies != nullptr;
    // Each frame's depth, right offset, delay and curve, where they move.
    double depth[kPieceFrames + kLaneTail];
    double delay[kPieceFrames + kLaneTail];
    double curve[kPieceFrames + kLaneTail];
    std::int32_t offset[kPieceFrames + kLaneTail];
    // Four frames at a time: ModDepthCube, (d·d)·d, and RightPhaseOffset,
    // the product truncated as TruncateToInt32 does it (cvttpd2dq).
    if (depthMoves) {
      plan.PadTail(SmoothModDepth, count);
      for (std::int32_t i = 0; i < count; i += 4) {
        const Wide d = Lanes::Four(plan.smoothed[SmoothModDepth] + i);
        Lanes::Put(depth + i, d * d * d);
      }
    }
    if (stereoMoves) {
      plan.PadTail(SmoothModStereo, count);
      for (std::int32_t i = 0; i < count; i += 4) {
        Lanes::PutWhole(offset + i, Lanes::Four(plan.smoothed[SmoothModStereo] + i) * Splat<Wide>(kRightOffsetScale));
      }
    }
    if (delayMoves) plan.PadTail(SmoothDelay, count);
    bool anyDepth = rest.depth != 0.0;
    if (depthMoves) {
      for (std::int32_t i = 0; i < count && !anyDepth; ++i) anyDepth = depth[i] != 0.0;
    }
    if (!anyDepth) {
      StepWithoutModulation(oscillator, in, count);
      if (delayMoves) {
        // A ratio of 1 takes the curves in the loop that splits them.
        const double* const curves = rest.ratio != 1.0 ? curve : nullptr;
        if (curves != nullptr) Curves(plan, nullptr, curve, count);
        latencyMoves ? Unmodulated<true, true>(plan, curves, rest, in, count)
                     : Unmodulated<true, false>(plan, curves, rest, in, count);
      } else {
        latencyMoves ? Unmodulated<false, true>(plan, nullptr, rest, in, count)
                     : Unmodulated<false, false>(plan, nullptr, rest, in, count);
      }
      return;
    }
    if (delayMoves) Curves(plan, delay, curve, count);
    const std::int32_t* const offsets = stereoMoves ? offset : nullptr;
    const auto modulated = [&]<bool kDepth, bool kDelay>() {
      latencyMoves ? Modulated<kDepth, kDelay, true>(plan, oscillator, in, depth, delay, curve, offsets, count)
                   : Modulated<kDepth, kDelay, false>(plan, oscillator, in, depth, delay, curve, offsets, count);
    };
    if (depthMoves) {
      delayMoves ? modulated.template operator()<true, true>() : modulated.template operator()<true, false>();
    } else {
      delayMoves ? modulated.template operator()<false, true>() : modulated.template operator()<false, false>();
    }
  }

  // eta·x0 + x1 of both channels' reads of the frames first to first +
  // count - 1, a run of the loop, as AllpassTap::Partial gives each (frame k
  // of the run reading the lines as they will stand after k frames), into
  // partial (interleaved, as the frames). Where the whole distances hold
  // from one frame to the next, the reads of each channel lie in order in its
  // ring: there two frames of both channels go as one group of four lanes,
  // from two samples of each line; the frames at the ring's wrap or at the
  // count, one read at a time.
  [[gnu::always_inline]] static void Partials(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first,
                                              std::int32_t count, double* partial) {
    if (!plan.distancesMove) {
      if constexpr (Lanes::kQuad) {
        HeldPartials(lines, plan, first, count, partial);
      } else {
        HeldPartialsAlone(lines, plan, first, count, partial);  // the SSE2 build's better out of line
      }
    } else if constexpr (Lanes::kGathers) {
      Lanes::GatheredPartials(lines, plan, first, count, partial);
    } else {
      MovingPartials(lines, plan, first, count, partial);
    }
  }

  [[gnu::always_inline]] static void OneByOne(const DelayLine (&lines)[2], const std::int32_t (&held)[2],
                                              const std::int32_t* whole, const double* eta, std::int32_t k,
                                              double* out) {
    for (int c = 0; c < 2; ++c) out[2 * k + c] = AllpassTap::Partial(lines[c], held[c], whole[c], eta[c], k);
  }

  // The distances that hold over the piece: one run, its reads in order
  // but at the ring's wrap or at the count, two frames at a time.
  [[gnu::always_inline]] static void HeldPartials(const DelayLine (&lines)[2], const PiecePlan& plan,
                                                  std::int32_t first, std::int32_t count, double* partial) {
    const std::int32_t held[2] = {lines[0].Count(), lines[1].Count()};
    const std::int32_t n[2] = {std::min(plan.whole[0], held[0]), std::min(plan.whole[1], held[1])};
    const bool inOrder = n[0] != held[0] && n[1] != held[1];
    const Wide eta = Lanes::Channels(MakePair(plan.eta[0], plan.eta[1]));
    const float* const left = lines[0].data;
    const float* const right = lines[1].data;
    double* const out = partial + 2 * first;
    std::int32_t k = 0;
    while (k < count) {
      const std::int32_t p0Left = (lines[0].end - 1 + k - n[0]) & kLineMask;
      const std::int32_t p0Right = (lines[1].end - 1 + k - n[1]) & kLineMask;
      std::int32_t j = 0;
      if (inOrder && p0Left >= 1 && p0Right >= 1) {
        const std::int32_t straight = std::min(count - k, kLineSize - std::max(p0Left, p0Right));
        const std::int32_t pairs = straight & ~1;  // straight is at least 1
        for (; j != pairs; j += 2) {
          const Wide x0 = Lanes::TwoFrames(left + p0Left + j, right + p0Right + j);
          const Wide x1 = Lanes::TwoFrames(left + p0Left + j - 1, right + p0Right + j - 1);
          Lanes::Put(out + 2 * (k + j), TapPartial(eta, x0, x1));
        }
      }
      if (j == 0) {
        OneByOne(lines, held, plan.whole, plan.eta, k, out);
        j = 1;
      }
      k += j;
    }
  }

  [[gnu::noinline]] static void HeldPartialsAlone(const DelayLine (&lines)[2], const PiecePlan& plan,
                                                  std::int32_t first, std::int32_t count, double* partial) {
    HeldPartials(lines, plan, first, count, partial);
  }

  // Each frame's own distances, one channel at a time: four frames as two
  // pairs where their whole distances are the same (their coefficients may
  // differ) and the eight samples lie in order in the ring, else one read
  // at a time.
  static void MovingPartials(const DelayLine (&lines)[2], const PiecePlan& plan, std::int32_t first, std::int32_t count,
                             double* partial) {
    for (int c = 0; c < 2; ++c) {
      const DelayLine& line = lines[c];
      const std::int32_t held = line.Count();
      const std::int32_t* const whole = plan.whole + 2 * first + c;
      const double* const eta = plan.eta + 2 * first + c;
      double* const out = partial + 2 * first + c;
      std::int32_t k = 0;
      while (k < count) {
        const std::int32_t w = whole[2 * k];
        const std::int32_t n = std::min(w, held);
        const std::int32_t p0 = (line.end - 1 + k - n) & kLineMask;
        if (k + 4 <= count && n != held && p0 >= 1 && p0 + 4 <= kLineSize && whole[2 * k + 2] == w &&
            whole[2 * k + 4] == w && whole[2 * k + 6] == w) {
          const Double4 x0 = Widen(Float4{_mm_loadu_ps(&line.data[p0])});
          const Double4 x1 = Widen(Float4{_mm_loadu_ps(&line.data[p0 - 1])});
          const DoublePair e01 = {_mm_loadh_pd(_mm_load_sd(&eta[2 * k]), &eta[2 * k + 2])};
          const DoublePair e23 = {_mm_loadh_pd(_mm_load_sd(&eta[2 * k + 4]), &eta[2 * k + 6])};
          const DoublePair p01 = TapPartial(e01, x0.low, x1.low);
          const DoublePair p23 = TapPartial(e23, x0.high, x1.high);
          _mm_storel_pd(out + 2 * k, p01.v);
          _mm_storeh_pd(out + 2 * k + 2, p01.v);
          _mm_storel_pd(out + 2 * k + 4, p23.v);
          _mm_storeh_pd(out + 2 * k + 6, p23.v);
          k += 4;
          continue;
        }
        out[2 * k] = AllpassTap::Partial(line, held, w, eta[2 * k], k);
        ++k;
      }
    }
  }

  // g and p, two frames at a time, and the followers' level of each frame.
  static void TakeInput(const PiecePlan& plan, PieceSignals& signals, const float* input, const PieceSettings& settings,
                        const ZeroWetWeights& atRest, std::int32_t count) {
    const DoublePair pan = MakePair(settings.pan.left, settings.pan.right);
    const bool inputMoves = plan.moves[SmoothInLevel];
    const auto step = [&](std::int32_t i, auto lane) __attribute__((always_inline)) {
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
    };
    ForFrames(0, count, step);
  }

  [[gnu::always_inline]] static void SendAndReturn(PieceSignals& signals, std::int32_t first, std::int32_t count,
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
    const auto step = [&](std::int32_t i, auto lane) __attribute__((always_inline)) {
      using F = decltype(lane);
      F f = AfterFeedback(Sources(Load<F>(signals.delayed + 2 * i), pingpong), feedback);
      if (!unit) f = Ducked(PerFrame<F>(signals.factor + i), f);  // a factor of 1 leaves it as it is
      const F u = Send(f, Load<F>(signals.panned + 2 * i), toFx);
      Store(signals.fed + 2 * i, f);
      StoreChannels(sendLeft + i, sendRight + i, u);
      const F r = closed ? Outside(LoadChannels<F>(returnLeft + i, returnRight + i)) : u;
      Store(signals.returned + 2 * i, Saturated(r));
    };
    ForFrames(first, count, step);
  }

  static void WriteLines(const PieceSignals& signals, std::int32_t first, std::int32_t count,
                         const PieceSettings& settings, double highpassGain, DelayLine (&lines)[2]) {
    const bool pingpong = settings.pingpong;
    const bool infinite = settings.infinite;
    const bool feedbackToFx = settings.feedbackToFx;
    const auto step = [&](std::int32_t k, auto lane) __attribute__((always_inline)) {
      using F = decltype(lane);
      const std::int32_t i = first + k;
      const F h = AfterHighpassGain(Load<F>(signals.filtered + 2 * i), highpassGain);
      const F s = Sources(Load<F>(signals.delayed + 2 * i), pingpong);
      return LineInput(s, h, Load<F>(signals.fed + 2 * i), infinite, feedbackToFx);
    };
    PushAndPop<Two>(lines, count, step);
  }

  static void MixOutput(const PieceSignals& signals, float* output, std::int32_t count, const PieceSettings& settings) {
    const CrossfadeWeights mix = settings.mix;
    const bool dryToFx = settings.dryToFx;
    const bool feedbackToFx = settings.feedbackToFx;
    const auto step = [&](std::int32_t i, auto lane) __attribute__((always_inline)) {
      using F = decltype(lane);
      const F w = Wet(Load<F>(signals.delayed + 2 * i), Load<F>(signals.returned + 2 * i), dryToFx, feedbackToFx);
      Store(output + 2 * i, Output(Load<F>(signals.dry + 2 * i), w, mix));
    };
    ForFrames(0, count, step);
  }
};

}  // namespace sondrel
