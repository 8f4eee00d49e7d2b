// The machine's 22 parameters as the host meets them: the descriptor records
// that the host reads and the packed value block that the host writes before
// each tick, both taken from the parameter rows (laws/parameter_rows.h) when
// the machine is compiled. The indices, kinds and every other fact of a
// parameter are the rows'. Nothing but the machine's boundary knows these
// records: the engine takes working values.
#pragma once

#include <emmintrin.h>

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

// One parameter's raw value as the block holds it.
inline std::uint32_t RawOf(const GlobalValues& values, int index) {
  const std::uint8_t* at = values.bytes + kValueOffset[index];
  if (kParameterDescriptors[index].kind == WordValue) return at[0] | (std::uint32_t{at[1]} << 8);
  return at[0];
}

// Every parameter's absent value has all its bits set, in a byte or a word
// (the rows hold each to one of these): a value block of nothing but 0xFF
// brings nothing.
static_assert(kAbsentByte == 0xFF && kAbsentWord == 0xFFFF);

// True when the block brings no value at all, the common tick: its first 16
// and its last 16 of its 23 bytes all ones, looked at at once.
inline bool BringsNothing(const GlobalValues& values) {
  static_assert(sizeof values.bytes >= 16 && sizeof values.bytes <= 32);
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.bytes));
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.bytes + sizeof values.bytes - 16));
  return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, ones), _mm_cmpeq_epi8(tail, ones))) == 0xFFFF;
}

// visit(index, raw) for each parameter the block brings a value for (one
// that is not its absent value), in index order.
template <class Visit>
void ForEachBrought(const GlobalValues& values, Visit visit) {
  for (int i = 0; i < kParameterCount; ++i) {
    const std::uint32_t raw = RawOf(values, i);
    if (raw != static_cast<std::uint32_t>(kParameterDescriptors[i].absentValue)) visit(i, raw);
  }
}

}  // namespace sondrel
