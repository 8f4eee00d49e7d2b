#include "tests/reference/reference_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "elementary/elementary.h"
#include "engine/noise.h"

namespace sondrel::reference {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::int32_t kPieceFrames = 256;  // the aux buffers' length
constexpr std::int32_t kScratchFrames = 512;
float scratchBlock[2 * kScratchFrames];

// Truncation toward zero; outside the 32-bit range, or for a NaN, the x86
// "integer indefinite" -2^31.
std::int32_t Truncate(double v) {
  // The bounds lie one outside the integer range because truncation pulls fractions inward:
  // -2147483648.5 still becomes -2^31. A NaN fails both comparisons and reaches the fallback.
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  return INT32_MIN;
}

// The laws, evaluated as written at every call.

double Crossfade(float a, float b, float t) {
  // At t = 0 the result is a and at t = 1 it is b. The two sides follow different laws: at t = 0.5
  // the dry gain is 0.7071^1.5 = 0.595 while the wet gain is 0.5 / 1.5 = 0.333.
  const double u = 1.0 - t;
  const double dry = Pow(Sin(u * kPi / 2.0), 1.5);
  const double wet = t / (u + 1.0);
  return a * dry + b * wet;
}

// Pan runs from 0 (left only) to 1 (right only). At 0.5 both sides are scaled by about 0.595, not
// 1.
void PanGains(float left, float right, float pan, float& outLeft, float& outRight) {
  outLeft = static_cast<float>(left * Pow(Sin((1.0 - pan) * kPi / 2.0), 1.5));
  outRight = static_cast<float>(right * Pow(Sin(pan * kPi / 2.0), 1.5));
}

// Maps 0..1 exponentially to seconds: x = 0 gives 5 / 95000 s, about 2.5 samples at 48 kHz, and x
// = 1 gives 5 s. Callers multiply by the sample rate.
double DelayCurve(double x) { return 5.0 / Pow(95000.0, 1.0 - x); }

// LFO cycles per second: 80 at s = 1, 80 / 256 = 0.3125 at s = 0.5.
double ModRate(float s) { return Pow(2.0, (1.0 - s) * -16.0) * 80.0; }

// Equals -cos of twice the phase angle, so one full turn of the 32-bit phase holds two LFO cycles.
// Phase 0 gives -1, 2^30 gives +1, 2^31 gives -1 again.
double LfoShape(std::uint32_t phase) {
  const double c = Cos(phase * kPi / 2147483648.0);
  return -(2.0 * c * c - 1.0);
}

// A filter's frequency in cycles per sample, at most 0.48: at low sample
// rates the top of either sweep reaches half the rate, where neither design
// holds (below 41,667 Hz for the lowpass, 25,000 Hz for the highpass).
double LimitedFrequency(double f) { return f > 0.48 ? 0.48 : f; }

// Close to unity gain for small signals and bounded by ±393216; an input of 393216 already comes
// out near 299,500.
double Saturate(float x) { return Tanh(x * 2.543121337890625e-6) * 393216.0; }

// The shared noise generator, stepped in place.
double NextNoise() {
  std::uint64_t& r = sharedNoise.shiftRegister;
  // Bits 0 and 5 feed back into bit 46, and the bits from 24 up form the output. Because the state
  // is shared, an extra, missing or reordered call changes every later noise value.
  const std::uint64_t b = (r & 1u) ^ ((r >> 5) & 1u);
  r = (r >> 1) | (b << 46);
  const std::uint64_t t = r >> 24;
  return static_cast<double>(static_cast<std::int64_t>(t) - 8388608) * 0.00390625 * 1e-6;
}

// The slot at end is the next to write, and start == end means empty. One slot therefore stays
// unused: when a write makes the indices meet, the oldest sample is dropped.
void Push(DelayLine& line, float v) {
  line.data[line.end] = v;
  line.end = line.end + 1 == kLineSize ? 0 : line.end + 1;
  if (line.end == line.start) line.start = line.start + 1 == kLineSize ? 0 : line.start + 1;
}

// An empty line is left alone, since moving start past end would make it look nearly full.
void Pop(DelayLine& line) {
  const std::int32_t count = line.start <= line.end ? line.end - line.start : line.end - line.start + kLineSize;
  if (count > 0) line.start = line.start + 1 == kLineSize ? 0 : line.start + 1;
}

// The second addition is needed because % keeps the sign in C++: -1 must become kLineSize - 1.
std::int32_t Wrap(std::int32_t position) { return ((position % kLineSize) + kLineSize) % kLineSize; }

// Reads D samples behind the newest entry, using a first-order allpass for the fractional part;
// state is this tap's previous output, noise included. Since ProcessFrame reads before it pushes,
// D = 0 yields the sample stored on the previous frame.
double AllpassRead(const DelayLine& line, double& state, double d) {
  const double D = std::fabs(d);
  const double f = D - Floor(D);
  const std::int32_t last = Wrap(line.end - 1);
  const std::int32_t before = Wrap(line.start - 1);
  // This equals the number of stored samples. A longer delay is cut to it, which puts p0 on the
  // slot just before the oldest sample; p1 then stays there as well instead of stepping further
  // back.
  const std::int32_t available = Wrap(last - before);
  const double whole = Floor(D);
  const std::int32_t n = whole <= available ? static_cast<std::int32_t>(whole) : available;
  const std::int32_t p0 = Wrap(last - n);
  const double x0 = line.data[p0];
  const std::int32_t p1 = p0 == before ? p0 : Wrap(p0 - 1);
  const double x1 = line.data[p1];
  const double m = f - 0.5;
  // A polynomial around f = 0.5 for the allpass coefficient (1 - f) / (1 + f). It gives 1/3 at f =
  // 0.5, about 0.992 at f = 0 and about 0.004 at f = 1.
  const double eta =
      ((((0.26337448559670784 * m - 0.3950617283950617) * m + 0.5925925925925926) * m - 0.8888888888888888) * m +
       0.3333333333333333);
  double y = eta * x0 + x1 - eta * state;
  y = y + NextNoise();
  state = y;
  return y;
}

// Two peak followers rise at once and decay with time constants of 3 s and 0.5 s; their ratio sets
// the gain of signal. One second after a peak that set both, the ratio is exp(-1.667) = 0.19, so
// an amount of 0.25 gives a gain of about 0.80. The caller keeps level finite because an infinite
// follower would never decay.
double FollowerStep(double& slow, double& fast, float level, float signal, double amount, double R) {
  const double e = std::fabs(level);
  if (e > slow) slow = e;
  if (e > fast) fast = e;
  slow = slow * Exp(-1.0 / (3.0 * R));
  fast = fast * Exp(-1.0 / (0.5 * R));
  // The floors prevent division by zero. After long silence both followers rest on the same floor,
  // so the ratio returns to 1 and the gain to unity.
  if (slow < 1e-6) slow = 1e-6;
  if (fast < 1e-6) fast = 1e-6;
  return ((fast / slow - 1.0) * amount + 1.0) * signal;
}

void ProbeFrame(LatencyProbe& probe, float returnLeft, float returnRight, float* sendLeft, float* sendRight) {
  if (!probe.measuring) return;
  if (probe.latency > 4096) {
    probe.latency = 1;
    probe.measuring = 0;
    return;
  }
  const float test = probe.latency < 512 ? 0.0f : 32768.0f;
  *sendLeft = test;
  *sendRight = test;
  // A return that is not a finite number is silence here too.
  const float heardLeft = std::isfinite(returnLeft) ? returnLeft : 0.0f;
  const float heardRight = std::isfinite(returnRight) ? returnRight : 0.0f;
  if (std::fabs(heardLeft) < 2048.0f && std::fabs(heardRight) < 2048.0f) {
    ++probe.latency;
  } else {
    probe.measuring = 0;
    probe.latency = probe.latency - 512;
  }
}

// The order fixes the meaning of smoothed[0] to smoothed[3], which ProcessFrame reads by index.
constexpr ParamIndex kSmoothedParameter[4] = {ParamIndex::InLevel, ParamIndex::ModDepth, ParamIndex::ModStereo,
                                              ParamIndex::Delay};

}  // namespace

