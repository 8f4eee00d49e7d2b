// The cases the benchmarks and the instruction count measure: one machine's
// engine at 44,100 Hz, ticked as a host ticks it and settled, so that the
// smoothers have come to rest before anything is measured.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/delay_engine.h"
#include "params/parameter_table.h"

namespace sondrel_bench {

using sondrel::DelayEngine;
using sondrel::ParamIndex;

inline constexpr std::int32_t kRate = 44100;
inline constexpr int kBlock = 256;
// Blocks of the loud signal that settle a case before anything is measured.
inline constexpr int kSettleBlocks = 1200;

struct Scenario {
  const char* name;
  std::map<ParamIndex, int> settings;
  bool loop;  // closed through the aux-bus stand-in on both sides
  bool silentAfterLoud;
};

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
  };
  return all;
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

inline std::unique_ptr<DelayEngine> MakeEngine(const Scenario& scenario) {
  auto e = std::make_unique<DelayEngine>();
  if (scenario.loop) {
    const int left = nextChannel++;
    const int right = nextChannel++;
    ByteSource state;
    state.bytes.push_back(1);
    for (int channel : {left, right, left, right}) {
      for (int b = 0; b < 4; ++b) state.bytes.push_back(static_cast<std::uint8_t>(channel >> (8 * b)));
    }
    e->LoadState(&ByteSource::Read, &state);
  } else {
    e->LoadState(nullptr, nullptr);
  }
  for (int i = 0; i < sondrel::kParameterCount; ++i) {
    sondrel::PutRaw(e->parameters.values, i, sondrel::kParameterDescriptors[i].defaultValue);
  }
  for (const auto& [p, v] : scenario.settings) sondrel::PutRaw(e->parameters.values, sondrel::Index(p), v);
  e->UpdateParameters(&kRate);
  std::memset(e->parameters.values.bytes, 0xFF, sizeof e->parameters.values.bytes);

  // Settle the smoothers on a loud signal, which also rings the loop up.
  std::vector<float> block(2 * kBlock);
  std::uint64_t frame = 0;
  for (int b = 0; b < kSettleBlocks; ++b) {
    Fill(block, true, frame);
    e->UpdateParameters(&kRate);
    e->ProcessStereo(block.data(), kBlock, 3, &kRate);
  }
  return e;
}

}  // namespace sondrel_bench
