#include "engine/delay_engine.h"

#include <algorithm>

#include "elementary/processor.h"
#include "params/filter_retune.h"

namespace sondrel {

DelayEngine::DelayEngine() : wide(HasAvx2() ? &kQuadSteps : &kPairSteps) { ratios.Build(); }

bool DelayEngine::TickWithValues(double sampleRate) {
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

// The flow of the piece, top to bottom, in the build of the wide steps
// that the processor runs (engine/piece_flow.h).
void DelayEngine::ProcessPiece(const float* input, float* output, std::int32_t count, double sampleRate,
                               const AuxLoopPiece& loop) {
  wide->piece(*this, input, output, count, sampleRate, loop);
}

}  // namespace sondrel