ReferenceEngine::ReferenceEngine() {
  aux.Construct();
  ratios.Build();
}

// A parameter holding its absent value keeps its earlier working value. Supplying a filter
// parameter triggers a redesign even if the value is unchanged.
void ReferenceEngine::UpdateParameters(const std::int32_t* sampleRate) {
  // Step 1: every supplied value becomes its working value.
  bool lowpassRequested = false;
  bool highpassRequested = false;
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterDescriptor& d = kParameterDescriptors[i];
    const std::uint8_t* source = values.bytes + kValueOffset[i];
    // Two-byte values are stored low byte first.
    const std::uint32_t v = d.kind == WordValue ? source[0] + 256u * source[1] : source[0];
    if (v == static_cast<std::uint32_t>(d.absentValue)) continue;
    // A byte beyond the range goes no further than its end.
    const std::uint32_t u = std::min(v, static_cast<std::uint32_t>(d.maximum));
    const float fv = static_cast<float>(u);
    WorkingValue& w = working[i];
    switch (static_cast<ParamIndex>(i)) {
      case ParamIndex::Mix: w.value = fv * 0.0078125f; break;
      case ParamIndex::Lowpass:
        w.value = fv / 128.0f;
        lowpassRequested = true;
        break;
      case ParamIndex::LowQ:
        w.value = fv;
        lowpassRequested = true;
        break;
      case ParamIndex::Highpass:
        w.value = fv / 128.0f;
        highpassRequested = true;
        break;
      case ParamIndex::HighQ:
        w.value = fv;
        highpassRequested = true;
        break;
      case ParamIndex::ModWaveform:
      case ParamIndex::DelayRatio: w.integer = static_cast<std::int32_t>(u); break;
      // Squared for finer control at the low end: 64 becomes 0.5 * 0.5 = 0.25.
      case ParamIndex::Feedback: w.value = (fv / 128.0f) * (fv / 128.0f); break;
      // The factor is 1 / 32768, so a word of 16384 becomes 0.5.
      case ParamIndex::Delay: w.value = fv * 0.000030517578125f; break;
      case ParamIndex::InLevel:
      case ParamIndex::InPan:
      case ParamIndex::Dynamics:
      case ParamIndex::ModSpeed:
      case ParamIndex::ModDepth:
      case ParamIndex::ModStereo: w.value = fv / 128.0f; break;
      default: w.value = fv; break;  // the switches
    }
  }
  const double R = *sampleRate;

  // Step 2: the lowpass redesign, the states carried into the new set.
  if (lowpassRequested) {
    // Sweeps from 40 Hz at 0 to 20 kHz at 1, then divides by the rate. At 32 kHz the top would be
    // 0.625 cycles per sample and is held at 0.48.
    const double frequency = LimitedFrequency(Pow(500.0, Value(ParamIndex::Lowpass)) * 40.0 / R);
    const bool emphasis = On(ParamIndex::LowQ);
    const double q = emphasis ? Sqrt(2.0) : 1.0 / Sqrt(2.0);
    const PlainBiquad design = DesignLowpass(frequency, q);
    // Both channel states are converted from the old design to the new one, so the stored
    // coefficients may be replaced only afterwards.
    CarryLowpass(lowpassCoefficients, design, lowpassStates[0]);
    CarryLowpass(lowpassCoefficients, design, lowpassStates[1]);
    lowpassCoefficients = design;
    lowpassGain = emphasis ? 1.0 / Sqrt(Sqrt(Sqrt(2.0))) : 1.0;
  }
  // Step 3: the highpass retune, left filter then right; each designs on its next sample.
  if (highpassRequested) {
    const double cutoff = LimitedFrequency(Pow(600.0, Value(ParamIndex::Highpass)) * 20.0 / R);
    const bool emphasis = On(ParamIndex::HighQ);
    for (PlainCascade& filter : highpass) {
      if (emphasis) {
        CascadeRetune(filter, kButterworth2Kind, cutoff, 3.0);
      } else {
        CascadeRetune(filter, kChebyshev3Kind, cutoff, 0.5);
      }
    }
    highpassGain = emphasis ? Sqrt(Sqrt(Sqrt(Pow(10.0, -0.15)))) : 1.0;
  }
  // Step 4: the silence latch and its reset.
  if (On(ParamIndex::Silence) && silenceLatch == 0) {
    silenceLatch = 1;
    for (DelayLine& line : lines) line.Clear();
    for (DelayLine& line : lines) line.Fill(1048575 - line.Count());
    tapState[0] = tapState[1] = 0.0;
    lowpassStates[0] = lowpassStates[1] = PlainBiquadState{0.0, 0.0};
    CascadeReset(highpass[0]);
    CascadeReset(highpass[1]);
    aux.DiscardReturnsInFlight();
    aux.UpdateLoopState();
  } else if (!On(ParamIndex::Silence)) {
    silenceLatch = 0;
  }
}

