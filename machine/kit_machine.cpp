/*
 * Builds the constant slot table of the kit extension and links three objects to one another: the
 * machine, its extension and the implementation that the host's callbacks hand out. KitConstruct
 * leaves both implementation pointers null, KitSetup fills them when the host calls the machine's
 * setup slot, and KitDestroy releases the implementation if there is one. The forwarding rows pass
 * calls on to that implementation, so they have a target only after KitSetup has stored it.
 */
#include "machine/kit_machine.h"

#include <array>
#include <cstddef>

namespace sondrel {

namespace {

using Ext = KitExtension;

// Filled in a constant expression, so the repeated rows can stand in a constinit table.
template <std::size_t Count>
constexpr std::array<SlotOf<Ext, void, 0>, Count> NothingRows() {
  std::array<SlotOf<Ext, void, 0>, Count> rows{};
  for (auto& row : rows) row = &Constants<Ext, 0>::Nothing;
  return rows;
}

// The extension's 68 slots, one row each. The host gives none of them a role
// that this machine knows, so a row is named by what it does and where it
// sits; the forwarders name the implementation slot they pass to.
struct ExtensionTable {
  // The number in each row is its count of argument words. With thiscall the callee removes them,
  // so even a row that does nothing must have the right count: nothing29 takes 5 words, 20 bytes
  // on the 32-bit product, and a wrong count would leave the caller's stack pointer off.
  SlotOf<Ext, std::int32_t, 1> zero0;
  SlotOf<Ext, bool, 1> false1;
  SlotOf<Ext, void, 2> nothing2;
  SlotOf<Ext, Word, 2> forward3;  // to implementation slot 1
  SlotOf<Ext, Word, 1> forward4;  // to implementation slot 2
  SlotOf<Ext, Word, 2> forward5;  // to implementation slot 3
  SlotOf<Ext, Word, 3> forward6;  // to implementation slot 5
  SlotOf<Ext, void, 3> nothing7;
  SlotOf<Ext, Word, 2> forward8;  // to implementation slot 4
  SlotOf<Ext, bool, 3> false9;
  SlotOf<Ext, void, 2> nothing10;
  SlotOf<Ext, void, 2> nothing11;
  SlotOf<Ext, void, 1> nothing12;
  SlotOf<Ext, void, 2> nothing13;
  SlotOf<Ext, void, 2> nothing14;
  SlotOf<Ext, void, 3> nothing15;
  SlotOf<Ext, std::int32_t, 1> zero16;
  SlotOf<Ext, void, 1> nothing17;
  SlotOf<Ext, void, 0> nothing18;
  SlotOf<Ext, void, 0> nothing19;
  SlotOf<Ext, bool, 1> false20;
  SlotOf<Ext, void, 1> nothing21;
  SlotOf<Ext, void, 2> nothing22;
  SlotOf<Ext, std::int32_t, 1> zero23;
  SlotOf<Ext, void, 1> nothing24;
  SlotOf<Ext, void, 1> nothing25;
  SlotOf<Ext, bool, 0> false26;
  SlotOf<Ext, bool, 1> false27;
  SlotOf<Ext, std::int32_t, 0> zero28;
  SlotOf<Ext, void, 5> nothing29;
  SlotOf<Ext, void, 0> nothing30;
  SlotOf<Ext, void, 0> nothing31;
  SlotOf<Ext, void, 3> nothing32;
  SlotOf<Ext, void, 5> nothing33;
  SlotOf<Ext, void, 1> nothing34;
  SlotOf<Ext, bool, 0> false35;
  std::array<SlotOf<Ext, void, 0>, 32> nothing36to67;
};
// 36 single rows and the array of 32 make 68. The two offsets below also catch a row added or lost
// further up that a changed array length would hide from the size check.
static_assert(sizeof(ExtensionTable) == kExtensionSlotCount * sizeof(Slot));
static_assert(offsetof(ExtensionTable, forward8) == 8 * sizeof(Slot));
static_assert(offsetof(ExtensionTable, false35) == 35 * sizeof(Slot));

// Forwarders give the target slot first, then the argument words. The targets do not rise with the
// rows: row 6 goes to slot 5 and row 8 to slot 4.
constinit const ExtensionTable kExtensionTable = {
    .zero0 = &Constants<Ext, 1>::Zero,
    .false1 = &Constants<Ext, 1>::False,
    .nothing2 = &Constants<Ext, 2>::Nothing,
    .forward3 = kForwardTo<Ext, 1, 2>,
    .forward4 = kForwardTo<Ext, 2, 1>,
    .forward5 = kForwardTo<Ext, 3, 2>,
    .forward6 = kForwardTo<Ext, 5, 3>,
    .nothing7 = &Constants<Ext, 3>::Nothing,
    .forward8 = kForwardTo<Ext, 4, 2>,
    .false9 = &Constants<Ext, 3>::False,
    .nothing10 = &Constants<Ext, 2>::Nothing,
    .nothing11 = &Constants<Ext, 2>::Nothing,
    .nothing12 = &Constants<Ext, 1>::Nothing,
    .nothing13 = &Constants<Ext, 2>::Nothing,
    .nothing14 = &Constants<Ext, 2>::Nothing,
    .nothing15 = &Constants<Ext, 3>::Nothing,
    .zero16 = &Constants<Ext, 1>::Zero,
    .nothing17 = &Constants<Ext, 1>::Nothing,
    .nothing18 = &Constants<Ext, 0>::Nothing,
    .nothing19 = &Constants<Ext, 0>::Nothing,
    .false20 = &Constants<Ext, 1>::False,
    .nothing21 = &Constants<Ext, 1>::Nothing,
    .nothing22 = &Constants<Ext, 2>::Nothing,
    .zero23 = &Constants<Ext, 1>::Zero,
    .nothing24 = &Constants<Ext, 1>::Nothing,
    .nothing25 = &Constants<Ext, 1>::Nothing,
    .false26 = &Constants<Ext, 0>::False,
    .false27 = &Constants<Ext, 1>::False,
    .zero28 = &Constants<Ext, 0>::Zero,
    .nothing29 = &Constants<Ext, 5>::Nothing,
    .nothing30 = &Constants<Ext, 0>::Nothing,
    .nothing31 = &Constants<Ext, 0>::Nothing,
    .nothing32 = &Constants<Ext, 3>::Nothing,
    .nothing33 = &Constants<Ext, 5>::Nothing,
    .nothing34 = &Constants<Ext, 1>::Nothing,
    .false35 = &Constants<Ext, 0>::False,
    .nothing36to67 = NothingRows<32>(),
};

}  // namespace

void SONDREL_SLOT KitSetupSlot(KitMachine* self, void* reader) { KitSetup(*self, reader); }

void KitConstruct(KitMachine& kit, KitExtension& extension) {
  // Null marks a kit that has not been set up, which KitDestroy relies on.
  kit.implementation = nullptr;
  extension.table = AsSlots(kExtensionTable);
  extension.implementation = nullptr;
}

// The handshake, in the order the host expects.
void KitSetup(KitMachine& kit, void* reader) {
  // All bits set, 0xFFFFFFFF in a 32-bit word.
  const Word none = static_cast<Word>(-1);
  kit.implementation = CallSlot<KitImplementation*>(kit.plugin.callbacks, CallbacksImplementation, none, none);
  kit.implementation->machine = &kit;
  // Asked through the machine's own table, since this layer sees only the KitMachine; the table
  // must therefore be in place before setup.
  KitExtension* extension = CallSlot<KitExtension*>(&kit, kMachineSlotExtension);
  // Linked before the extension is registered, so that its forwarders have their target once the
  // host knows of it.
  extension->implementation = kit.implementation;
  CallSlot<Word>(kit.plugin.callbacks, CallbacksRegisterExtension, extension);
  CallSlot<Word>(kit.implementation, ImplementationSetup, reader);
}

void KitDestroy(KitMachine& kit) {
  if (kit.implementation != nullptr) {
    // Bit 0 of the flags asks for the memory to be freed too, as in the machine's own destroy
    // slot.
    CallSlot<void*>(kit.implementation, ImplementationDestroy, Word{1});
  }
}

}  // namespace sondrel
