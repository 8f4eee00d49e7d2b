// The machine object the host holds: the kit layer's fields first, at the
// positions the host reads, then the extension, the value block, the aux
// loop's endpoints and the whole delay engine, so that one allocation holds
// everything and nothing is allocated afterwards. Here the host's calls
// become the engine's: the value block's raw values its working values, the
// work modes, the aux loop's exchange around each piece of a block, and the
// latency probe's measurement, whose count the engine takes off its delay
// times and whose test signal replaces the sends it wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "auxloop/aux_routing.h"
#include "engine/delay_engine.h"
#include "machine/kit_machine.h"
#include "machine/parameter_table.h"

namespace sondrel {

// Stereo frames of the program-wide block that work mode 0 runs the flow on.
inline constexpr std::int32_t kScratchFrames = 512;

struct DelayMachine {
  KitMachine kit;
  KitExtension extension;
  GlobalValues values;  // the host writes it before each tick
  AuxRouting aux;       // channels, contexts, buffers, and the latency probe with loopActive
  DelayEngine engine;

  DelayMachine();
  DelayMachine(const DelayMachine&) = delete;
  DelayMachine& operator=(const DelayMachine&) = delete;
  ~DelayMachine();

  // Tick: each value the block brings, as its working value, into the
  // engine's tick, and after a silence reset the aux loop emptied and its
  // latency measured anew.
  void UpdateParameters(std::int32_t sampleRate);

  // Frames in place by work mode, in pieces of at most kPieceFrames frames;
  // true when the output has signal (mode 1: always; mode 0: never).
  bool ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode, std::int32_t sampleRate);
  static bool ProcessMono(float* samples, std::int32_t frames, std::int32_t mode);

  void LoadState(ReadBytesFn read, void* reader);
  void SaveState(WriteBytesFn write, void* writer) const;
  void RunCommand(std::int32_t index);

 private:
  [[gnu::noinline]] void TickWithValues(std::int32_t sampleRate);
  // Any block by work mode, in pieces.
  [[gnu::noinline]] bool ProcessBlock(float* samples, std::int32_t frames, std::int32_t mode, std::int32_t sampleRate);
  // One piece through the engine with the aux buffers as they stand, the
  // probe's course over it planned first from the returns.
  [[gnu::always_inline]] void ProcessPiece(const float* input, float* output, std::int32_t count, double sampleRate);
  // The same while the latency probe measures: its course over the piece
  // first, its test signal into the sends afterwards.
  [[gnu::noinline]] void ProcessMeasuredPiece(const float* input, float* output, std::int32_t count, double sampleRate);
};

// The host's handle for a new machine, or null when its memory cannot be had.
PluginInterface* CreateDelayMachine();

}  // namespace sondrel
