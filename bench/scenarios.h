// The cases the benchmarks and the instruction count measure: one machine
// at 44,100 Hz, ticked as a host ticks it and settled on a loud input,
// so that the smoothers have come to rest before anything is measured. Some
// cases then move their knobs before every measured block, as a song's
// automation does, or keep the loop's latency measurement running.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/delay_machine.h"
#include "machine/parameter_table.h"

namespace sondrel_bench {

using sondrel::DelayMachine;
using sondrel::ParamIndex;

inline constexpr std::int32_t kRate = 44100;
inline constexpr int kBlock = 256;
// Blocks of the loud signal that settle a case before anything is measured.
inline constexpr int kSettleBlocks = 1200;

// A triangle over [low, high] that moves one step every block.
inline int Sweep(std::uint64_t block, int low, int high) {
  const int span = high - low;
  const int at = static_cast<int>(block % static_cast<std::uint64_t>(2 * span));
  return low + (at < span ? at : 2 * span - at);
}

// A song's automation: the values a host brings before the tick of each
// measured block (the n-th since the measurement began).
using Automation = void (*)(DelayMachine& m, std::uint64_t block);

inline void Put(DelayMachine& m, ParamIndex p, int raw) { sondrel::PutRaw(m.values, sondrel::Index(p), raw); }

struct Scenario {
  const char* name;
  std::map<ParamIndex, int> settings;
  bool loop;                            // closed through the aux-bus stand-in on both sides
  bool silentAfterLoud;                 // the measured blocks take silence
  std::map<ParamIndex, int> late = {};  // brought 100 loud blocks before the settling ends
  Automation automation = nullptr;
  bool alwaysMeasuring = false;  // the loop's latency measured again as soon as it is known
};

// A knob turned between two settings every 64 blocks (0.37 s), so that its
// smoother glides most of the time, as after a musician's every move.
inline constexpr std::uint64_t kJumpBlocks = 64;

inline const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"defaults", {}, false, false},
      {"busy",
       {{ParamIndex::ModDepth, 64},
        {ParamIndex::ModSpeed, 80},
        {ParamIndex::ModStereo, 32},
        {ParamIndex::Dynamics, 64},
        {ParamIndex::Lowpass, 90},
        {ParamIndex::LowQ, 1},
        {ParamIndex::Highpass, 40},
        {ParamIndex::HighQ, 1}},
       false,
       false},
      {"loop", {}, true, false},
      {"silent-after-loud", {{ParamIndex::Feedback, 124}}, false, true},
      // Delay automated by one raw step every block.
      {"delay-moving",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) { Put(m, ParamIndex::Delay, Sweep(block, 26045, 28045)); }},
      // All four smoothed parameters gliding after a jump.
      {"smoothers-gliding",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) {
         if (block % kJumpBlocks != 0) return;
         const bool second = (block / kJumpBlocks) % 2 == 0;
         Put(m, ParamIndex::InLevel, second ? 96 : 128);
         Put(m, ParamIndex::ModDepth, second ? 32 : 0);
         Put(m, ParamIndex::ModStereo, second ? 64 : 0);
         Put(m, ParamIndex::Delay, second ? 22000 : 26045);
       }},
      // One of the unsmoothed knobs changed every block.
      {"lowpass-moving",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) { Put(m, ParamIndex::Lowpass, Sweep(block, 64, 128)); }},
      {"highpass-moving",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) { Put(m, ParamIndex::Highpass, Sweep(block, 0, 64)); }},
      {"feedback-moving",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) { Put(m, ParamIndex::Feedback, Sweep(block, 40, 120)); }},
      {"mix-moving",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) { Put(m, ParamIndex::Mix, Sweep(block, 20, 120)); }},
      // In Level changed every block, through its smoother and its law.
      {"inlevel-moving",
       {},
       false,
       false,
       {},
       [](DelayMachine& m, std::uint64_t block) { Put(m, ParamIndex::InLevel, Sweep(block, 64, 128)); }},
      // The shortest delay: every read reaches the sample of the frame before.
      {"delay-zero", {{ParamIndex::Delay, 0}}, false, false},
      // The loop measuring its latency, again as soon as it is known.
      {"loop-measuring", {}, true, false, {}, nullptr, true},
      // Silence pressed, or Feedback at -inf dB, while the loud input still
      // plays; then the input stops, and the filters' states decay towards 0.
      {"silence-held", {{ParamIndex::Feedback, 124}}, false, true, {{ParamIndex::Silence, 1}}},
      {"feedback-off", {{ParamIndex::Feedback, 124}}, false, true, {{ParamIndex::Feedback, 0}}},
  };
  return all;
}

// The knobs a song automates, each swept by one raw step a change between
// two settings, as the table by knob moves them (scripts/frame-cost,
// scripts/lv2-run-cost): one change before each block of kBlock frames, or
// ten, the host splitting the block at each.
struct Knob {
  const char* name;
  ParamIndex parameter;
  int low, high;
};

