// The machine (its engine with the aux loop's side and the work modes around
// it) against the plain evaluation: seeded random scenarios at three sample
// rates, with random ticks (switches, absent values, out-of-range bytes),
// block sizes from 1 to 256 and beyond, every work mode, mono calls,
// and the aux loop open or closed through the bus stand-in, where channels
// are lost and chosen again. After every call the caller's samples, the send
// buffers and all signal state must be the same bits in both.
//
// Each side has channels of its own on the stand-in, so each closes its own
// loop and receives what it sent itself one block earlier. The noise generator
// is program-wide: both sides start every call from the same register.
//
// SONDREL_EQUIVALENCE_SEED and SONDREL_EQUIVALENCE_SCENARIOS replay one seed
// or change the number of scenarios.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "auxbus/auxbus_test_api.h"
#include "auxloop/aux_bus.h"
#include "elementary/processor.h"
#include "engine/noise.h"
#include "machine/delay_machine.h"
#include "tests/reference/reference_engine.h"
#include "tests/support/saved_channels.h"

namespace sondrel {
namespace {

using reference::ReferenceEngine;

// Scenario draws from a 64-bit linear congruential generator, the same
// sequence on every platform.
struct Random {
  std::uint64_t state;
  explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15u + 1) {}
  std::uint32_t Next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  float Uniform(float amplitude) { return amplitude * (static_cast<float>(Next() % 2000001) / 1000000.0f - 1.0f); }
};

// The same bits, except that any two NaNs count as the same: when both
// operands of an addition or a product are NaN, which of them the result
// passes on (and so its sign) is the compiler's choice of operand order, not
// something the written order of operations fixes. Every other value, signed
// zeros and infinities included, must match bit for bit.
template <typename T>
bool SameBits(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) && std::isnan(b)) return true;
  } else {
    static_assert(std::has_unique_object_representations_v<T>);
  }
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
bool SameValues(const T* a, const T* b, std::size_t n) {
  if (std::memcmp(a, b, n * sizeof(T)) == 0) return true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!SameBits(a[i], b[i])) return false;
  }
  return true;
}

// Collects the names of the fields that differ.
struct Differences {
  std::ostringstream names;
  int count = 0;
  template <typename T>
  void Check(const char* name, const T& a, const T& b) {
    if (!SameBits(a, b)) Add(name);
  }
  template <typename T>
  void CheckArray(const char* name, const T* a, const T* b, std::size_t n) {
    if (!SameValues(a, b, n)) Add(name);
  }
  void Add(const std::string& name) {
    if (count++ < 8) names << " " << name;
  }
};

// The engine's records against the plain evaluation's own, field by field:
// every section's coefficients and histories, in use or not. The engine holds
// one design for both channels, the plain evaluation one for each: each of
// its channels must hold the engine's design and that channel's histories.
template <typename Engine, typename Plain>
void CompareWeights(Differences& d, const std::string& p, const Engine& a, const Plain& b) {
  if (!SameBits(a.b0, b.b0)) d.Add(p + "b0");
  if (!SameBits(a.b1, b.b1)) d.Add(p + "b1");
  if (!SameBits(a.b2, b.b2)) d.Add(p + "b2");
  if (!SameBits(a.a1, b.a1)) d.Add(p + "a1");
  if (!SameBits(a.a2, b.a2)) d.Add(p + "a2");
}

void CompareFilter(Differences& d, const char* side, const CascadeFilter& a, const CascadeState& state,
                   const reference::PlainCascade& b) {
  const std::string p = std::string("highpass[") + side + "].";
  if (!SameBits(a.designValid, b.designValid)) d.Add(p + "designValid");
  if (!SameBits(a.kind, b.kind)) d.Add(p + "kind");
  if (!SameBits(a.cutoff, b.cutoff)) d.Add(p + "cutoff");
  if (!SameBits(a.ripple, b.ripple)) d.Add(p + "ripple");
  if (!SameBits(a.sectionCount, b.sectionCount)) d.Add(p + "sectionCount");
  if (!SameBits(a.gain, b.gain)) d.Add(p + "gain");
  if (!SameBits(a.designedKind, b.designedKind)) d.Add(p + "designedKind");
  static_assert(sizeof(FilterSection) == 5 * sizeof(double), "a weight of the engine's section is not compared");
  static_assert(sizeof(SectionHistory) == 4 * sizeof(double), "a history of the engine's section is not compared");
  for (int s = 0; s < 4; ++s) {
    const SectionHistory& x = state.sections[s];
    const reference::PlainSection& y = b.sections[s];
    const std::string q = p + "sections[" + std::to_string(s) + "].";
    CompareWeights(d, q, a.sections[s], y);
    if (!SameBits(x.x1, y.x1)) d.Add(q + "x1");
    if (!SameBits(x.x2, y.x2)) d.Add(q + "x2");
    if (!SameBits(x.y1, y.y1)) d.Add(q + "y1");
    if (!SameBits(x.y2, y.y2)) d.Add(q + "y2");
  }
}

