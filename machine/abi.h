// The binary boundary with the host: objects whose first word points at a
// table of slots, called with the 32-bit Windows member-call convention (the
// object in ECX, the callee removes its argument words). Tables are built as
// plain arrays of code addresses, never as C++ virtual tables, because the
// host's compiler lays those out differently. Each table is a constant struct
// with one typed, named row per slot, so that a row's argument words are
// checked by the compiler and the whole table is constant data: no code runs
// to build it. On 64-bit development builds the slots are plain functions
// that take the object first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__i386__)
// GCC applies thiscall to free functions and function pointers as asked,
// but flags it under -Wpedantic; the slot functions are free functions.
#pragma GCC diagnostic ignored "-Wattributes"
#define SONDREL_SLOT __attribute__((thiscall))
#else
#define SONDREL_SLOT
#endif

namespace sondrel {

// One argument word: 32 bits on the product, pointer-sized everywhere.
using Word = std::uintptr_t;

// A code address as it stands in a table; cast back to the slot's own type to call.
using Slot = void (*)();

// Any host-side object: its first word is its table.
struct SlotObject {
  const Slot* table;
};

template <typename Result, typename... Args>
Result CallSlot(const void* object, int slot, Args... args) {
  using Function = Result(SONDREL_SLOT*)(const void*, Args...);
  const Slot entry = static_cast<const SlotObject*>(object)->table[slot];
  return reinterpret_cast<Function>(entry)(object, args...);
}

// The type of a slot function of an object of type Self with Words argument
// words and the given result: what each row of a slot table holds.
template <std::size_t>
using WordArg = Word;

template <typename Self, typename Result, typename Indices>
struct SlotTypeOf;

template <typename Self, typename Result, std::size_t... I>
struct SlotTypeOf<Self, Result, std::index_sequence<I...>> {
  using Type = Result(SONDREL_SLOT*)(Self*, WordArg<I>...);
};

template <typename Self, typename Result, std::size_t Words>
using SlotOf = typename SlotTypeOf<Self, Result, std::make_index_sequence<Words>>::Type;

// Slots whose behaviour is a constant, for any object type and number of
// argument words.
template <typename Self, typename Indices>
struct ConstantSlots;

template <typename Self, std::size_t... I>
struct ConstantSlots<Self, std::index_sequence<I...>> {
  static void SONDREL_SLOT Nothing(Self*, WordArg<I>...) {}
  static bool SONDREL_SLOT False(Self*, WordArg<I>...) { return false; }
  static std::int32_t SONDREL_SLOT Zero(Self*, WordArg<I>...) { return 0; }
  static std::int32_t SONDREL_SLOT MinusOne(Self*, WordArg<I>...) { return -1; }
  static void* SONDREL_SLOT Null(Self*, WordArg<I>...) { return nullptr; }
};

template <typename Self, std::size_t Words>
using Constants = ConstantSlots<Self, std::make_index_sequence<Words>>;

// A table of typed rows as the host sees it: an array of code addresses.
template <typename Table>
const Slot* AsSlots(const Table& table) {
  static_assert(sizeof(Table) % sizeof(Slot) == 0);
  return reinterpret_cast<const Slot*>(&table);
}

}  // namespace sondrel