// left and right are input and output in one. The lines are read near the start and written near
// the end, so feedback always comes from earlier frames.
void ReferenceEngine::ProcessFrame(float* left, float* right, float returnLeft, float returnRight, float* sendLeft,
                                   float* sendRight, const std::int32_t* sampleRate) {
  // 1. The smoothers, in order; a step that would leave the value short of
  // its target moves it by one float step instead.
  for (int s = 0; s < 4; ++s) {
    const double v = smoothed[s];
    const float target = working[Index(kSmoothedParameter[s])].value;
    // Each frame covers 0.03 % of the remaining distance, whatever the sample rate: a time
    // constant of about 3333 frames, or 69 ms at 48 kHz.
    const float next = static_cast<float>(v + (target - v) * 0.0003);
    if (next == smoothed[s] && smoothed[s] != target) {
      smoothed[s] = std::nextafter(smoothed[s], target);
    } else {
      smoothed[s] = next;
    }
  }
  const float level = smoothed[0];
  const float modDepth = smoothed[1];
  const float modStereo = smoothed[2];
  const float delay = smoothed[3];

  // 2. The sample rate.
  const double R = *sampleRate;

  // 3. The delay times; the oscillator advances.
  if (On(ParamIndex::ModDisable)) {
    lfoPhase = 0;
    lfoIncrement = 0;
  } else {
    // The factor 0.5 offsets the two LFO cycles per phase turn. At 80 Hz and 48 kHz the increment
    // is 3579139, so the phase wraps after about 1200 frames, 40 times a second.
    lfoIncrement = Truncate(ModRate(Value(ParamIndex::ModSpeed)) / R * 0.5 * 4294967296.0);
    lfoPhase = lfoPhase + static_cast<std::uint32_t>(lfoIncrement);
  }
  const double d = modDepth;
  const double depth = d * d * d;
  const float mL = static_cast<float>((LfoShape(lfoPhase) + 1.0) * 0.5 * depth);
  // Full stereo shifts the right phase by 2^31, a whole LFO cycle, so both sides move together
  // again; 0.5 puts them in opposition.
  const std::int32_t offset = Truncate(modStereo * -2147483648.0);
  const std::uint32_t phaseR = lfoPhase - static_cast<std::uint32_t>(offset);
  const float mR = static_cast<float>((LfoShape(phaseR) + 1.0) * 0.5 * depth);
  const RatioEntry entry = ratios.Lookup(Integer(ParamIndex::DelayRatio));
  const double ratio = static_cast<double>(entry.numerator) / entry.denominator;
  const double x = delay;
  double dL;
  double dR;
  // A nonzero waveform modulates inside the exponential curve, otherwise the delay time itself is
  // scaled. With x = 1 and mL = 0.5 that is about 16 ms against 2.5 s.
  if (Integer(ParamIndex::ModWaveform) != 0) {
    dL = DelayCurve((1.0 - mL) * x) * R;
    dR = DelayCurve((1.0 - mR) * x) * ratio * R;
  } else {
    const double c = DelayCurve(x);
    dL = (1.0 - mL) * c * R;
    dR = c * (1.0 - mR) * ratio * R;
  }
  dL = dL - static_cast<double>(aux.probe.latency);
  dR = dR - static_cast<double>(aux.probe.latency);
  // Subtracting the loop latency can go below zero, and AllpassRead takes the absolute value, so
  // -3 would read three samples back.
  if (dL < 0.0) dL = 0.0;
  if (dR < 0.0) dR = 0.0;

  // 4. The reads, left then right.
  float yL = static_cast<float>(AllpassRead(lines[0], tapState[0], dL));
  float yR = static_cast<float>(AllpassRead(lines[1], tapState[1], dR));
  // 5. Silence.
  if (silenceLatch) {
    // Only the results are muted; the reads above still ran, keeping the tap states and the noise
    // sequence advancing.
    yL = 0.0f;
    yR = 0.0f;
  }
  // 6. Invert.
  if (On(ParamIndex::Invert)) {
    yL = -yL;
    yR = -yR;
  }
  // 7. Input level and pan; an input sample that is not finite enters as 0.
  const float xL = std::isfinite(*left) ? *left : 0.0f;
  const float xR = std::isfinite(*right) ? *right : 0.0f;
  // Fading towards zero by 1 - level applies the dry law to level itself: 1 passes the input
  // unchanged, 0.5 scales it by about 0.595.
  const float gL = static_cast<float>(Crossfade(xL, 0.0f, 1.0f - level));
  const float gR = static_cast<float>(Crossfade(xR, 0.0f, 1.0f - level));
  float pL;
  float pR;
  PanGains(gL, gR, Value(ParamIndex::InPan), pL, pR);
  // 8. Feedback sources.
  const float sL = On(ParamIndex::Pingpong) ? yR : yL;
  const float sR = On(ParamIndex::Pingpong) ? yL : yR;
  // 9. Feedback through the followers.
  const float f = Value(ParamIndex::Feedback);
  const double a = static_cast<double>(Value(ParamIndex::Dynamics)) * Value(ParamIndex::Dynamics);
  // The level of both followers, no higher than the largest float.
  const float e = std::min(std::fabs(pL) + std::fabs(pR), std::numeric_limits<float>::max());
  // The wet law makes the feedback gain f / (2 - f): a parameter of 64 gives f = 0.25 and a gain
  // of 0.143, and f = 1 gives 1.
  const float fedL = static_cast<float>(Crossfade(0.0f, sL, f));
  const float fedR = static_cast<float>(Crossfade(0.0f, sR, f));
  const float fL = static_cast<float>(FollowerStep(slow[0], fast[0], e, fedL, a, R));
  const float fR = static_cast<float>(FollowerStep(slow[1], fast[1], e, fedR, a, R));
  // 10. Sends.
  const bool fbToFx = On(ParamIndex::FbToFx);
  // With FbToFx the feedback joins the input ahead of the loop, saturation and filters, which is
  // why the line input below does not add it again.
  const float uL = fbToFx ? fL + pL : pL;
  const float uR = fbToFx ? fR + pR : pR;
  *sendLeft = uL;
  *sendRight = uR;
  // 11. Returns; one that is not finite enters as 0.
  const float rL = aux.probe.loopActive ? (std::isfinite(returnLeft) ? returnLeft : 0.0f) : uL;
  const float rR = aux.probe.loopActive ? (std::isfinite(returnRight) ? returnRight : 0.0f) : uR;
  // 12. Saturation.
  const float zL = static_cast<float>(Saturate(rL));
  const float zR = static_cast<float>(Saturate(rR));
  // 13. Lowpass stage.
  float lL = static_cast<float>(BiquadStepOne(zL, lowpassStates[0], lowpassCoefficients) * lowpassGain);
  float lR = static_cast<float>(BiquadStepOne(zR, lowpassStates[1], lowpassCoefficients) * lowpassGain);
  // 14. Highpass stage.
  CascadeProcess(highpass[0], lL);
  CascadeProcess(highpass[1], lR);
  const float hL = static_cast<float>(lL * highpassGain);
  const float hR = static_cast<float>(lR * highpassGain);
  // 15. Wet signal.
  float wL = yL;
  float wR = yR;
  // Without FbToFx the returned signal lacks the feedback, so the delayed tap is added to it. With
  // FbToFx the return alone becomes the wet signal.
  if (On(ParamIndex::DryToFx) && !fbToFx) {
    wL = yL + zL;
    wR = yR + zR;
  } else if (On(ParamIndex::DryToFx)) {
    wL = zL;
    wR = zR;
  }
  // 16. Output.
  *left = static_cast<float>(Crossfade(gL, wL, Value(ParamIndex::Mix)));
  *right = static_cast<float>(Crossfade(gR, wR, Value(ParamIndex::Mix)));
  // 17. Line input.
  if (On(ParamIndex::Infinite)) {
    // The taps recirculate without new input. A clamp replaces Saturate here because the tanh
    // curve would lower the level on every pass.
    Push(lines[0], std::clamp(sL, -393216.0f, 393216.0f));
    Push(lines[1], std::clamp(sR, -393216.0f, 393216.0f));
  } else if (fbToFx) {
    Push(lines[0], hL);
    Push(lines[1], hR);
  } else {
    Push(lines[0], static_cast<float>(Saturate(hL + fL)));
    Push(lines[1], static_cast<float>(Saturate(hR + fR)));
  }
  // 18. Pop.
  Pop(lines[0]);
  Pop(lines[1]);
  // 19. The latency probe.
  ProbeFrame(aux.probe, returnLeft, returnRight, sendLeft, sendRight);
}

