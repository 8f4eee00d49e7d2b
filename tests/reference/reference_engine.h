// A plain evaluation of the delay, kept beside the engine as the measure of
// its output. The tick, the per-sample flow and the block call are written
// out step by step in the machine's own order, and every law is evaluated from
// the mathematics functions at every use: nothing is cached, nothing is
// skipped, nothing is shared between the channels. The equivalence test runs
// it and DelayEngine side by side and requires the same bits from both.
//
// It shares with the engine only what the engine's speed does not touch: the
// ratio table, the delay line's storage with its clear and fill, and the aux
// routing's channels, loop rule and block exchange. Everything that runs per
// frame is its own, and so are the filters (reference_filters.h): their
// records, their designs from the tick's values, their resets and the carry
// of their states into a new design.
#pragma once

#include <cstdint>

#include "auxloop/aux_routing.h"
#include "engine/delay_line.h"
#include "machine/parameter_table.h"
#include "params/parameters.h"
#include "params/ratio_table.h"
#include "tests/reference/reference_filters.h"

namespace sondrel::reference {

struct ReferenceEngine {
  GlobalValues values = {};
  WorkingValue working[kParameterCount] = {};  // 0 at construction
  float smoothed[4] = {};                      // In Level, ModDepth, ModStereo, Delay
  RatioTable ratios;
  std::uint32_t lfoPhase = 0;
  std::int32_t lfoIncrement = 0;
  DelayLine lines[2];
  double tapState[2] = {};
  double lowpassGain = 1.0;
  PlainBiquad lowpassCoefficients = {};  // all zero: the feedback is silent until the first design
  PlainBiquadState lowpassStates[2] = {};
  double highpassGain = 1.0;
  PlainCascade highpass[2];
  double slow[2] = {};  // the dynamics followers, left then right
  double fast[2] = {};
  std::uint8_t silenceLatch = 0;
  AuxRouting aux;
  bool flushSubnormals = true;  // off, to show what the flush changes

  ReferenceEngine();
  ReferenceEngine(const ReferenceEngine&) = delete;
  ReferenceEngine& operator=(const ReferenceEngine&) = delete;

  void UpdateParameters(const std::int32_t* sampleRate);
  void ProcessFrame(float* left, float* right, float returnLeft, float returnRight, float* sendLeft, float* sendRight,
                    const std::int32_t* sampleRate);
  bool ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode, const std::int32_t* sampleRate);
  static bool ProcessMono(float* samples, std::int32_t frames, std::int32_t mode);
  void FlushSubnormals();
  void LoadState(ReadBytesFn read, void* reader);

  float Value(ParamIndex p) const { return working[Index(p)].value; }
  std::int32_t Integer(ParamIndex p) const { return working[Index(p)].integer; }
  bool On(ParamIndex p) const { return Value(p) != 0.0f; }
};

}  // namespace sondrel::reference
