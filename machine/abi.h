// The binary boundary with the host: objects whose first word points at a
// table of slots, called with the 32-bit Windows member-call convention (the
// object in ECX, the callee removes its argument words). Tables are built as
// plain arrays of code addresses, never as C++ virtual tables, because the
// host's compiler lays those out differently. On 64-bit development builds
// the slots are plain functions that take the object first.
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

template <typename Function>
Slot AsSlot(Function* function) {
  return reinterpret_cast<Slot>(function);
}

// Slots whose behaviour is a constant, for any number of argument words.
template <std::size_t>
using WordArg = Word;

template <typename Indices>
struct ConstantSlots;

template <std::size_t... I>
struct ConstantSlots<std::index_sequence<I...>> {
  static void SONDREL_SLOT Nothing(void*, WordArg<I>...) {}
  static bool SONDREL_SLOT False(void*, WordArg<I>...) { return false; }
  static std::int32_t SONDREL_SLOT Zero(void*, WordArg<I>...) { return 0; }
  static std::int32_t SONDREL_SLOT MinusOne(void*, WordArg<I>...) { return -1; }
  static void* SONDREL_SLOT Null(void*, WordArg<I>...) { return nullptr; }
};

template <std::size_t Words>
using WithWords = ConstantSlots<std::make_index_sequence<Words>>;

template <std::size_t Words>
Slot DoesNothing() {
  return AsSlot(&WithWords<Words>::Nothing);
}
template <std::size_t Words>
Slot ReturnsFalse() {
  return AsSlot(&WithWords<Words>::False);
}
template <std::size_t Words>
Slot ReturnsZero() {
  return AsSlot(&WithWords<Words>::Zero);
}
template <std::size_t Words>
Slot ReturnsMinusOne() {
  return AsSlot(&WithWords<Words>::MinusOne);
}
template <std::size_t Words>
Slot ReturnsNull() {
  return AsSlot(&WithWords<Words>::Null);
}

}  // namespace sondrel
