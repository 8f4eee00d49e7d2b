#include "engine/piece_settings.h"

#include "engine/delay_times.h"
#include "engine/dynamics.h"
#include "laws/laws.h"

namespace sondrel {

CrossfadeWeights WeightsOf(float t) { return {CrossfadeDry(t), CrossfadeWet(t)}; }

ZeroWetWeights InputWeightsOf(float t) { return {CrossfadeDry(t), static_cast<double>(0.0f) * CrossfadeWet(t)}; }

PanWeights PanWeightsOf(float pan) { return {PanWeightLeft(pan), PanWeightRight(pan)}; }

FollowerDecays DecaysOf(double sampleRate) {
  return {DynamicsFollower::SlowDecay(sampleRate), DynamicsFollower::FastDecay(sampleRate)};
}

double DelayCurveOf(double x) { return DelayCurve(x); }

void PieceSettings::WorkOut(const WorkingValues& values, std::uint32_t valuesGeneration, const RatioTable& ratios,
                            double sampleRate, std::uint8_t silenceLatch, bool loop) {
  generation = valuesGeneration;
  refreshedRate = sampleRate;
  refreshedLatch = silenceLatch;
  refreshedLoop = loop;
  rate = sampleRate;
  mix = mixMemo.Of(values.Value(ParamIndex::Mix));
  pan = panMemo.Of(values.Value(ParamIndex::InPan));
  feedback = feedbackMemo.Of(values.Value(ParamIndex::Feedback));
  const float dynamics = values.Value(ParamIndex::Dynamics);
  amount = static_cast<double>(dynamics) * dynamics;
  decays = decayMemo.Of(sampleRate);
  const float speed = values.Value(ParamIndex::ModSpeed);
  if (!SameBits(speed, incrementSpeed) || !SameBits(sampleRate, incrementRate)) {
    incrementSpeed = speed;
    incrementRate = sampleRate;
    lfoIncrement = LfoIncrement(speed, sampleRate);
  }
  ratio = DelayRatioValue(ratios, values.Integer(ParamIndex::DelayRatio));

  modDisabled = values.On(ParamIndex::ModDisable);
  waveformB = values.Integer(ParamIndex::ModWaveform) != 0;
  silenced = silenceLatch != 0;
  inverted = values.On(ParamIndex::Invert);
  pingpong = values.On(ParamIndex::Pingpong);
  dryToFx = values.On(ParamIndex::DryToFx);
  feedbackToFx = values.On(ParamIndex::FbToFx);
  infinite = values.On(ParamIndex::Infinite);
  loopClosed = loop;
}

// -0 and +0 apart: a smoother at rest on -0 holds other bits than on +0.
void SmoothedSettings::WorkOut(const ParameterSmoother (&smoothers)[kSmootherCount]) {
  refreshed = true;
  for (int k = 0; k < kSmootherCount; ++k) refreshedFrom[k] = smoothers[k].smoothed;
  input = inputMemo.Of(1.0f - smoothers[SmoothInLevel].smoothed);
  times.depth = ModDepthCube(smoothers[SmoothModDepth].smoothed);
  times.rightOffset = RightPhaseOffset(smoothers[SmoothModStereo].smoothed);
  times.delay = smoothers[SmoothDelay].smoothed;
  times.curve = curveMemo.Of(times.delay);
  modulated = !modDisabled && times.depth != 0.0;
}

void SmoothedSettings::Refresh(const PieceSettings& piece) {
  times.rate = piece.rate;
  times.ratio = piece.ratio;
  times.waveformB = piece.waveformB;
  modDisabled = piece.modDisabled;
  modulated = !modDisabled && times.depth != 0.0;
}

}  // namespace sondrel
