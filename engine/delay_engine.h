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

// What one stage of a piece hands to the next, per channel and frame.
struct PieceSignals {
  TapDistance distance[2][kAuxBufferFrames];  // the read distances, split
  double noise[2 * kAuxBufferFrames];         // the reads' noise, left and right of each frame
  double partial[2 * kAuxBufferFrames];       // eta·x0 + x1 of each read, in the same order
  float delayed[2][kAuxBufferFrames];         // y: the reads after Silence and Invert
  float dry[2][kAuxBufferFrames];             // g: the input after In Level
  float panned[2][kAuxBufferFrames];          // p: and after In Pan
  float envelope[kAuxBufferFrames];           // the follower's level: |p_L| + |p_R|
  double factor[kAuxBufferFrames];            // the follower's factor
  bool unitFactors;                           // every factor is 1, and factor is not written
  float feedback[2][kAuxBufferFrames];        // f: the fed-back signal after dynamics
  float returned[2][kAuxBufferFrames];        // r, then z = Saturate(r)
  float filtered[2][kAuxBufferFrames];        // l after the lowpass, then after the highpass
};

// Frames processed stage by stage over whole pieces, and one by one, since
// the machine was made: which path the flow takes is visible to tests and
// benchmarks, the two giving the same bits.
struct FlowPaths {
  std::uint64_t framesInStages = 0;
  std::uint64_t framesOneByOne = 0;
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
  CascadeFilter highpass[2];
  DynamicsFollower followers[2];
  std::uint8_t silenceLatch = 0;
  FlowPaths paths;
  bool stagesAllowed = true;  // false runs every frame one by one, as the benchmarks compare the paths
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
  // all would change no result.
  BlockLaws laws;
  SmoothedLaws smooth;
  bool smoothing = true;               // a smoother moves in this piece
  bool steadyTimes = false;            // neither smoother nor oscillator moves the times in this piece
  DoublePair steady = {};              // the times before the latency while steadyTimes
  TapDistance steadyDistance[2] = {};  // and their read distances, split, at steadyLatency
  std::int32_t steadyLatency = 0;
  bool stagesPossible = false;  // the piece may run stage by stage
  PieceSignals signals;

  void BeginPiece(double sampleRate);
  void StepSmoothers();

  // One stereo frame in place; the send samples are written, the returns read.
  void ProcessFrame(float* left, float* right, float returnLeft, float returnRight, float* sendLeft, float* sendRight);

  // The frames of a piece stage by stage, when that gives what frame after
  // frame gives; false, with nothing changed, otherwise. input and output
  // hold interleaved frames and may be the same; a null output discards it.
  bool ProcessPieceInStages(const float* input, float* output, std::int32_t count);
  bool PlanReads(std::int32_t count, const std::int32_t held[2]);
  void ReadLines(std::int32_t count, const std::int32_t held[2]);
  void ReadPartials(int channel, std::int32_t count, std::int32_t held);
  template <bool kSteady>
  void RunTapMemories(std::int32_t count);
  void TakeInput(const float* input, std::int32_t count);
  void FeedBackAndFilter(std::int32_t count);
  void MixAndWrite(float* output, std::int32_t count);

  void FillLinesWithSilence();
  void SilenceReset();
};

}  // namespace sondrel