// Every piece of state but the delay lines' samples, which CompareLines covers.
void CompareState(Differences& d, const DelayMachine& m, const ReferenceEngine& r) {
  const DelayEngine& e = m.engine;
  for (int i = 0; i < kParameterCount; ++i) {
    if (!SameBits(e.working.of[i].integer, r.working[i].integer)) d.Add("working");
  }
  for (int s = 0; s < kSmootherCount; ++s) d.Check("smoothed", e.smoothers[s].smoothed, r.smoothed[s]);
  d.Check("lfo.phase", e.oscillator.phase, r.lfoPhase);
  d.Check("lfo.increment", e.oscillator.increment, r.lfoIncrement);
  for (int c = 0; c < 2; ++c) {
    d.Check("line.start", e.lines[c].start, r.lines[c].start);
    d.Check("line.end", e.lines[c].end, r.lines[c].end);
    d.Check("tap.state", e.taps[c].state, r.tapState[c]);
    d.Check("lowpassState.s1", e.filterStates.s1[c], r.lowpassStates[c].s1);
    d.Check("lowpassState.s2", e.filterStates.s2[c], r.lowpassStates[c].s2);
    d.Check("follower.slow", e.followers[c].slow, r.slow[c]);
    d.Check("follower.fast", e.followers[c].fast, r.fast[c]);
  }
  CompareFilter(d, "L", e.highpass, e.filterStates.Highpass(0), r.highpass[0]);
  CompareFilter(d, "R", e.highpass, e.filterStates.Highpass(1), r.highpass[1]);
  d.Check("lowpassGain", e.lowpassGain, r.lowpassGain);
  d.Check("highpassGain", e.highpassGain, r.highpassGain);
  static_assert(sizeof(BiquadCoefficients) == 5 * sizeof(double), "a lowpass weight is not compared");
  CompareWeights(d, "lowpassCoefficients.", e.lowpassCoefficients, r.lowpassCoefficients);
  d.Check("silenceLatch", e.silenceLatch, r.silenceLatch);
  for (int k = 0; k < 4; ++k) {
    // The plain evaluation's channels lie 10 above the engine's.
    const std::int32_t expected = m.aux.auxChannel[k] == kAuxNoChannel ? kAuxNoChannel : m.aux.auxChannel[k] + 10;
    d.Check("auxChannel", expected, r.aux.auxChannel[k]);
  }
  d.CheckArray("returnBuffers", m.aux.auxBuffer[AuxInL], r.aux.auxBuffer[AuxInL], 2 * kAuxBufferFrames);
  d.CheckArray("sendBuffers", m.aux.auxBuffer[AuxOutL], r.aux.auxBuffer[AuxOutL], 2 * kAuxBufferFrames);
  d.Check("probe.latency", m.aux.probe.latency, r.aux.probe.latency);
  d.Check("probe.measuring", m.aux.probe.measuring, r.aux.probe.measuring);
  d.Check("probe.loopActive", m.aux.probe.loopActive, r.aux.probe.loopActive);
}

// The slots written since `from` (the end position before the call), or all
// of them.
void CompareLines(Differences& d, const DelayEngine& e, const ReferenceEngine& r, const std::int32_t from[2],
                  bool all) {
  for (int c = 0; c < 2; ++c) {
    if (all) {
      d.CheckArray("line.data", e.lines[c].data, r.lines[c].data, kLineSize);
      continue;
    }
    for (std::int32_t p = from[c]; p != r.lines[c].end; p = (p + 1) & kLineMask) {
      if (!SameBits(e.lines[c].data[p], r.lines[c].data[p])) {
        d.Add("line.data");
        break;
      }
    }
  }
}

struct ByteRecord {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  static void Read(void* self, void* destination, std::int32_t count) {
    auto* record = static_cast<ByteRecord*>(self);
    std::memset(destination, 0, static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count && record->at < record->bytes.size(); ++i) {
      static_cast<std::uint8_t*>(destination)[i] = record->bytes[record->at++];
    }
  }
};

ByteRecord SavedChannels(const std::int32_t (&channels)[4]) {
  return {sondrel_test::SavedChannels(channels[0], channels[1], channels[2], channels[3])};
}

bool IsSmoothed(int i) {
  return std::find(std::begin(kSmoothedParameter), std::end(kSmoothedParameter), static_cast<ParamIndex>(i)) !=
         std::end(kSmoothedParameter);
}

// One value block: each parameter absent, in range, or (when allowed) out of
// range, with switches flipping often. With keepSmoothed the four smoothed
// parameters stay absent, so that their smoothers come to rest.
GlobalValues RandomTick(Random& random, int absentPercent, int outOfRangePercent, bool keepSmoothed = false) {
  GlobalValues v;
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterDescriptor& d = kParameterDescriptors[i];
    int value;
    if (random.Chance(absentPercent) || (keepSmoothed && IsSmoothed(i))) {
      value = d.absentValue;
    } else if (random.Chance(outOfRangePercent)) {
      value = random.Between(d.maximum + 1, d.absentValue - 1);
    } else if (random.Chance(30)) {
      value = d.defaultValue;
    } else {
      value = random.Between(d.minimum, d.maximum);
    }
    PutRaw(v, i, value);
  }
  return v;
}

