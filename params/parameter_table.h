// The machine's 22 parameters: their indices, the descriptor records that the
// host reads, and the packed value block that the host writes before each
// tick. Every other part (bindings, value texts, the renderer's listing)
// reads this one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sondrel {

enum class ParamIndex : std::int32_t {
  Mix = 0,
  InLevel = 1,
  InPan = 2,
  Dynamics = 3,
  Lowpass = 4,
  LowQ = 5,
  Highpass = 6,
  HighQ = 7,
  ModSpeed = 8,
  ModDepth = 9,
  ModStereo = 10,
  ModWaveform = 11,
  ModDisable = 12,
  Feedback = 13,
  Pingpong = 14,
  Invert = 15,
  DryToFx = 16,
  FbToFx = 17,
  Delay = 18,
  DelayRatio = 19,
  Silence = 20,
  Infinite = 21,
};

inline constexpr int kParameterCount = 22;

constexpr int Index(ParamIndex p) { return static_cast<int>(p); }

enum ParameterKind : std::int32_t {
  Toggle = 1,     // one unsigned byte, 0..1
  ByteValue = 2,  // one unsigned byte
  WordValue = 3,  // unsigned 16-bit little-endian word
};

// Eight 32-bit words on the 32-bit platform; the host reads them by offset.
struct ParameterDescriptor {
  std::int32_t kind;
  const char* shortLabel;
  const char* longLabel;
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t absentValue;  // stands in the value block when the host brings no new value
  std::int32_t flagWord;
  std::int32_t defaultValue;
};

// Where each parameter's value sits in the packed block.
inline constexpr std::uint8_t kValueOffset[kParameterCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                               11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22};

inline constexpr std::int32_t kFlagWord = 2;  // the host's flag bits, the same for every parameter

inline constexpr ParameterDescriptor kParameterDescriptors[kParameterCount] = {
    {ByteValue, "Mix", "Mix", 0, 128, 255, kFlagWord, 78},
    {ByteValue, "In Level", "Input level", 0, 128, 255, kFlagWord, 128},
    {ByteValue, "In Pan", "Input panning", 0, 128, 255, kFlagWord, 64},
    {ByteValue, "Dynamics", "Dynamics", 0, 128, 255, kFlagWord, 0},
    {ByteValue, "Lowpass", "Lowpass", 0, 128, 255, kFlagWord, 128},
    {Toggle, "LowQ", "Lowpass emphasis", 0, 1, 255, kFlagWord, 0},
    {ByteValue, "Highpass", "Highpass", 0, 128, 255, kFlagWord, 0},
    {Toggle, "HighQ", "Highpass emphasis", 0, 1, 255, kFlagWord, 0},
    {ByteValue, "ModSpeed", "Modulation speed", 0, 128, 255, kFlagWord, 0},
    {ByteValue, "ModDepth", "Modulation depth", 0, 128, 255, kFlagWord, 0},
    {ByteValue, "ModStereo", "Modulation stereo spread", 0, 128, 255, kFlagWord, 0},
    {ByteValue, "ModWaveform", "Modulation waveform", 0, 1, 255, kFlagWord, 0},
    {Toggle, "ModDisable", "Disable modulation", 0, 1, 255, kFlagWord, 0},
    {ByteValue, "Feedback", "Feedback amount", 0, 128, 255, kFlagWord, 80},
    {Toggle, "Pingpong", "Pingpong delay", 0, 1, 255, kFlagWord, 0},
    {Toggle, "Invert", "Invert delay", 0, 1, 255, kFlagWord, 0},
    {Toggle, "Dry->fx", "Dry signal to fx", 0, 1, 255, kFlagWord, 0},
    {Toggle, "Fb->fx", "Feedback to fx", 0, 1, 255, kFlagWord, 1},
    {WordValue, "Delay", "Delay", 0, 32768, 65535, kFlagWord, 26045},
    {ByteValue, "DelayRatio", "Delay channel ratio", 0, 42, 255, kFlagWord, 21},
    {Toggle, "Silence", "Silence", 0, 1, 255, kFlagWord, 0},
    {Toggle, "Infinite", "Infinite loop", 0, 1, 255, kFlagWord, 0},
};

// The block the host fills before each tick: one value per parameter in index
// order, packed without alignment; Delay is the word at bytes 18..19.
struct GlobalValues {
  std::uint8_t bytes[23];
};
static_assert(sizeof(GlobalValues) == 23);

// One parameter's raw value into the block, as the tick reads it back: a
// byte, or the Delay's word low byte first.
inline void PutRaw(GlobalValues& values, int index, std::int32_t raw) {
  std::uint8_t* at = values.bytes + kValueOffset[index];
  at[0] = static_cast<std::uint8_t>(raw);
  if (kParameterDescriptors[index].kind == WordValue) at[1] = static_cast<std::uint8_t>(raw >> 8);
}

}  // namespace sondrel
