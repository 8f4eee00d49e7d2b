// The delay itself: every piece of signal state of one machine, held inline
// (both delay lines included, a little over 8 MiB), the tick that turns the
// host's values into working values and retunes the filters, the per-sample
// flow, and block processing by work mode.
#pragma once

#include <cstdint>

#include "auxloop/aux_routing.h"
#include "engine/block_laws.h"
#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "engine/dynamics.h"
#include "engine/lanes.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/parameters.h"
#include "params/ratio_table.h"

namespace sondrel {

// Stereo frames of the program-wide block that work mode 0 runs the flow on.
inline constexpr std::int32_t kScratchFrames = 512;

// The longest piece: a block goes through in pieces of at most the aux
// buffers' length, each received, processed and sent in turn.
inline constexpr std::int32_t kPieceFrames = kAuxBufferFrames;

struct PieceSignals;

// Frames run through the loop on sub-pieces of more than one frame, and
// alone, since the machine was made: how the flow splits its pieces is
// visible to tests and benchmarks.
struct FlowPaths {
  std::uint64_t framesInPieces = 0;
  std::uint64_t framesAlone = 0;
};

struct DelayEngine {
  ParameterSet parameters;
  AuxRouting aux;  // channels, contexts, buffers, and the latency probe with loopActive
  RatioTable ratios;
  Lfo oscillator;
  DelayLine lines[2];
  AllpassTap taps[2];
  double lowpassGain = 1.0;
  BiquadCoefficients lowpassCoefficients = {};  // all zero: the feedback is silent until the first design
  BiquadState lowpassStates[2] = {};
  double highpassGain = 1.0;
  CascadeFilter highpass[2];  // always set alike, so they always hold as many sections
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

  DelayEngine();
  DelayEngine(const DelayEngine&) = delete;
  DelayEngine& operator=(const DelayEngine&) = delete;

  // Tick: read the value block, redesign the lowpass (carrying both
  // channels' states into the new design), retune the highpass filters
  // (which carry their histories when they next run), act on Silence.
  // sampleRate points at the host's timing record.
  void UpdateParameters(const std::int32_t* sampleRate);

  // Frames in place by work mode, in pieces of at most 256 frames; true when
  // the output has signal (mode 1: always; mode 0: never).
  bool ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode, const std::int32_t* sampleRate);
  static bool ProcessMono(float* samples, std::int32_t frames, std::int32_t mode);

  void LoadState(ReadBytesFn read, void* reader);
  void SaveState(WriteBytesFn write, void* writer) const;

 private:
  // Derived from the state above, never state of their own: dropping them
  // would change no result.
  BlockLaws laws;
  SmoothedLaws smooth;

  // One piece of count frames: input and output hold interleaved frames and
  // may be the same; a null output discards what the frames make.
  void ProcessPiece(PieceSignals& s, const float* input, float* output, std::int32_t count, double sampleRate);
  void PlanPiece(PieceSignals& s, std::int32_t count);
  void TakeInput(PieceSignals& s, const float* input, std::int32_t count);
  std::int32_t SubPieceLength(const PieceSignals& s, std::int32_t first, std::int32_t count) const;
  template <class Filters>
  void ProcessFrames(PieceSignals& s, std::int32_t first, std::int32_t count, Filters& filters);
  void ReadLines(PieceSignals& s, std::int32_t first, std::int32_t count);
  void FeedBack(PieceSignals& s, std::int32_t first, std::int32_t count);
  template <class Filters>
  void FilterAndWrite(const PieceSignals& s, std::int32_t first, std::int32_t count, Filters& filters);
  void MixOutput(const PieceSignals& s, float* output, std::int32_t count);
  void ProbeSends(const PieceSignals& s, std::int32_t count);

  void FillLinesWithSilence();
  void SilenceReset();
};

}  // namespace sondrel
