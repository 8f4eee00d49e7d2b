// The machine's 22 parameters as the host meets them: the descriptor records
// that the host reads and the packed value block that the host writes before
// each tick, both taken from the parameter rows (laws/parameter_rows.h) when
// the machine is compiled. The indices, kinds and every other fact of a
// parameter are the rows'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "laws/parameter_rows.h"

namespace sondrel {

// The descriptors in index order, as the host reads them.
inline constexpr PerParameter<ParameterDescriptor> kDescriptorTable =
    EachParameter([](int i) { return kParameterRows[i].descriptor; });
inline constexpr const ParameterDescriptor (&kParameterDescriptors)[kParameterCount] = kDescriptorTable.of;

// The width of a parameter's value in the packed block.
constexpr int ValueWidth(const ParameterDescriptor& d) { return d.kind == WordValue ? 2 : 1; }

// Where each parameter's value sits in the packed block: in index order,
// each as wide as its kind, without alignment.
inline constexpr PerParameter<std::uint8_t> kOffsetTable = [] {
  PerParameter<std::uint8_t> offset{};
  int at = 0;
  for (int i = 0; i < kParameterCount; ++i) {
    offset.of[i] = static_cast<std::uint8_t>(at);
    at += ValueWidth(kParameterDescriptors[i]);
  }
  return offset;
}();
inline constexpr const std::uint8_t (&kValueOffset)[kParameterCount] = kOffsetTable.of;
inline constexpr int kValueBlockSize =
    kValueOffset[kParameterCount - 1] + ValueWidth(kParameterDescriptors[kParameterCount - 1]);

// The block the host fills before each tick: one value per parameter in index
// order, packed without alignment; Delay is the word at bytes 18..19. The
// host writes exactly this layout, so it is pinned here.
struct GlobalValues {
  std::uint8_t bytes[kValueBlockSize];
};
static_assert(sizeof(GlobalValues) == 23);
static_assert(kValueOffset[Index(ParamIndex::Delay)] == 18 && kValueOffset[Index(ParamIndex::DelayRatio)] == 20);

// One parameter's raw value into the block, as the tick reads it back: a
// byte, or the Delay's word low byte first.
inline void PutRaw(GlobalValues& values, int index, std::int32_t raw) {
  std::uint8_t* at = values.bytes + kValueOffset[index];
  at[0] = static_cast<std::uint8_t>(raw);
  if (kParameterDescriptors[index].kind == WordValue) at[1] = static_cast<std::uint8_t>(raw >> 8);
}

}  // namespace sondrel
