#include "machine/delay_machine.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "auxloop/message_box.h"
#include "filters/has_signal.h"
#include "params/value_text.h"

namespace sondrel {

static_assert(kPieceFrames == kAuxBufferFrames, "a piece is one block of the aux buffers");
static_assert(LatencyProbe::kNoLoopLatency == kOpenLoopLatency);

namespace {

// Work mode 0 runs the flow on silence here, so it needs no buffer of the
// caller's. Each use zeroes what it needs first; nothing carries over.
float scratchBlock[2 * kScratchFrames];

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
  if ((flags & 1) != 0) std::free(self);
  return self;
}

// host: once per tick, between work calls; no allocation.
void SONDREL_SLOT UpdateParametersSlot(DelayMachine* self) {
  self->UpdateParameters(self->kit.plugin.timing->sampleRate);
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
  return DelayMachine::ProcessMono(samples, frames, mode);
}

// kit implementation, work call: no allocation, no lock.
bool SONDREL_SLOT ProcessStereoSlot(DelayMachine* self, float* samples, std::int32_t frames, std::int32_t mode) {
  return self->ProcessStereo(samples, frames, mode, self->kit.plugin.timing->sampleRate);
}

void ReadFromHost(void* reader, void* destination, std::int32_t count) {
  CallSlot<Word>(reader, StreamBytes, destination, count);
}
void WriteToHost(void* writer, const void* source, std::int32_t count) {
  CallSlot<Word>(writer, StreamBytes, source, count);
}

// kit implementation: once, before the first work call; reader may be null.
void SONDREL_SLOT LoadStateSlot(DelayMachine* self, void* reader) {
  self->LoadState(reader != nullptr ? &ReadFromHost : nullptr, reader);
}

// kit implementation: whenever the host saves the song.
void SONDREL_SLOT SaveStateSlot(DelayMachine* self, void* writer) { self->SaveState(&WriteToHost, writer); }

using Machine = DelayMachine;
using Kit = KitMachine;

// The machine's 25 slots, one row each: 0 to 18 are the host's, 19 to 24 the
// kit implementation's. Rows without a role in this machine are named by what
// they do and where they sit.
struct MachineTable {
  void*(SONDREL_SLOT* destroy)(Machine*, Word);
  void(SONDREL_SLOT* setup)(Kit*, void*);
  void(SONDREL_SLOT* updateParameters)(Machine*);
  SlotOf<Kit, Word, 3> workMono;    // to implementation slot 6
  SlotOf<Kit, Word, 4> workStereo;  // to implementation slot 7
  SlotOf<Machine, void, 0> nothing5;
  SlotOf<Kit, Word, 1> forward6;  // to implementation slot 9
  SlotOf<Machine, void, 0> nothing7;
  void(SONDREL_SLOT* runCommand)(Machine*, std::int32_t);
  SlotOf<Machine, void, 1> nothing9;
  SlotOf<Machine, void, 1> nothing10;
  SlotOf<Machine, bool, 1> false11;
  SlotOf<Machine, void, 3> nothing12;
  SlotOf<Machine, void, 1> nothing13;
  const char*(SONDREL_SLOT* valueText)(Machine*, std::int32_t, std::int32_t);
  SlotOf<Machine, std::int32_t, 0> zero15;
  SlotOf<Machine, bool, 3> false16;
  SlotOf<Machine, void, 0> nothing17;
  SlotOf<Machine, std::int32_t, 1> minusOne18;
  KitExtension*(SONDREL_SLOT* extension)(Machine*);
  SlotOf<Machine, void, 1> nothing20;
  bool(SONDREL_SLOT* processMono)(Machine*, float*, std::int32_t, std::int32_t);
  bool(SONDREL_SLOT* processStereo)(Machine*, float*, std::int32_t, std::int32_t);
  void(SONDREL_SLOT* loadState)(Machine*, void*);
  void(SONDREL_SLOT* saveState)(Machine*, void*);
};
static_assert(sizeof(MachineTable) == kMachineSlotCount * sizeof(Slot));
static_assert(offsetof(MachineTable, valueText) == 14 * sizeof(Slot));
static_assert(offsetof(MachineTable, extension) == kMachineSlotExtension * sizeof(Slot));
static_assert(offsetof(MachineTable, saveState) == 24 * sizeof(Slot));

constinit const MachineTable kMachineTable = {
    .destroy = &DestroySlot,
    .setup = &KitSetupSlot,
    .updateParameters = &UpdateParametersSlot,
    .workMono = kForwardTo<Kit, 6, 3>,
    .workStereo = kForwardTo<Kit, 7, 4>,
    .nothing5 = &Constants<Machine, 0>::Nothing,
    .forward6 = kForwardTo<Kit, 9, 1>,
    .nothing7 = &Constants<Machine, 0>::Nothing,
    .runCommand = &RunCommandSlot,
    .nothing9 = &Constants<Machine, 1>::Nothing,
    .nothing10 = &Constants<Machine, 1>::Nothing,
    .false11 = &Constants<Machine, 1>::False,
    .nothing12 = &Constants<Machine, 3>::Nothing,
    .nothing13 = &Constants<Machine, 1>::Nothing,
    .valueText = &ValueTextSlot,
    .zero15 = &Constants<Machine, 0>::Zero,
    .false16 = &Constants<Machine, 3>::False,
    .nothing17 = &Constants<Machine, 0>::Nothing,
    .minusOne18 = &Constants<Machine, 1>::MinusOne,
    .extension = &ExtensionSlot,
    .nothing20 = &Constants<Machine, 1>::Nothing,
    .processMono = &ProcessMonoSlot,
    .processStereo = &ProcessStereoSlot,
    .loadState = &LoadStateSlot,
    .saveState = &SaveStateSlot,
};

}  // namespace

