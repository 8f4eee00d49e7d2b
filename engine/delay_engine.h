// The delay itself: every piece of signal state of one machine, held inline
// (both delay lines included, a little over 8 MiB), the tick that turns the
// host's values into working values and retunes the filters, the per-sample
// flow, and block processing by work mode.
#pragma once

#include <cstdint>

#include "auxloop/aux_routing.h"
#include "engine/delay_line.h"
#include "engine/delay_times.h"
#include "engine/dynamics.h"
#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/parameters.h"
#include "params/ratio_table.h"

namespace sondrel {

// Stereo frames of the program-wide block that work mode 0 runs the flow on.
inline constexpr std::int32_t kScratchFrames = 512;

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

  DelayEngine();
  DelayEngine(const DelayEngine&) = delete;
  DelayEngine& operator=(const DelayEngine&) = delete;

  // Tick: read the value block, redesign the lowpass, retune the highpass
  // filters, act on Silence. sampleRate points at the host's timing record.
  void UpdateParameters(const std::int32_t* sampleRate);

  // One stereo frame in place; the send samples are written, the returns read.
  void ProcessFrame(float* left, float* right, float returnLeft, float returnRight, float* sendLeft,
                    float* sendRight, const std::int32_t* sampleRate);

  bool ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode, const std::int32_t* sampleRate);
  static bool ProcessMono(float* samples, std::int32_t frames, std::int32_t mode);

  void LoadState(ReadBytesFn read, void* reader);
  void SaveState(WriteBytesFn write, void* writer) const;

 private:
  void FillLinesWithSilence();
  void SilenceReset();
};

}  // namespace sondrel