GlobalValues DefaultTick() {
  GlobalValues v;
  for (int i = 0; i < kParameterCount; ++i) PutRaw(v, i, kParameterDescriptors[i].defaultValue);
  return v;
}

GlobalValues AbsentTick() {
  GlobalValues v;
  std::memset(v.bytes, 0xFF, sizeof v.bytes);
  return v;
}

// Input for one call: silence, noise, a square wave, an impulse, a constant,
// tiny values or signed zeros.
void FillInput(Random& random, std::vector<float>& samples, int frames) {
  samples.assign(2 * static_cast<std::size_t>(std::max(frames, 0)) + 2, 0.0f);
  const int kind = random.Below(8);
  const float amplitude = random.Chance(10) ? 400000.0f : static_cast<float>(random.Between(1, 40000));
  for (int i = 0; i < 2 * frames; ++i) {
    switch (kind) {
      case 0: samples[i] = 0.0f; break;
      case 1: samples[i] = random.Uniform(amplitude); break;
      case 2: samples[i] = ((i / 2) % 200 < 100) ? amplitude : -amplitude; break;
      case 3: samples[i] = i == 0 ? amplitude : 0.0f; break;
      case 4: samples[i] = amplitude * 0.5f; break;
      case 5: samples[i] = random.Uniform(1e-3f); break;
      case 6: samples[i] = (i % 3 == 0) ? -0.0f : 0.0f; break;
      default: samples[i] = random.Uniform(amplitude) * static_cast<float>(i % 2); break;
    }
  }
}

int FramesForCall(Random& random) {
  const int pick = random.Below(100);
  if (pick < 3) return 0;
  if (pick < 5) return -random.Between(1, 5);
  if (pick < 10) return random.Between(257, 600);
  if (pick < 50) return 256;
  return random.Between(1, 256);
}

int ModeForCall(Random& random) {
  const int pick = random.Below(100);
  if (pick < 8) return 0;
  if (pick < 18) return 1;
  if (pick < 28) return 2;
  if (pick < 31) return random.Chance(50) ? 7 : -1;
  return 3;
}

struct Side {
  std::int32_t channels[4];  // in L, in R, out L, out R
};