DelayMachine::DelayMachine() {
  kit.plugin.table = AsSlots(kMachineTable);
  kit.plugin.globalValues = &values;
  KitConstruct(kit, extension);
  aux.Construct();
}

// The aux endpoints go first, before the kit layer releases the implementation.
DelayMachine::~DelayMachine() {
  aux.DisconnectAux();
  KitDestroy(kit);
}

// A tick that brings nothing to an engine with nothing to do, as most are,
// returns at once; every value is applied even when it equals the previous
// one.
void DelayMachine::UpdateParameters(std::int32_t sampleRate) {
  if (BringsNothing(values) && !engine.TickDue()) return;
  TickWithValues(sampleRate);
}

void DelayMachine::TickWithValues(std::int32_t sampleRate) {
  if (!BringsNothing(values)) {
    ForEachBrought(values, [this](int i, std::uint32_t raw) {
      const auto p = static_cast<ParamIndex>(i);
      engine.Set(p, WorkingOf(p, raw));
    });
  }
  if (engine.Tick(sampleRate)) {
    aux.DiscardReturnsInFlight();
    aux.UpdateLoopState();
  }
}

inline void DelayMachine::ProcessPiece(const float* input, float* output, std::int32_t count, double sampleRate) {
  const LatencyProbe& probe = aux.probe;
  static_assert(AuxInR == AuxInL + 1 && AuxOutR == AuxOutL + 1);
  if (probe.measuring != 0) {
    ProcessMeasuredPiece(input, output, count, sampleRate);
    return;
  }
  const AuxLoopPiece loop = {&aux.auxBuffer[AuxInL], &aux.auxBuffer[AuxOutL], probe.loopActive != 0, probe.latency,
                             nullptr};
  engine.ProcessPiece(input, output, count, sampleRate, loop);
}

