// The kit layer between the host and the delay: at setup it obtains the host's
// KitImplementation, registers the machine's KitExtension and hands the state
// reader on; it forwards several host slots to the implementation, which in
// turn calls the machine back through slots 19 to 24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/abi.h"
#include "params/parameter_table.h"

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

inline constexpr int kPluginSlotCount = 19;
inline constexpr int kMachineSlotCount = 25;
inline constexpr int kExtensionSlotCount = 68;

// Slot numbers the machine relies on, of its own tables and of the host's objects.
enum MachineSlot : int {
  SlotDestroy = 0,
  SlotSetup = 1,
  SlotUpdateParameters = 2,
  SlotRunCommand = 8,
  SlotValueText = 14,
  SlotExtension = 19,
  SlotProcessMono = 21,
  SlotProcessStereo = 22,
  SlotLoadState = 23,
  SlotSaveState = 24,
};
enum HostSlot : int {
  CallbacksImplementation = 16,
  CallbacksRegisterExtension = 29,
  ImplementationDestroy = 0,
  ImplementationSetup = 8,
  StreamBytes = 0,  // StateReader::ReadBytes and StateWriter::WriteBytes
};

// The three machine tables level by level, and the extension's table.
const Slot* PluginInterfaceSlots();
const Slot* KitMachineSlots();
const Slot* KitExtensionSlots();

// Kit layer behaviour that the delay's own table reuses.
void KitConstruct(KitMachine& kit, KitExtension& extension);
void KitSetup(KitMachine& kit, void* reader);
void KitDestroy(KitMachine& kit);

}  // namespace sondrel