// Every case runs on each build of the engine's wide steps: SSE2 pairs, and
// AVX2 quads where the processor has them.
class EngineEquivalence : public ::testing::TestWithParam<const WideSteps*> {
 protected:
  void SetUp() override {
    ASSERT_NE(BindAuxBus(), nullptr) << "the aux-bus stand-in is not found: the loop could not close";
    if (GetParam()->quad && !HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    machine = std::make_unique<DelayMachine>();
    machine->engine.wide = GetParam();
    plain = std::make_unique<ReferenceEngine>();
  }

  // Both sides from the same noise register; each ends where its own run left
  // it, and the two registers must agree. A disagreement stays noted until the
  // next Check, so that a tick which moves the register on one side only is
  // not hidden by the work call after it.
  template <typename EngineCall, typename PlainCall>
  void Both(EngineCall engineCall, PlainCall plainCall) {
    const std::uint64_t before = sharedNoise.shiftRegister;
    engineCall();
    const std::uint64_t afterEngine = sharedNoise.shiftRegister;
    sharedNoise.shiftRegister = before;
    plainCall();
    noiseAgrees = noiseAgrees && afterEngine == sharedNoise.shiftRegister;
  }

  void Tick(const GlobalValues& values, std::int32_t rate) {
    machine->values = values;
    plain->values = values;
    Both([&] { machine->UpdateParameters(rate); }, [&] { plain->UpdateParameters(&rate); });
  }

  // The state of both sides, and the line data: all of it, or the slots
  // written since `from`. Empty when they agree, else the names of what differs.
  std::string Check(bool allLineData, const std::int32_t from[2]) {
    Differences d;
    Compare(d, allLineData, from);
    return d.count == 0 ? std::string() : d.names.str();
  }

  // One work call on both sides from the same input (stereo, or mono through
  // the static slot), then everything it could make differ: the result, the
  // caller's samples (the whole buffer, so a write past the frames shows), the
  // state and the line data, all of it or the slots the call wrote. Empty when
  // the two agree, else the names of what differs.
  std::string Work(const std::vector<float>& input, int frames, int mode, std::int32_t rate, bool allLineData,
                   bool mono = false) {
    engineSamples = input;
    plainSamples = input;
    const std::int32_t from[2] = {plain->lines[0].end, plain->lines[1].end};
    bool engineResult = false;
    bool plainResult = false;
    if (mono) {
      engineResult = DelayMachine::ProcessMono(engineSamples.data(), frames, mode);
      plainResult = ReferenceEngine::ProcessMono(plainSamples.data(), frames, mode);
    } else {
      Both([&] { engineResult = machine->ProcessStereo(engineSamples.data(), frames, mode, rate); },
           [&] { plainResult = plain->ProcessStereo(plainSamples.data(), frames, mode, &rate); });
    }
    Differences d;
    if (engineResult != plainResult) d.Add("result");
    if (!SameValues(engineSamples.data(), plainSamples.data(), engineSamples.size())) d.Add("samples");
    Compare(d, allLineData, from);
    return d.count == 0 ? std::string() : d.names.str();
  }

  // Both sides' smoothers where they come to rest, as after a long run.
  void RestSmoothers() {
    for (int s = 0; s < kSmootherCount; ++s) {
      const float rest = plain->Value(kSmoothedParameter[s]);  // a smoother comes to rest on its target
      machine->engine.smoothers[s].smoothed = rest;
      plain->smoothed[s] = rest;
    }
  }

  void RunScenario(std::uint64_t seed);

  std::unique_ptr<DelayMachine> machine;
  std::unique_ptr<ReferenceEngine> plain;
  bool noiseAgrees = true;  // since the last comparison
  std::vector<float> engineSamples;
  std::vector<float> plainSamples;

 private:
  void Compare(Differences& d, bool allLineData, const std::int32_t from[2]) {
    CompareState(d, *machine, *plain);
    CompareLines(d, machine->engine, *plain, from, allLineData);
    if (!noiseAgrees) d.Add("noise");
    noiseAgrees = true;
  }
};

void EngineEquivalence::RunScenario(std::uint64_t seed) {
  Random random(seed);
  static constexpr std::int32_t kRates[3] = {44100, 48000, 96000};
  const std::int32_t rate = kRates[random.Below(3)];

  // The loop: both sides, one side, a crossed pair that closes nothing, or no
  // channels at all. A side's return and send share a channel, 1 on the left
  // and 2 on the right for the engine, 11 and 12 for the plain evaluation.
  AuxBusTest_Reset();
  const int loopKind = random.Below(5);
  static constexpr bool kAssigned[5][4] = {{true, true, true, true},
                                           {true, false, true, false},
                                           {false, true, false, true},
                                           {true, false, false, true},
                                           {false, false, false, false}};
  Side engineSide;
  Side plainSide;
  for (int k = 0; k < 4; ++k) {
    engineSide.channels[k] = kAssigned[loopKind][k] ? 1 + k % 2 : kAuxNoChannel;
    plainSide.channels[k] = kAssigned[loopKind][k] ? 11 + k % 2 : kAuxNoChannel;
  }
  ByteRecord engineRecord = SavedChannels(engineSide.channels);
  ByteRecord plainRecord = SavedChannels(plainSide.channels);
  Both([&] { machine->LoadState(&ByteRecord::Read, &engineRecord); },
       [&] { plain->LoadState(&ByteRecord::Read, &plainRecord); });

  const int outOfRangePercent = random.Chance(30) ? 3 : 0;
  GlobalValues firstTick = random.Chance(40) ? DefaultTick() : RandomTick(random, 0, outOfRangePercent);
  if (random.Chance(25)) {
    // A delay of a few hundred samples, near the length of a block, so that
    // the reads of a block reach, or just miss, the samples it writes.
    PutRaw(firstTick, Index(ParamIndex::Delay), random.Between(12000, 15500));
  }
  Tick(firstTick, rate);

  // Start most scenarios with the smoothers at rest, as after a long run.
  if (random.Chance(65)) RestSmoothers();

  const std::int32_t noLine[2] = {0, 0};
  std::string first = Check(true, noLine);
  ASSERT_EQ(first, "") << "seed " << seed << " after the first tick";

  // Long quiet stretches let the smoothers come to rest by themselves.
  const int calls = random.Chance(15) ? 900 : 250;
  const int tickPercent = random.Between(2, 40);
  const bool keepSmoothed = random.Chance(50);
  std::vector<float> input;
  for (int call = 0; call < calls; ++call) {
    std::ostringstream what;
    // A tick that presses Silence refills the lines: all of them are compared.
    const bool latchedBefore = plain->silenceLatch != 0;
    if (random.Chance(tickPercent)) {
      const GlobalValues values =
          random.Chance(10) && !keepSmoothed ? DefaultTick() : RandomTick(random, 85, outOfRangePercent, keepSmoothed);
      Tick(values, rate);
      what << "tick, ";
    } else {
      Tick(AbsentTick(), rate);
    }
    if (random.Chance(2)) {
      // The library takes a channel away, or the user picks one again.
      const int endpoint = random.Below(4);
      if (random.Chance(50)) {
        AuxBusTest_DropChannel(machine->aux.auxChannel[endpoint]);
        AuxBusTest_DropChannel(plain->aux.auxChannel[endpoint]);
        what << "channel " << endpoint << " lost, ";
      } else {
        // The side's own channel, one that nobody sends on, or none.
        const int pick = random.Below(10);
        const int channel = pick < 6 ? 1 + endpoint % 2 : pick < 8 ? 5 : kAuxNoChannel;
        AuxBusTest_ScriptEditorChoice(channel);
        machine->aux.RunChannelEditor(endpoint);
        AuxBusTest_ScriptEditorChoice(channel == kAuxNoChannel ? channel : channel + 10);
        plain->aux.RunChannelEditor(endpoint);
        what << "editor " << endpoint << ", ";
      }
    }

    const int frames = FramesForCall(random);
    const int mode = ModeForCall(random);
    FillInput(random, input, frames);
    const bool silenceReset = !latchedBefore && plain->silenceLatch != 0;
    const bool mono = random.Chance(3);
    what << (mono ? "mono" : "stereo") << " block of " << frames << " frames in mode " << mode << " at " << rate
         << " Hz";
    ASSERT_EQ(Work(input, frames, mode, rate, silenceReset || call % 64 == 0 || call == calls - 1, mono), "")
        << "seed " << seed << ", call " << call << ": " << what.str();
  }
}

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST_P(EngineEquivalence, RandomScenariosMatchThePlainEvaluationBitForBit) {
  const std::uint64_t replay = EnvironmentNumber("SONDREL_EQUIVALENCE_SEED", 0);
  if (replay != 0) {
    RunScenario(replay);
    return;
  }
  const std::uint64_t scenarios = EnvironmentNumber("SONDREL_EQUIVALENCE_SCENARIOS", 48);
  for (std::uint64_t seed = 1; seed <= scenarios && !HasFatalFailure(); ++seed) {
    SetUp();
    RunScenario(seed);
  }
}

// Delays of a few dozen to a few hundred samples, steady or modulated, under
// blocks of every length from 1 to 256: the reads of a block then reach the
// samples the block writes, or just miss them, at every distance.
TEST_P(EngineEquivalence, BlocksOfEveryLengthAroundShortDelaysMatch) {
  struct Case {
    int delay;     // the Delay value
    int modDepth;  // ModDepth, with ModSpeed 110
    int waveform;
    std::int32_t rate;
  };
  const Case cases[] = {{9000, 0, 0, 44100},   {12000, 0, 0, 44100},  {13500, 0, 0, 48000},
                        {12000, 40, 0, 44100}, {13000, 64, 1, 96000}, {11000, 90, 0, 48000}};
  for (const Case& c : cases) {
    SetUp();
    AuxBusTest_Reset();
    Both([&] { machine->LoadState(nullptr, nullptr); }, [&] { plain->LoadState(nullptr, nullptr); });
    GlobalValues values = DefaultTick();
    const auto put = [&](ParamIndex p, int v) { PutRaw(values, Index(p), v); };
    put(ParamIndex::Delay, c.delay);
    put(ParamIndex::ModDepth, c.modDepth);
    put(ParamIndex::ModSpeed, 110);
    put(ParamIndex::ModWaveform, c.waveform);
    Tick(values, c.rate);
    RestSmoothers();
    Random random(static_cast<std::uint64_t>(c.delay));
    std::vector<float> input;
    for (int round = 0; round < 2; ++round) {
      for (int frames = 1; frames <= 256; ++frames) {
        FillInput(random, input, frames);
        Tick(AbsentTick(), c.rate);
        ASSERT_EQ(Work(input, frames, 3, c.rate, false), "") << "Delay " << c.delay << ", block of " << frames;
      }
    }
    // A block longer than the delay goes through in sub-pieces as long as the
    // reads reach back, and a block of one frame alone.
    EXPECT_GT(machine->engine.paths.framesInPieces, 0u) << "Delay " << c.delay;
    EXPECT_GT(machine->engine.paths.framesAlone, 0u) << "Delay " << c.delay;
  }
}

// The ends of both lines a few slots short of the end of the ring, so that
// the samples a block writes wrap around it at every alignment.
TEST_P(EngineEquivalence, LinesWrappingWithinABlockMatch) {
  const std::int32_t rate = 48000;
  for (const std::int32_t shortOfEnd : {1, 2, 3, 4, 5, 6, 7, 8, 200}) {
    for (const bool infinite : {false, true}) {
      SetUp();
      AuxBusTest_Reset();
      Both([&] { machine->LoadState(nullptr, nullptr); }, [&] { plain->LoadState(nullptr, nullptr); });
      GlobalValues values = DefaultTick();
      values.bytes[kValueOffset[Index(ParamIndex::Infinite)]] = infinite ? 1 : 0;
      Tick(values, rate);
      RestSmoothers();
      for (DelayLine* line :
           {&machine->engine.lines[0], &machine->engine.lines[1], &plain->lines[0], &plain->lines[1]}) {
        line->Clear();
        line->start = line->end = (kLineSize - shortOfEnd - 1) & kLineMask;
        line->Fill(kLineCapacity - 1);  // one short of full, so that the frames run stage by stage
      }
      Random random(static_cast<std::uint64_t>(shortOfEnd));
      std::vector<float> input;
      const FlowPaths before = machine->engine.paths;
      for (const int frames : {1, 256, 256, 37, 256}) {
        FillInput(random, input, frames);
        Tick(AbsentTick(), rate);
        ASSERT_EQ(Work(input, frames, 3, rate, true), "") << shortOfEnd << " short of the end, block of " << frames;
      }
      // The block of one frame goes alone; every other runs whole, the
      // highpass that the tick retuned redesigning on its first frame.
      EXPECT_EQ(machine->engine.paths.framesAlone - before.framesAlone, 1u);
      EXPECT_EQ(machine->engine.paths.framesInPieces - before.framesInPieces, 805u);
    }
  }
}

// The machine as the benchmarks run it, settled at its defaults on a loud
// input and then left in silence: the state the fast paths are built for.
TEST_P(EngineEquivalence, SettledDefaultsMatchThePlainEvaluation) {
  for (const bool loop : {false, true}) {
    SetUp();
    AuxBusTest_Reset();
    const std::int32_t rate = 44100;
    const std::int32_t engineChannels[4] = {1, 2, 1, 2};
    const std::int32_t plainChannels[4] = {11, 12, 11, 12};
    const std::int32_t none[4] = {kAuxNoChannel, kAuxNoChannel, kAuxNoChannel, kAuxNoChannel};
    ByteRecord engineRecord = SavedChannels(loop ? engineChannels : none);
    ByteRecord plainRecord = SavedChannels(loop ? plainChannels : none);
    Both([&] { machine->LoadState(&ByteRecord::Read, &engineRecord); },
         [&] { plain->LoadState(&ByteRecord::Read, &plainRecord); });
    Tick(DefaultTick(), rate);
    std::vector<float> input(512);
    FlowPaths settled = {};
    for (int block = 0; block < 1200; ++block) {
      if (block == 600) settled = machine->engine.paths;
      for (int i = 0; i < 256; ++i) {
        const bool loud = block < 600;
        const float s = loud ? (((block * 256 + i) % 200) < 100 ? 20000.0f : -20000.0f) : 0.0f;
        input[2 * i] = s;
        input[2 * i + 1] = -s;
      }
      Tick(AbsentTick(), rate);
      ASSERT_EQ(Work(input, 256, 3, rate, block == 1199), "") << "loop " << loop << ", block " << block;
    }
    // Once the delay has glided up from 0 (the loop's measurement shortening
    // it meanwhile), no read reaches a sample of its own block: every frame
    // runs on a piece of its block's length.
    EXPECT_EQ(machine->engine.paths.framesInPieces - settled.framesInPieces, 600u * 256u) << "loop " << loop;
    EXPECT_EQ(machine->engine.paths.framesAlone, settled.framesAlone) << "loop " << loop;
  }
}

// The loop measuring its latency while its returns carry samples that are
// not finite numbers, before the step and after it has gone out: the test
// hands each side's sends back one block later (the engine's from 1 and 2
// into 3 and 4, the plain evaluation's from 11 and 12 into 13 and 14), with
// a bad sample put in. Both take it as silence, and both measure the block.
TEST_P(EngineEquivalence, NonFiniteReturnsDuringAMeasurementMatch) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    SetUp();
    AuxBusTest_Reset();
    const std::int32_t rate = 48000;
    const std::int32_t engineChannels[4] = {3, 4, 1, 2};
    const std::int32_t plainChannels[4] = {13, 14, 11, 12};
    ByteRecord engineRecord = SavedChannels(engineChannels);
    ByteRecord plainRecord = SavedChannels(plainChannels);
    Both([&] { machine->LoadState(&ByteRecord::Read, &engineRecord); },
         [&] { plain->LoadState(&ByteRecord::Read, &plainRecord); });
    Tick(DefaultTick(), rate);
    std::vector<float> input(512, 0.0f);
    std::vector<float> back(256);
    for (int block = 0; block < 6; ++block) {
      for (const int sent : {1, 2, 11, 12}) {
        AB_Receive(sent, back.data(), 256);
        if (block < 3) back[static_cast<std::size_t>(40 * block + sent % 10)] = bad;
        AB_Send(sent + 2, back.data(), 256);
      }
      Tick(AbsentTick(), rate);
      ASSERT_EQ(Work(input, 256, 3, rate, block == 5), "") << bad << ", block " << block;
    }
    EXPECT_EQ(machine->aux.probe.measuring, 0) << bad;
    EXPECT_EQ(machine->aux.probe.latency, 256) << bad;
  }
}

