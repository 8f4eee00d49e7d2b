#include "machine/kit_machine.h"

#include <array>
#include <cstdlib>

namespace sondrel {

namespace {

// Passes its argument words, unchanged and in order, to a slot of the
// implementation and returns that slot's result unchanged.
template <typename Self, int ImplementationSlot, typename Indices>
struct Forwarder;

template <typename Self, int ImplementationSlot, std::size_t... I>
struct Forwarder<Self, ImplementationSlot, std::index_sequence<I...>> {
  static Word SONDREL_SLOT Call(Self* self, WordArg<I>... words) {
    return CallSlot<Word>(self->implementation, ImplementationSlot, words...);
  }
};

template <typename Self, int ImplementationSlot, std::size_t Words>
Slot Forward() {
  return AsSlot(&Forwarder<Self, ImplementationSlot, std::make_index_sequence<Words>>::Call);
}

// host: deleting destructor of the bare interface; never reached, since only
// complete machines are created.
void* SONDREL_SLOT PluginDestroySlot(PluginInterface* self, Word) { return self; }

// host: once, after filling timing and callbacks.
void SONDREL_SLOT KitSetupSlot(KitMachine* self, void* reader) { KitSetup(*self, reader); }

// Slots 19 to 24 are the delay's to fill; a kit layer alone has none.
void SONDREL_SLOT AbstractSlot(KitMachine*) { std::abort(); }

const std::array<Slot, kPluginSlotCount>& PluginSlotArray() {
  static const std::array<Slot, kPluginSlotCount> slots = {
      AsSlot(&PluginDestroySlot),  // 0 destructor
      DoesNothing<1>(),            // 1
      DoesNothing<0>(),            // 2
      ReturnsFalse<3>(),           // 3
      ReturnsFalse<4>(),           // 4
      DoesNothing<0>(),            // 5
      DoesNothing<1>(),            // 6
      DoesNothing<0>(),            // 7
      DoesNothing<1>(),            // 8
      DoesNothing<1>(),            // 9
      DoesNothing<1>(),            // 10
      ReturnsFalse<1>(),           // 11
      DoesNothing<3>(),            // 12
      DoesNothing<1>(),            // 13
      ReturnsNull<2>(),            // 14
      ReturnsZero<0>(),            // 15
      ReturnsFalse<3>(),           // 16
      DoesNothing<0>(),            // 17
      ReturnsMinusOne<1>(),        // 18
  };
  return slots;
}

std::array<Slot, kMachineSlotCount> BuildKitSlots() {
  std::array<Slot, kMachineSlotCount> slots{};
  for (int i = 0; i < kPluginSlotCount; ++i) slots[i] = PluginSlotArray()[i];
  slots[SlotSetup] = AsSlot(&KitSetupSlot);
  slots[3] = Forward<KitMachine, 6, 3>();
  slots[4] = Forward<KitMachine, 7, 4>();
  slots[6] = Forward<KitMachine, 9, 1>();
  for (int i = kPluginSlotCount; i < kMachineSlotCount; ++i) slots[i] = AsSlot(&AbstractSlot);
  return slots;
}

// The extension answers the host with constants, and forwards five slots.
std::array<Slot, kExtensionSlotCount> BuildExtensionSlots() {
  std::array<Slot, kExtensionSlotCount> s{};
  s[0] = ReturnsZero<1>();
  s[1] = ReturnsFalse<1>();
  s[2] = DoesNothing<2>();
  s[3] = Forward<KitExtension, 1, 2>();
  s[4] = Forward<KitExtension, 2, 1>();
  s[5] = Forward<KitExtension, 3, 2>();
  s[6] = Forward<KitExtension, 5, 3>();
  s[7] = DoesNothing<3>();
  s[8] = Forward<KitExtension, 4, 2>();
  s[9] = ReturnsFalse<3>();
  s[10] = DoesNothing<2>();
  s[11] = DoesNothing<2>();
  s[12] = DoesNothing<1>();
  s[13] = DoesNothing<2>();
  s[14] = DoesNothing<2>();
  s[15] = DoesNothing<3>();
  s[16] = ReturnsZero<1>();
  s[17] = DoesNothing<1>();
  s[18] = DoesNothing<0>();
  s[19] = DoesNothing<0>();
  s[20] = ReturnsFalse<1>();
  s[21] = DoesNothing<1>();
  s[22] = DoesNothing<2>();
  s[23] = ReturnsZero<1>();
  s[24] = DoesNothing<1>();
  s[25] = DoesNothing<1>();
  s[26] = ReturnsFalse<0>();
  s[27] = ReturnsFalse<1>();
  s[28] = ReturnsZero<0>();
  s[29] = DoesNothing<5>();
  s[30] = DoesNothing<0>();
  s[31] = DoesNothing<0>();
  s[32] = DoesNothing<3>();
  s[33] = DoesNothing<5>();
  s[34] = DoesNothing<1>();
  s[35] = ReturnsFalse<0>();
  for (int i = 36; i < kExtensionSlotCount; ++i) s[i] = DoesNothing<0>();
  return s;
}

}  // namespace

// Built on first use, so that no table depends on another file's static
// initialisation order.
const Slot* PluginInterfaceSlots() { return PluginSlotArray().data(); }
const Slot* KitMachineSlots() {
  static const std::array<Slot, kMachineSlotCount> slots = BuildKitSlots();
  return slots.data();
}
const Slot* KitExtensionSlots() {
  static const std::array<Slot, kExtensionSlotCount> slots = BuildExtensionSlots();
  return slots.data();
}

void KitConstruct(KitMachine& kit, KitExtension& extension) {
  kit.implementation = nullptr;
  extension.table = KitExtensionSlots();
  extension.implementation = nullptr;
}

// The handshake, in the order the host expects.
void KitSetup(KitMachine& kit, void* reader) {
  const Word none = static_cast<Word>(-1);
  kit.implementation = CallSlot<KitImplementation*>(kit.plugin.callbacks, CallbacksImplementation, none, none);
  kit.implementation->machine = &kit;
  KitExtension* extension = CallSlot<KitExtension*>(&kit, SlotExtension);
  extension->implementation = kit.implementation;
  CallSlot<Word>(kit.plugin.callbacks, CallbacksRegisterExtension, extension);
  CallSlot<Word>(kit.implementation, ImplementationSetup, reader);
}

void KitDestroy(KitMachine& kit) {
  if (kit.implementation != nullptr) {
    CallSlot<void*>(kit.implementation, ImplementationDestroy, Word{1});
  }
}

}  // namespace sondrel
