#include "engine/block_laws.h"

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

bool BlockLaws::Refresh(const WorkingValues& p, std::uint32_t valuesGeneration, const RatioTable& ratios,
                        double sampleRate, std::uint8_t silenceLatch, std::uint8_t loopState) {
  if (refreshed && valuesGeneration == generation && SameBits(sampleRate, refreshedRate) &&
      silenceLatch == refreshedLatch && loopState == refreshedLoop) {
    return false;
  }
  refreshed = true;
  generation = valuesGeneration;
  refreshedRate = sampleRate;
  refreshedLatch = silenceLatch;
  refreshedLoop = loopState;
  rate = sampleRate;
  mix = mixCache.Of(p.Value(ParamIndex::Mix));
  pan = panCache.Of(p.Value(ParamIndex::InPan));
  feedback = feedbackCache.Of(p.Value(ParamIndex::Feedback));
  const float dynamics = p.Value(ParamIndex::Dynamics);
  amount = static_cast<double>(dynamics) * dynamics;
  decays = decayCache.Of(sampleRate);
  const float speed = p.Value(ParamIndex::ModSpeed);
  if (!SameBits(speed, incrementSpeed) || !SameBits(sampleRate, incrementRate)) {
    incrementSpeed = speed;
    incrementRate = sampleRate;
    lfoIncrement = LfoIncrement(speed, sampleRate);
  }
  ratio = DelayRatioValue(ratios, p.Integer(ParamIndex::DelayRatio));

  modDisabled = p.On(ParamIndex::ModDisable);
  waveformB = p.Integer(ParamIndex::ModWaveform) != 0;
  silenced = silenceLatch != 0;
  inverted = p.On(ParamIndex::Invert);
  pingpong = p.On(ParamIndex::Pingpong);
  dryToFx = p.On(ParamIndex::DryToFx);
  feedbackToFx = p.On(ParamIndex::FbToFx);
  infinite = p.On(ParamIndex::Infinite);
  loopActive = loopState != 0;
  return true;
}

bool SmoothedLaws::Refresh(const ParameterSmoother (&smoothers)[kSmootherCount]) {
  const __m128 now =
      _mm_setr_ps(smoothers[0].smoothed, smoothers[1].smoothed, smoothers[2].smoothed, smoothers[3].smoothed);
  const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(now), _mm_castps_si128(_mm_loadu_ps(refreshedFrom)));
  if (refreshed && _mm_movemask_epi8(same) == 0xFFFF) return false;  // the same bits, -0 apart from +0
  refreshed = true;
  _mm_storeu_ps(refreshedFrom, now);
  input = inputCache.Of(1.0f - smoothers[SmoothInLevel].smoothed);
  times.depth = ModDepthCube(smoothers[SmoothModDepth].smoothed);
  times.rightOffset = RightPhaseOffset(smoothers[SmoothModStereo].smoothed);
  times.delay = smoothers[SmoothDelay].smoothed;
  times.curve = curveCache.Of(times.delay);
  return true;
}

void SmoothedLaws::Refresh(const BlockLaws& block) {
  times.rate = block.rate;
  times.ratio = block.ratio;
  times.waveformB = block.waveformB;
}

}  // namespace sondrel