// Dynamics fully on, a second of input and then silence (exact zeros, or
// a signed zero on one side) at a low rate until the follower's envelopes
// rest at their floor, and a constant input after that: the paths of a
// steady input block and of a follower at rest.
TEST_P(EngineEquivalence, AFollowerComingToRestAfterTheInputStopsMatches) {
  for (const float rightSilence : {0.0f, -0.0f}) {
    SetUp();
    const std::int32_t none[4] = {kAuxNoChannel, kAuxNoChannel, kAuxNoChannel, kAuxNoChannel};
    ByteRecord engineRecord = SavedChannels(none);
    ByteRecord plainRecord = SavedChannels(none);
    Both([&] { machine->LoadState(&ByteRecord::Read, &engineRecord); },
         [&] { plain->LoadState(&ByteRecord::Read, &plainRecord); });
    const std::int32_t rate = 8000;
    GlobalValues values = DefaultTick();
    values.bytes[kValueOffset[Index(ParamIndex::Dynamics)]] = 128;
    Tick(values, rate);
    std::vector<float> input(512);
    constexpr int kBlocks = 1900;  // 61 s
    FlowPaths settled = {};
    for (int block = 0; block < kBlocks; ++block) {
      if (block == 64) settled = machine->engine.paths;
      for (int i = 0; i < 256; ++i) {
        float left = 0.0f;
        float right = rightSilence;
        if (block < 32) left = right = ((block * 256 + i) % 40) < 20 ? 1.0f : -1.0f;
        if (block >= kBlocks - 8) left = right = 3.0f;
        input[2 * i] = left;
        input[2 * i + 1] = right;
      }
      Tick(AbsentTick(), rate);
      ASSERT_EQ(Work(input, 256, 3, rate, block == kBlocks - 1), "") << "block " << block;
      if (block == kBlocks - 9) {
        ASSERT_EQ(plain->slow[0], DynamicsFollower::kFloor) << "the silence is too short to test the rest";
      }
    }
    // Every block runs whole once the delay has glided up from 0.
    EXPECT_EQ(machine->engine.paths.framesInPieces - settled.framesInPieces,
              static_cast<std::uint64_t>(kBlocks - 64) * 256u);
  }
}

