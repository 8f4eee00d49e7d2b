#include "engine/delay_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/laws.h"
#include "engine/noise.h"
#include "filters/has_signal.h"
#include "params/filter_retune.h"

namespace sondrel {

namespace {

// Work mode 0 runs the flow on silence here, so it needs no buffer of the
// caller's. Each use zeroes what it needs first; nothing carries over.
float scratchBlock[2 * kScratchFrames];

}  // namespace

DelayEngine::DelayEngine() {
  parameters.Construct();
  aux.Construct();
  ratios.Build();
}

void DelayEngine::UpdateParameters(const std::int32_t* sampleRate) {
  const RetuneRequests requests = parameters.ReadParameters();
  const double rate = *sampleRate;

  if (requests.lowpass) {
    const LowpassDesign design =
        RetuneLowpass(parameters.Value(ParamIndex::Lowpass), parameters.Value(ParamIndex::LowQ), rate);
    lowpassCoefficients = design.coefficients;
    lowpassGain = design.gain;
  }
  if (requests.highpass) {
    const HighpassSetting setting =
        RetuneHighpass(parameters.Value(ParamIndex::Highpass), parameters.Value(ParamIndex::HighQ), rate);
    ApplyHighpass(highpass[0], setting);
    ApplyHighpass(highpass[1], setting);
    highpassGain = setting.gain;
  }

  // The latch acts once per rising edge of the working value.
  if (parameters.On(ParamIndex::Silence)) {
    if (silenceLatch == 0) {
      silenceLatch = 1;
      SilenceReset();
    }
  } else {
    silenceLatch = 0;
  }
}

void DelayEngine::FillLinesWithSilence() {
  lines[0].Clear();
  lines[1].Clear();
  for (DelayLine& line : lines) line.Fill(kLineSize - 1 - line.Count());
}

void DelayEngine::SilenceReset() {
  FillLinesWithSilence();
  for (AllpassTap& tap : taps) tap.state = 0.0;
  for (BiquadState& state : lowpassStates) state = {};
  highpass[0].Reset();
  highpass[1].Reset();
  aux.UpdateLoopState();
}

void DelayEngine::ProcessFrame(float* left, float* right, float returnLeft, float returnRight, float* sendLeft,
                               float* sendRight, const std::int32_t* sampleRate) {
  ParameterSet& p = parameters;
  for (ParameterSmoother& smoother : p.smoothers) smoother.Step();
  const double rate = *sampleRate;

  const DelayTimeInputs timing = {
      p.Value(ParamIndex::ModDisable), p.Value(ParamIndex::ModSpeed),  p.Smoothed(SmoothModDepth),
      p.Smoothed(SmoothModStereo),     p.Integer(ParamIndex::ModWaveform), p.Smoothed(SmoothDelay),
      p.Integer(ParamIndex::DelayRatio), rate,                         aux.probe.latency,
  };
  const DelayTimePair times = DelayTimes(oscillator, ratios, timing);

  // The reads come before this frame's writes: a sample is heard from the next frame on.
  float yL = static_cast<float>(taps[0].Read(lines[0], times.left, sharedNoise));
  float yR = static_cast<float>(taps[1].Read(lines[1], times.right, sharedNoise));
  if (silenceLatch != 0) yL = yR = 0.0f;
  if (p.On(ParamIndex::Invert)) {
    yL = -yL;
    yR = -yR;
  }

  const float level = p.Smoothed(SmoothInLevel);
  const float gL = static_cast<float>(Crossfade(*left, 0.0f, 1.0f - level));
  const float gR = static_cast<float>(Crossfade(*right, 0.0f, 1.0f - level));
  const PanPair pan = PanGains(gL, gR, p.Value(ParamIndex::InPan));

  const bool pingpong = p.On(ParamIndex::Pingpong);
  const float sL = pingpong ? yR : yL;
  const float sR = pingpong ? yL : yR;

  const float feedback = p.Value(ParamIndex::Feedback);
  const float dynamics = p.Value(ParamIndex::Dynamics);
  const double amount = static_cast<double>(dynamics) * dynamics;
  const float envelope = std::fabs(pan.left) + std::fabs(pan.right);
  const float fL = static_cast<float>(
      followers[0].Step(envelope, static_cast<float>(Crossfade(0.0f, sL, feedback)), amount, rate));
  const float fR = static_cast<float>(
      followers[1].Step(envelope, static_cast<float>(Crossfade(0.0f, sR, feedback)), amount, rate));

  const bool feedbackToFx = p.On(ParamIndex::FbToFx);
  const float uL = feedbackToFx ? fL + pan.left : pan.left;
  const float uR = feedbackToFx ? fR + pan.right : pan.right;
  *sendLeft = uL;
  *sendRight = uR;

  const bool loop = aux.probe.loopActive != 0;
  const float rL = loop ? returnLeft : uL;
  const float rR = loop ? returnRight : uR;

  const float zL = static_cast<float>(Saturate(rL));
  const float zR = static_cast<float>(Saturate(rR));

  float lL = static_cast<float>(BiquadStep(&zL, &zL + 1, lowpassStates[0], lowpassCoefficients) * lowpassGain);
  float lR = static_cast<float>(BiquadStep(&zR, &zR + 1, lowpassStates[1], lowpassCoefficients) * lowpassGain);
  highpass[0].Process(&lL, 1, 1);
  highpass[1].Process(&lR, 1, 1);
  const float hL = static_cast<float>(lL * highpassGain);
  const float hR = static_cast<float>(lR * highpassGain);

  float wL = yL;
  float wR = yR;
  if (p.On(ParamIndex::DryToFx)) {
    wL = feedbackToFx ? zL : yL + zL;
    wR = feedbackToFx ? zR : yR + zR;
  }

  const float mix = p.Value(ParamIndex::Mix);
  *left = static_cast<float>(Crossfade(gL, wL, mix));
  *right = static_cast<float>(Crossfade(gR, wR, mix));

  if (p.On(ParamIndex::Infinite)) {
    lines[0].Push(sL);
    lines[1].Push(sR);
  } else if (feedbackToFx) {
    lines[0].Push(hL);
    lines[1].Push(hR);
  } else {
    lines[0].Push(static_cast<float>(Saturate(hL + fL)));
    lines[1].Push(static_cast<float>(Saturate(hR + fR)));
  }
  lines[0].Pop();
  lines[1].Pop();

  aux.probe.ProbeFrame(returnLeft, returnRight, sendLeft, sendRight);
}

// A block longer than the aux buffers goes through in pieces of at most 256
// frames, each received, processed and sent in order; the result covers the
// whole block. A negative count is a count of 0.
bool DelayEngine::ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode,
                                const std::int32_t* sampleRate) {
  frames = std::max(frames, 0);
  float* const returnLeft = aux.auxBuffer[AuxInL];
  float* const returnRight = aux.auxBuffer[AuxInR];
  float* const sendLeft = aux.auxBuffer[AuxOutL];
  float* const sendRight = aux.auxBuffer[AuxOutR];

  if (mode == 0) {
    frames = std::min(frames, kScratchFrames);
    std::fill(scratchBlock, scratchBlock + 2 * frames, 0.0f);
    for (std::int32_t done = 0; done < frames; done += kAuxBufferFrames) {
      float* piece = scratchBlock + 2 * done;
      const std::int32_t count = std::min(frames - done, kAuxBufferFrames);
      for (std::int32_t i = 0; i < count; ++i) {
        ProcessFrame(&piece[2 * i], &piece[2 * i + 1], returnLeft[i], returnRight[i], &sendLeft[i],
                     &sendRight[i], sampleRate);
      }
    }
    return false;
  }

  if (mode == 2) std::fill(samples, samples + 2 * frames, 0.0f);

  bool result = mode == 1;
  std::int32_t done = 0;
  do {
    const std::int32_t count = std::min(frames - done, kAuxBufferFrames);
    float* piece = samples + 2 * done;
    aux.ReceiveReturns(count);
    if (mode == 1) {
      for (std::int32_t i = 0; i < count; ++i) {
        float left = piece[2 * i];
        float right = piece[2 * i + 1];
        ProcessFrame(&left, &right, returnLeft[i], returnRight[i], &sendLeft[i], &sendRight[i], sampleRate);
      }
    } else {
      for (std::int32_t i = 0; i < count; ++i) {
        ProcessFrame(&piece[2 * i], &piece[2 * i + 1], returnLeft[i], returnRight[i], &sendLeft[i],
                     &sendRight[i], sampleRate);
      }
      if (!result && HasSignal(piece, 2 * count)) result = true;
    }
    aux.TransmitSends(count);
    done += count;
  } while (done < frames);
  return result;
}

// A mono block passes unchanged and the engine does not advance.
bool DelayEngine::ProcessMono(float*, std::int32_t, std::int32_t mode) { return mode != 0 && mode != 2; }

void DelayEngine::LoadState(ReadBytesFn read, void* reader) {
  FillLinesWithSilence();
  for (AllpassTap& tap : taps) tap.state = 0.0;
  aux.LoadChannels(read, reader);
}

void DelayEngine::SaveState(WriteBytesFn write, void* writer) const { aux.SaveChannels(write, writer); }

}  // namespace sondrel