inline const std::vector<Knob>& Knobs() {
  static const std::vector<Knob> all = {
      {"mix", ParamIndex::Mix, 20, 120},
      {"in-level", ParamIndex::InLevel, 64, 128},
      {"in-pan", ParamIndex::InPan, 32, 96},
      {"dynamics", ParamIndex::Dynamics, 0, 128},
      {"lowpass", ParamIndex::Lowpass, 64, 128},
      {"highpass", ParamIndex::Highpass, 0, 64},
      {"mod-speed", ParamIndex::ModSpeed, 0, 128},
      {"mod-depth", ParamIndex::ModDepth, 0, 64},
      {"mod-stereo", ParamIndex::ModStereo, 0, 128},
      {"feedback", ParamIndex::Feedback, 40, 120},
      {"delay", ParamIndex::Delay, 26045, 28045},
  };
  return all;
}

inline const Knob* FindKnob(const std::string& name) {
  for (const Knob& k : Knobs()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Where the calls of a block of kBlock frames begin when it is split in
// `calls` (1 to kBlock), as evenly as whole frames allow; the last entry is
// kBlock.
inline std::vector<int> CallStarts(int calls) {
  std::vector<int> starts;
  for (int k = 0; k <= calls; ++k) starts.push_back(k * kBlock / calls);
  return starts;
}

struct ByteSource {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  static void Read(void* self, void* destination, std::int32_t count) {
    auto* s = static_cast<ByteSource*>(self);
    std::memcpy(destination, s->bytes.data() + s->at, static_cast<std::size_t>(count));
    s->at += static_cast<std::size_t>(count);
  }
};

// Channel numbers per engine, so that machines side by side use their own.
inline int nextChannel = 100;

// A block of a loud square wave, or of silence.
inline void Fill(std::vector<float>& block, bool loud, std::uint64_t& frame) {
  for (int i = 0; i < kBlock; ++i, ++frame) {
    const float s = loud ? 20000.0f * static_cast<float>((frame % 200) < 100 ? 1 : -1) : 0.0f;
    block[2 * i] = s;
    block[2 * i + 1] = -s;
  }
}

// What a host does before the tick of the n-th measured block: the
// scenario's automation, its measurement started again, and after the tick
// an empty value block, so that each value is brought once.
struct Driver {
  const Scenario& scenario;
  std::uint64_t block = 0;

  void BeforeTick(DelayMachine& m) {
    if (scenario.automation != nullptr) scenario.automation(m, block);
    if (scenario.alwaysMeasuring && m.aux.probe.measuring == 0) m.aux.UpdateLoopState();
    ++block;
  }
  static void AfterTick(DelayMachine& m) { std::memset(m.values.bytes, 0xFF, sizeof m.values.bytes); }
};

// SONDREL_WIDE_STEPS=pairs runs the engine's wide steps in their SSE2 build
// on a processor that has AVX2, to measure that build too.
inline void ChooseWideSteps(sondrel::DelayEngine& e) {
  const char* wanted = std::getenv("SONDREL_WIDE_STEPS");
  if (wanted != nullptr && std::string(wanted) == "pairs") e.wide = &sondrel::kPairSteps;
}

inline std::unique_ptr<DelayMachine> MakeMachine(const Scenario& scenario) {
  auto m = std::make_unique<DelayMachine>();
  ChooseWideSteps(m->engine);
  if (scenario.loop) {
    const int left = nextChannel++;
    const int right = nextChannel++;
    ByteSource state;
    state.bytes.push_back(1);
    for (int channel : {left, right, left, right}) {
      for (int b = 0; b < 4; ++b) state.bytes.push_back(static_cast<std::uint8_t>(channel >> (8 * b)));
    }
    m->LoadState(&ByteSource::Read, &state);
  } else {
    m->LoadState(nullptr, nullptr);
  }
  for (int i = 0; i < sondrel::kParameterCount; ++i) {
    sondrel::PutRaw(m->values, i, sondrel::kParameterDescriptors[i].defaultValue);
  }
  for (const auto& [p, v] : scenario.settings) Put(*m, p, v);
  m->UpdateParameters(kRate);
  Driver::AfterTick(*m);

  // Settle the smoothers on a loud signal, which also rings the loop up.
  std::vector<float> block(2 * kBlock);
  std::uint64_t frame = 0;
  for (int b = 0; b < kSettleBlocks; ++b) {
    if (b == kSettleBlocks - 100) {
      for (const auto& [p, v] : scenario.late) Put(*m, p, v);
    }
    Fill(block, true, frame);
    m->UpdateParameters(kRate);
    m->ProcessStereo(block.data(), kBlock, 3, kRate);
    Driver::AfterTick(*m);
  }
  return m;
}

}  // namespace sondrel_bench