// In pieces of at most 256 frames, each with its own receive and send; mode 0
// limits the count to the scratch block and runs it in the same pieces.
bool ReferenceEngine::ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode,
                                    const std::int32_t* sampleRate) {
  if (frames < 0) frames = 0;
  float* returns[2] = {aux.auxBuffer[AuxInL], aux.auxBuffer[AuxInR]};
  float* sends[2] = {aux.auxBuffer[AuxOutL], aux.auxBuffer[AuxOutR]};
  if (mode == 0) {
    frames = std::min(frames, kScratchFrames);
    // Mode 0 runs the engine on silence: samples is never touched, no receive or send takes place,
    // and frames beyond 512 are dropped.
    for (std::int32_t i = 0; i < 2 * frames; ++i) scratchBlock[i] = 0.0f;
    for (std::int32_t i = 0; i < frames; ++i) {
      const std::int32_t k = i % kPieceFrames;
      ProcessFrame(&scratchBlock[2 * i], &scratchBlock[2 * i + 1], returns[0][k], returns[1][k], &sends[0][k],
                   &sends[1][k], sampleRate);
      if (k == kPieceFrames - 1 || i == frames - 1) FlushSubnormals();
    }
    return false;
  }
  if (mode == 2) {
    for (std::int32_t i = 0; i < 2 * frames; ++i) samples[i] = 0.0f;
  }
  // Mode 1 returns true regardless of the signal; the other modes that get here return true only
  // if some piece has a signal in its output.
  bool result = mode == 1;
  std::int32_t done = 0;
  // The body runs once even for zero frames, so the aux calls still happen with a count of 0. A
  // block of 300 frames runs as pieces of 256 and 44.
  do {
    const std::int32_t count = std::min(frames - done, kPieceFrames);
    float* piece = samples + 2 * done;
    aux.ReceiveReturns(count);
    for (std::int32_t k = 0; k < count; ++k) {
      if (mode == 1) {
        // Mode 1 works on copies, so the caller's samples stay unchanged while the engine state
        // and the sends advance.
        float l = piece[2 * k];
        float r = piece[2 * k + 1];
        ProcessFrame(&l, &r, returns[0][k], returns[1][k], &sends[0][k], &sends[1][k], sampleRate);
      } else {
        ProcessFrame(&piece[2 * k], &piece[2 * k + 1], returns[0][k], returns[1][k], &sends[0][k], &sends[1][k],
                     sampleRate);
      }
    }
    if (count > 0) FlushSubnormals();
    if (mode != 1 && HasSignalOf(piece, 2 * count)) result = true;
    aux.TransmitSends(count);
    done += count;
  } while (done < frames);
  return result;
}