// Knobs moved as a song's automation moves them, before the tick of every
// block: each case runs its blocks on both sides, compared after each. The
// Delay by one raw step a block, the smoothed four jumping to and fro, the
// filters swept (near the top of their ranges at low rates, where the
// cutoffs are held below half the rate), Feedback and Mix, the modulation
// in both waveforms, a short Delay gliding across the eighth of its range
// where its curve's short path ends, the shortest Delay, and the loop
// measuring its latency again as soon as it knows it.
TEST_P(EngineEquivalence, AutomatedKnobsMatch) {
  using Automation = void (*)(GlobalValues&, int block);
  struct Case {
    const char* what;
    std::int32_t rate;
    Automation automate;
    bool loop;
  };
  const Case cases[] = {
      {"Delay a raw step a block", 44100,
       [](GlobalValues& v, int block) { PutRaw(v, Index(ParamIndex::Delay), 26045 + block); }, false},
      {"the smoothed four jumping", 48000,
       [](GlobalValues& v, int block) {
         if (block % 40 != 0) return;
         const bool second = (block / 40) % 2 == 0;
         PutRaw(v, Index(ParamIndex::InLevel), second ? 90 : 128);
         PutRaw(v, Index(ParamIndex::ModDepth), second ? 40 : 0);
         PutRaw(v, Index(ParamIndex::ModStereo), second ? 70 : 10);
         PutRaw(v, Index(ParamIndex::Delay), second ? 20000 : 26045);
       },
       false},
      {"Lowpass swept near its top", 22050,
       [](GlobalValues& v, int block) {
         PutRaw(v, Index(ParamIndex::Lowpass), 96 + block % 33);
         if (block % 50 == 0) PutRaw(v, Index(ParamIndex::LowQ), (block / 50) % 2);
       },
       false},
      {"Highpass swept near its top", 16000,
       [](GlobalValues& v, int block) {
         PutRaw(v, Index(ParamIndex::Highpass), 96 + block % 33);
         if (block % 50 == 0) PutRaw(v, Index(ParamIndex::HighQ), (block / 50) % 2);
       },
       false},
      {"Feedback and Mix", 44100,
       [](GlobalValues& v, int block) {
         PutRaw(v, Index(ParamIndex::Feedback), 40 + block % 80);
         PutRaw(v, Index(ParamIndex::Mix), 128 - block % 100);
       },
       false},
      {"modulation of waveform B", 96000,
       [](GlobalValues& v, int block) {
         PutRaw(v, Index(ParamIndex::ModWaveform), 1);
         PutRaw(v, Index(ParamIndex::ModSpeed), 60 + block % 60);
         PutRaw(v, Index(ParamIndex::ModDepth), block % 128);
       },
       false},
      {"a short Delay gliding to and fro across an eighth of its range", 44100,
       [](GlobalValues& v, int block) {
         if (block % 40 == 0) PutRaw(v, Index(ParamIndex::Delay), (block / 40) % 2 == 0 ? 700 : 5200);
       },
       false},
      {"the shortest Delay, modulated", 44100,
       [](GlobalValues& v, int block) {
         PutRaw(v, Index(ParamIndex::Delay), 0);
         PutRaw(v, Index(ParamIndex::ModSpeed), 100);
         if (block % 30 == 0) PutRaw(v, Index(ParamIndex::ModDepth), block % 60 == 0 ? 80 : 0);
       },
       false},
      {"the loop measuring", 44100, [](GlobalValues&, int) {}, true},
  };
  std::vector<float> input;
  for (const Case& c : cases) {
    SetUp();
    AuxBusTest_Reset();
    const std::int32_t engineChannels[4] = {1, 2, 1, 2};
    const std::int32_t plainChannels[4] = {11, 12, 11, 12};
    const std::int32_t none[4] = {kAuxNoChannel, kAuxNoChannel, kAuxNoChannel, kAuxNoChannel};
    ByteRecord engineRecord = SavedChannels(c.loop ? engineChannels : none);
    ByteRecord plainRecord = SavedChannels(c.loop ? plainChannels : none);
    Both([&] { machine->LoadState(&ByteRecord::Read, &engineRecord); },
         [&] { plain->LoadState(&ByteRecord::Read, &plainRecord); });
    Tick(DefaultTick(), c.rate);
    RestSmoothers();
    Random random(7);
    for (int block = 0; block < 300; ++block) {
      GlobalValues values = AbsentTick();
      c.automate(values, block);
      Tick(values, c.rate);
      if (c.loop && machine->aux.probe.measuring == 0) {
        machine->aux.UpdateLoopState();
        plain->aux.UpdateLoopState();
      }
      FillInput(random, input, 256);
      ASSERT_EQ(Work(input, 256, 3, c.rate, block == 299), "") << c.what << ", block " << block;
    }
  }
}

