// The kit layer between the host and the delay: at setup it obtains the host's
// KitImplementation, registers the machine's KitExtension and hands the state
// reader on; it forwards several host slots to the implementation, which in
// turn calls the machine back through slots 19 to 24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/abi.h"
#include "machine/parameter_table.h"

namespace sondrel {

// Host records as the machine sees them. Only sampleRate is read.
struct HostTiming {
  std::int32_t unused[2];
  std::int32_t sampleRate;  // samples per second, greater than 0
};

struct KitImplementation {
  const Slot* table;
  void* machine;  // overwritten by Setup with the machine's address
};

// The host's view: the fields it reads and writes by position.
struct PluginInterface {
  const Slot* table;
  GlobalValues* globalValues;
  void* unused8;
  void* unused12;
  const HostTiming* timing;     // set by the host before Setup
  const SlotObject* callbacks;  // set by the host before Setup
};

struct KitMachine {
  PluginInterface plugin;
  KitImplementation* implementation;  // null until Setup
};

struct KitExtension {
  const Slot* table;
  KitImplementation* implementation;
};

#if defined(__i386__)
static_assert(offsetof(PluginInterface, globalValues) == 4);
static_assert(offsetof(PluginInterface, unused8) == 8);
static_assert(offsetof(PluginInterface, unused12) == 12);
static_assert(offsetof(PluginInterface, timing) == 16);
static_assert(offsetof(PluginInterface, callbacks) == 20);
static_assert(offsetof(KitMachine, implementation) == 24);
static_assert(sizeof(KitExtension) == 8);
#endif

inline constexpr int kMachineSlotCount = 25;
inline constexpr int kExtensionSlotCount = 68;
inline constexpr int kMachineSlotExtension = 19;  // the machine's own slot that Setup calls for the extension

// Slots the machine calls on the host's objects.
enum HostSlot : int {
  CallbacksImplementation = 16,
  CallbacksRegisterExtension = 29,
  ImplementationDestroy = 0,
  ImplementationSetup = 8,
  StreamBytes = 0,  // StateReader::ReadBytes and StateWriter::WriteBytes
};

// The kit layer's part of the machine table: Setup and the slots that pass
// their words on to the implementation unchanged, returning its result.

// host: once, after filling timing and callbacks.
void SONDREL_SLOT KitSetupSlot(KitMachine* self, void* reader);

template <typename Self, int ImplementationSlot, typename Indices>
struct Forwarder;

template <typename Self, int ImplementationSlot, std::size_t... I>
struct Forwarder<Self, ImplementationSlot, std::index_sequence<I...>> {
  static Word SONDREL_SLOT Call(Self* self, WordArg<I>... words) {
    return CallSlot<Word>(self->implementation, ImplementationSlot, words...);
  }
};

// The forwarding slot of Words argument words to implementation slot N.
template <typename Self, int ImplementationSlot, std::size_t Words>
inline constexpr SlotOf<Self, Word, Words> kForwardTo =
    &Forwarder<Self, ImplementationSlot, std::make_index_sequence<Words>>::Call;

// Kit layer behaviour that the delay's own table and lifetime build on.
void KitConstruct(KitMachine& kit, KitExtension& extension);
void KitSetup(KitMachine& kit, void* reader);
void KitDestroy(KitMachine& kit);

}  // namespace sondrel