// After every piece: a state of the taps, the lowpass or a section in use
// whose magnitude is below the smallest normal double, but not 0, becomes 0.
void ReferenceEngine::FlushSubnormals() {
  if (!flushSubnormals) return;
  const auto flush = [](double& x) {
    if (x != 0.0 && std::fabs(x) < std::numeric_limits<double>::min()) x = 0.0;
  };
  for (int c = 0; c < 2; ++c) {
    flush(tapState[c]);
    flush(lowpassStates[c].s1);
    flush(lowpassStates[c].s2);
    for (std::int32_t k = 0; k < highpass[c].sectionCount; ++k) {
      PlainSection& section = highpass[c].sections[k];
      flush(section.x1);
      flush(section.x2);
      flush(section.y1);
      flush(section.y2);
    }
  }
}

// Touches no audio and no state; only the mode decides the result.
bool ReferenceEngine::ProcessMono(float*, std::int32_t, std::int32_t mode) { return mode != 0 && mode != 2; }

// The lines and tap states are reset before the aux channels are read. Filter states, followers
// and smoothed values are not reset here.
void ReferenceEngine::LoadState(ReadBytesFn read, void* reader) {
  for (DelayLine& line : lines) {
    line.Clear();
    line.Fill(1048575 - line.Count());
  }
  tapState[0] = tapState[1] = 0.0;
  aux.LoadChannels(read, reader);
}

}  // namespace sondrel::reference
