// The delay itself: every piece of signal state of one machine, held inline
// (both delay lines included, a little over 8 MiB), the tick that takes the
// parameters' working values and retunes the filters, and the flow of a
// piece of a block. It knows no host: a host's side hands it working values
// (params/parameters.h), the sample rate as a number, interleaved frames, and
// of the aux loop plain buffers and numbers: the returns, the sends, whether
// the loop is closed and its latency.
#pragma once

#include <cstdint>

#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "engine/dynamics.h"
#include "engine/filter_stage.h"
#include "engine/lanes.h"
#include "engine/noise.h"
#include "engine/piece.h"
#include "engine/piece_settings.h"
#include "engine/wide_steps.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/parameters.h"
#include "params/ratio_table.h"

namespace sondrel {

// A piece of at most this many frames goes round the loop in one pass, frame
// by frame: the steps over runs of frames cost more to set up than they
// spare there.
inline constexpr std::int32_t kOnePassFrames = 3;

// Without an aux loop every delay time is shortened by one frame: the flow
// reads each line one frame before it writes that frame's sample, so the
// echo of a sample arrives DelayCurve·R frames after it.
inline constexpr std::int32_t kOpenLoopLatency = 1;

// Frames run through the loop on sub-pieces of more than one frame, and
// alone, since the machine was made: how the flow splits its pieces is
// visible to tests and benchmarks.
struct FlowPaths {
  std::uint64_t framesInPieces = 0;
  std::uint64_t framesAlone = 0;
};

struct DelayEngine {
  WorkingValues working;  // written by Set, read by the flow
  ParameterSmoother smoothers[kSmootherCount];
  RatioTable ratios;
  Lfo oscillator;
  DelayLine lines[2];
  AllpassTap taps[2];
  double lowpassGain = 1.0;
  BiquadCoefficients lowpassCoefficients = {};  // all zero: the feedback is silent until the first design
  double highpassGain = 1.0;
  CascadeFilter highpass;          // both channels' design
  FilterStates filterStates = {};  // both channels' states of both filters, side by side
  PairedDesigns pairedDesigns;     // both designs' weights in pairs, paired when a design changes
  DynamicsFollower followers[2];
  std::uint8_t silenceLatch = 0;
  FlowPaths paths;
  // The longest sub-piece the flow may run; 1 runs every frame on its own,
  // as the benchmarks compare. The same bits either way.
  std::int32_t longestSubPiece = kPieceFrames;
  // The noise of every read: the program's one generator, shared by every
  // machine as the music host expects; a host that runs machines on threads
  // of their own gives each its own.
  NoiseGenerator* noise = &sharedNoise;
  // The wide steps' build that the flow runs: the AVX2 one where the
  // processor has AVX2, else the SSE2 one; the same bits either way, which
  // the tests check by setting each.
  const WideSteps* wide;

  DelayEngine();
  DelayEngine(const DelayEngine&) = delete;
  DelayEngine& operator=(const DelayEngine&) = delete;

  // A tick: Set for each parameter it brings, then Tick, which redesigns the
  // lowpass (carrying both channels' states into the new design) and
  // retunes the highpass filters (which carry their histories when they
  // next run) when their parameters came, and acts on Silence. A value equal
  // to the one held still counts. Tick is true when Silence emptied the
  // lines and the filters: what the aux loop has in flight predates it, and
  // its latency is to be measured anew.
  void Set(ParamIndex p, WorkingValue value) {
    working.of[Index(p)] = value;
    brought = true;
    retune.Add(p);
  }
  [[gnu::always_inline]] bool Tick(double sampleRate) {
    if (!TickDue()) return false;
    return TickWithValues(sampleRate);
  }
  // Nothing brought leaves every working value, and so every setting, and
  // the latch follows Silence since the last tick that did (or, before any,
  // both are off): a tick has nothing to do.
  [[gnu::always_inline]] bool TickDue() const { return brought; }
  bool TickWithValues(double sampleRate);

  // One piece of 1 to kPieceFrames frames: input and output hold
  // interleaved frames and may be the same; a null output discards what the
  // frames make.
  void ProcessPiece(const float* input, float* output, std::int32_t count, double sampleRate, const AuxLoopPiece& loop);

  // Both lines full of silence and the taps' memories at rest, as the
  // machine starts.
  void EmptyLines();

 private:
  // What the tick's Set calls brought, for its Tick.
  bool brought = false;
  RetuneRequests retune;
  // Counts the ticks that brought a value, so that what is worked out from
  // the working values can tell whether they may have changed.
  std::uint32_t generation = 0;

  // Derived from the state above, never state of their own: dropping them
  // would change no result.
  PieceSettings settings;
  SmoothedSettings smoothedSettings;
  // The read distances of the last piece whose times held still, while the
  // settings and the latency they came from hold.
  struct HeldDistances {
    bool valid = false;
    std::int32_t latency = 0;
    std::int32_t whole[2] = {};
    double eta[2] = {};
  } held;

  // The flow of a piece, in each build of the wide steps (engine/piece_flow.h).
  template <class Lanes>
  friend struct PieceFlow;

  void SilenceReset();
};

}  // namespace sondrel
