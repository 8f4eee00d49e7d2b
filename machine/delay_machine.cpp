#include "machine/delay_machine.h"

#include <array>
#include <new>

#include "auxloop/message_box.h"
#include "params/value_text.h"

namespace sondrel {

namespace {

constexpr char kAboutCaption[] = "About zk Sondrel";
constexpr char kAboutText[] =
    "zk Sondrel b1\n"
    "Stereo delay with modulation, feedback dynamics, saturation, tone filters,\n"
    "ping-pong and an aux send/return loop with measured latency.\n"
    "\n"
    "Design and code: Halvard\n"
    "Contact: halvard.sondrel@example.org";

// host: deleting destructor; frees the memory when bit 0 of flags is set.
void* SONDREL_SLOT DestroySlot(DelayMachine* self, Word flags) {
  self->~DelayMachine();
  if ((flags & 1) != 0) ::operator delete(self);
  return self;
}

// host: once per tick, between work calls; no allocation.
void SONDREL_SLOT UpdateParametersSlot(DelayMachine* self) {
  self->engine.UpdateParameters(&self->kit.plugin.timing->sampleRate);
}

// host: a command-list entry chosen by the user.
void SONDREL_SLOT RunCommandSlot(DelayMachine* self, std::int32_t index) { self->RunCommand(index); }

// host: may come at any time between work calls; changes no state.
const char* SONDREL_SLOT ValueTextSlot(DelayMachine* self, std::int32_t index, std::int32_t value) {
  return ValueText(self->engine.ratios, index, value);
}

// kit implementation: always the same address, never the machine's own.
KitExtension* SONDREL_SLOT ExtensionSlot(DelayMachine* self) { return &self->extension; }

// kit implementation, work call: no allocation, no lock.
bool SONDREL_SLOT ProcessMonoSlot(DelayMachine*, float* samples, std::int32_t frames, std::int32_t mode) {
  return DelayEngine::ProcessMono(samples, frames, mode);
}

// kit implementation, work call: no allocation, no lock.
bool SONDREL_SLOT ProcessStereoSlot(DelayMachine* self, float* samples, std::int32_t frames, std::int32_t mode) {
  return self->engine.ProcessStereo(samples, frames, mode, &self->kit.plugin.timing->sampleRate);
}

void ReadFromHost(void* reader, void* destination, std::int32_t count) {
  CallSlot<Word>(reader, StreamBytes, destination, count);
}
void WriteToHost(void* writer, const void* source, std::int32_t count) {
  CallSlot<Word>(writer, StreamBytes, source, count);
}

// kit implementation: once, before the first work call; reader may be null.
void SONDREL_SLOT LoadStateSlot(DelayMachine* self, void* reader) {
  self->engine.LoadState(reader != nullptr ? &ReadFromHost : nullptr, reader);
}

// kit implementation: whenever the host saves the song.
void SONDREL_SLOT SaveStateSlot(DelayMachine* self, void* writer) { self->engine.SaveState(&WriteToHost, writer); }

std::array<Slot, kMachineSlotCount> BuildMachineSlots() {
  std::array<Slot, kMachineSlotCount> slots{};
  const Slot* kit = KitMachineSlots();
  for (int i = 0; i < kMachineSlotCount; ++i) slots[i] = kit[i];
  slots[SlotDestroy] = AsSlot(&DestroySlot);
  slots[SlotUpdateParameters] = AsSlot(&UpdateParametersSlot);
  slots[SlotRunCommand] = AsSlot(&RunCommandSlot);
  slots[SlotValueText] = AsSlot(&ValueTextSlot);
  slots[SlotExtension] = AsSlot(&ExtensionSlot);
  slots[20] = DoesNothing<1>();
  slots[SlotProcessMono] = AsSlot(&ProcessMonoSlot);
  slots[SlotProcessStereo] = AsSlot(&ProcessStereoSlot);
  slots[SlotLoadState] = AsSlot(&LoadStateSlot);
  slots[SlotSaveState] = AsSlot(&SaveStateSlot);
  return slots;
}

}  // namespace

const Slot* DelayMachineSlots() {
  static const std::array<Slot, kMachineSlotCount> slots = BuildMachineSlots();
  return slots.data();
}

DelayMachine::DelayMachine() {
  kit.plugin.table = DelayMachineSlots();
  kit.plugin.globalValues = &engine.parameters.values;
  KitConstruct(kit, extension);
}

// The aux endpoints go first, before the kit layer releases the implementation.
DelayMachine::~DelayMachine() {
  engine.aux.DisconnectAux();
  KitDestroy(kit);
}

void DelayMachine::RunCommand(std::int32_t index) {
  if (static_cast<std::uint32_t>(index) < 4) {
    engine.aux.RunChannelEditor(index);
  } else {
    ShowMessageBox(kAboutText, kAboutCaption);
  }
}

PluginInterface* CreateDelayMachine() {
  void* memory = ::operator new(sizeof(DelayMachine), std::nothrow);
  if (memory == nullptr) return nullptr;
  return &(new (memory) DelayMachine())->kit.plugin;
}

}  // namespace sondrel