void DelayMachine::ProcessMeasuredPiece(const float* input, float* output, std::int32_t count, double sampleRate) {
  LatencyProbe& probe = aux.probe;
  AuxLoopPiece loop = {&aux.auxBuffer[AuxInL], &aux.auxBuffer[AuxOutL], probe.loopActive != 0, probe.latency, nullptr};
  // Each frame's count before the probe's step, and what the step does to
  // that frame's sends; the piece's returns are in.
  std::int32_t latencies[kPieceFrames];
  LatencyProbe::Send sends[kPieceFrames];
  for (std::int32_t i = 0; i < count; ++i) {
    latencies[i] = probe.latency;
    sends[i] = probe.Advance(loop.returns[0][i], loop.returns[1][i]);
  }
  loop.latencies = latencies;
  engine.ProcessPiece(input, output, count, sampleRate, loop);
  for (std::int32_t i = 0; i < count; ++i) LatencyProbe::Apply(sends[i], &loop.sends[0][i], &loop.sends[1][i]);
}

// The common call, one piece in place and heard, straight through; any
// other in ProcessBlock.
bool DelayMachine::ProcessStereo(float* samples, std::int32_t frames, std::int32_t mode, std::int32_t sampleRate) {
  if (static_cast<std::uint32_t>(mode) > 2 && frames >= 1 && frames <= kPieceFrames) {
    aux.ReceiveReturns(frames);
    ProcessPiece(samples, samples, frames, sampleRate);
    const bool result = HasSignal(samples, 2 * frames);
    aux.TransmitSends(frames);
    return result;
  }
  return ProcessBlock(samples, frames, mode, sampleRate);
}

// A block longer than the aux buffers goes through in pieces of at most 256
// frames, each received, processed and sent in order; the result covers the
// whole block. A negative count is a count of 0.
bool DelayMachine::ProcessBlock(float* samples, std::int32_t frames, std::int32_t mode, std::int32_t sampleRate) {
  frames = std::max(frames, 0);
  if (mode == 0) {
    frames = std::min(frames, kScratchFrames);
    std::fill(scratchBlock, scratchBlock + 2 * frames, 0.0f);
    for (std::int32_t done = 0; done < frames; done += kPieceFrames) {
      ProcessPiece(scratchBlock + 2 * done, nullptr, std::min(frames - done, kPieceFrames), sampleRate);
    }
    return false;
  }

  if (mode == 2) std::fill(samples, samples + 2 * frames, 0.0f);

  bool result = mode == 1;
  std::int32_t done = 0;
  do {
    const std::int32_t count = std::min(frames - done, kPieceFrames);
    float* const block = samples + 2 * done;
    aux.ReceiveReturns(count);
    ProcessPiece(block, mode == 1 ? nullptr : block, count, sampleRate);
    if (mode != 1 && !result && HasSignal(block, 2 * count)) result = true;
    aux.TransmitSends(count);
    done += count;
  } while (done < frames);
  return result;
}

// A mono block passes unchanged and the engine does not advance.
bool DelayMachine::ProcessMono(float*, std::int32_t, std::int32_t mode) { return mode != 0 && mode != 2; }

void DelayMachine::LoadState(ReadBytesFn read, void* reader) {
  engine.EmptyLines();
  aux.LoadChannels(read, reader);
}

void DelayMachine::SaveState(WriteBytesFn write, void* writer) const { aux.SaveChannels(write, writer); }

void DelayMachine::RunCommand(std::int32_t index) {
  if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kAuxEndpointCount)) {
    aux.RunChannelEditor(index);
  } else {
    ShowMessageBox(kAboutText, kAboutCaption);
  }
}

// From the C library's allocator, which the host's side shares. On 32-bit
// Windows it promises 8-byte alignment, so nothing in the machine may ask
// for more (an SSE register held as a member would).
static_assert(alignof(DelayMachine) <= 8, "the machine must fit the 8-byte alignment of the host's malloc");
PluginInterface* CreateDelayMachine() {
  void* memory = std::malloc(sizeof(DelayMachine));
  if (memory == nullptr) return nullptr;
  return &(new (memory) DelayMachine())->kit.plugin;
}

}  // namespace sondrel