// Filter and tap states that fall below the smallest normal double are set
// to 0 at the end of every piece; a plain evaluation that keeps them gives
// the same bits in every output and send sample: on loud input that stops
// while Silence is held or the feedback is off, so that the filters decay,
// at a low and a high rate, and over random scenarios.
TEST_P(EngineEquivalence, FlushingSubnormalStatesChangesNoOutputSample) {
  struct Case {
    std::int32_t rate;
    ParamIndex parameter;  // brought once the loop rings, with the value
    int value;
  };
  const Case cases[] = {{44100, ParamIndex::Silence, 1},
                        {44100, ParamIndex::Feedback, 0},
                        {8000, ParamIndex::Silence, 1},
                        {48000, ParamIndex::Feedback, 0}};
  std::vector<float> input(512);
  for (const Case& c : cases) {
    SetUp();
    plain->flushSubnormals = false;
    Both([&] { machine->LoadState(nullptr, nullptr); }, [&] { plain->LoadState(nullptr, nullptr); });
    GlobalValues values = DefaultTick();
    PutRaw(values, Index(ParamIndex::Feedback), 124);
    Tick(values, c.rate);
    bool subnormal = false;
    for (int block = 0; block < 1500; ++block) {
      for (int i = 0; i < 256; ++i) {
        const float s = block < 300 ? (((block * 256 + i) % 200) < 100 ? 20000.0f : -20000.0f) : 0.0f;
        input[2 * i] = s;
        input[2 * i + 1] = -s;
      }
      GlobalValues next = AbsentTick();
      if (block == 200) PutRaw(next, Index(c.parameter), c.value);
      Tick(next, c.rate);
      engineSamples = input;
      plainSamples = input;
      Both([&] { machine->ProcessStereo(engineSamples.data(), 256, 3, c.rate); },
           [&] { plain->ProcessStereo(plainSamples.data(), 256, 3, &c.rate); });
      ASSERT_TRUE(SameValues(engineSamples.data(), plainSamples.data(), 512)) << c.rate << " Hz, block " << block;
      ASSERT_TRUE(SameValues(machine->aux.auxBuffer[AuxOutL], plain->aux.auxBuffer[AuxOutL], 2 * kAuxBufferFrames));
      const auto tiny = [](double v) { return v != 0.0 && std::fabs(v) < std::numeric_limits<double>::min(); };
      for (int side = 0; side < 2; ++side) {
        subnormal = subnormal || tiny(plain->lowpassStates[side].s1) || tiny(plain->lowpassStates[side].s2);
        for (const reference::PlainSection& section : plain->highpass[side].sections) {
          subnormal = subnormal || tiny(section.y1) || tiny(section.y2);
        }
      }
    }
    EXPECT_TRUE(subnormal) << c.rate << " Hz: the plain evaluation's states never went subnormal";
  }
  for (std::uint64_t seed = 1; seed <= 12 && !HasFatalFailure(); ++seed) {
    SetUp();
    plain->flushSubnormals = false;
    Random random(seed);
    std::vector<float> block;
    Both([&] { machine->LoadState(nullptr, nullptr); }, [&] { plain->LoadState(nullptr, nullptr); });
    const std::int32_t rate = 48000;
    Tick(RandomTick(random, 0, 0), rate);
    for (int call = 0; call < 400; ++call) {
      Tick(random.Chance(10) ? RandomTick(random, 85, 0) : AbsentTick(), rate);
      const int frames = random.Between(1, 256);
      FillInput(random, block, frames);
      engineSamples = block;
      plainSamples = block;
      Both([&] { machine->ProcessStereo(engineSamples.data(), frames, 3, rate); },
           [&] { plain->ProcessStereo(plainSamples.data(), frames, 3, &rate); });
      ASSERT_TRUE(SameValues(engineSamples.data(), plainSamples.data(), engineSamples.size()))
          << "seed " << seed << ", call " << call;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WideSteps, EngineEquivalence, ::testing::Values(&kPairSteps, &kQuadSteps),
                         [](const ::testing::TestParamInfo<const WideSteps*>& info) {
                           return std::string(info.param->quad ? "Quads" : "Pairs");
                         });

}  // namespace
}  // namespace sondrel
