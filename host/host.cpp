/*
 * Loads a machine library, turns its description record into plain structs, and drives one machine
 * by calling through its slot table. Control runs both ways: the machine finds the callbacks table
 * in a field the constructor fills, gets the kit implementation from slot 16, and its work and
 * setup calls come back through that implementation into its Process and LoadState slots. Saved
 * state travels through two byte streams owned by the Machine object, and the slots log what they
 * are asked in its events. Load must succeed before a machine is made, and the machine must be
 * gone before its Library is.
 */
#include "host/host.h"

#include <cstring>
#include <initializer_list>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string& why) {
  HMODULE module = LoadLibraryA(path.c_str());
  // GetLastError is read straight after the failed call, before another system call can overwrite
  // the code.
  if (module == nullptr) why = "error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string& why) {
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at a later
  // call; RTLD_LOCAL keeps the library's names out of the lookup for other libraries.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) why = dlerror();
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

// Copied bytewise, so the address need not be aligned; the byte order is that of the running
// processor.
std::int32_t ReadWord(const std::uint8_t* at) {
  std::int32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

// Pointers in the record are pointer-sized: 4 bytes on the product.
const void* ReadPointer(const std::uint8_t* at) {
  const void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

// A null pointer becomes an empty string. The characters are copied, so the description stays
// usable after the library is unloaded.
std::string Text(const void* p) { return p != nullptr ? static_cast<const char*>(p) : ""; }

}  // namespace

Library::~Library() {
  if (handle_ != nullptr) CloseLibrary(handle_);
}

// After a false return the handle is null and error_ holds the reason. GetInfo and CreateMachine
// call through the pointers found here without a check, so they need a true return first.
bool Library::Load(const std::string& path) {
  std::string why;
  handle_ = OpenLibrary(path, why);
  if (handle_ == nullptr) {
    error_ = "cannot load machine library '" + path + "': " + why;
    return false;
  }
  getInfo_ = FindSymbol(handle_, "GetInfo");
  createMachine_ = FindSymbol(handle_, "CreateMachine");
  // With both exports absent, the message names GetInfo alone.
  const char* missing = getInfo_ == nullptr ? "GetInfo" : createMachine_ == nullptr ? "CreateMachine" : nullptr;
  if (missing != nullptr) {
    error_ = "machine library '" + path + "' has no export '" + missing + "'";
    CloseLibrary(handle_);
    // Cleared so that the destructor does not close the library a second time.
    handle_ = nullptr;
    return false;
  }
  return true;
}

const std::uint8_t* Library::GetInfo() const { return reinterpret_cast<const std::uint8_t* (*)()>(getInfo_)(); }

void* Library::CreateMachine() const { return reinterpret_cast<void* (*)()>(createMachine_)(); }

// The record: sixteen words; pointers are 4 bytes on the product and 8 on
// 64-bit development builds, so the offsets follow the pointer size.
DescriptionInfo ReadDescription(const std::uint8_t* record) {
  constexpr std::size_t P = sizeof(void*);
  DescriptionInfo info{};
  std::size_t at = 0;
  // Sizes of the sixteen words: words 7 and 9 to 14 are pointers. With 4-byte pointers, word i
  // sits at 4 * i. With 8-byte ones, word 7 moves from 28 up to 32, word 8 is at 40, word 9 moves
  // from 44 up to 48, and word 15 lands at 96.
  const std::size_t fields[16] = {4, 4, 4, 4, 4, 4, 4, P, 4, P, P, P, P, P, P, 4};
  std::size_t offsets[16];
  for (int i = 0; i < 16; ++i) {
    if (fields[i] == P && P == 8) at = (at + 7) & ~std::size_t{7};
    offsets[i] = at;
    std::int32_t low;
    std::memcpy(&low, record + at, 4);
    info.words[i] = low;
    at += fields[i];
  }
  info.parameterCount = ReadWord(record + offsets[5]);
  // The table holds pointers to descriptors, not the descriptors themselves. A count of zero or
  // less leaves it unread.
  auto table = static_cast<const std::uint8_t* const*>(ReadPointer(record + offsets[7]));
  for (int i = 0; i < info.parameterCount; ++i) {
    const std::uint8_t* d = table[i];
    const std::size_t text = P == 8 ? 8 : 4;  // first pointer after the 4-byte kind, aligned
    ParameterInfo p{};
    p.kind = ReadWord(d);
    p.shortLabel = Text(ReadPointer(d + text));
    p.longLabel = Text(ReadPointer(d + text + P));
    // Five 4-byte words follow the two labels: they start at byte 24 with 8-byte pointers (labels
    // at 8 and 16) and at byte 12 with 4-byte ones (labels at 4 and 8).
    const std::uint8_t* ints = d + text + 2 * P;
    p.minimum = ReadWord(ints);
    p.maximum = ReadWord(ints + 4);
    p.absentValue = ReadWord(ints + 8);
    p.flagWord = ReadWord(ints + 12);
    p.defaultValue = ReadWord(ints + 16);
    info.parameters.push_back(p);
  }
  info.fullName = Text(ReadPointer(record + offsets[10]));
  info.briefName = Text(ReadPointer(record + offsets[11]));
  info.authorName = Text(ReadPointer(record + offsets[12]));
  info.commandList = Text(ReadPointer(record + offsets[13]));
  return info;
}

// Packs without padding: kinds 1, 3, 2 get offsets 0, 1, 3 and widths 1, 2, 1. The widths together
// have to fit in kValueBytes, the size of the blocks PutValue writes to.
ValueLayout LayoutOf(const DescriptionInfo& description) {
  ValueLayout layout;
  int at = 0;
  for (const ParameterInfo& p : description.parameters) {
    layout.offset.push_back(at);
    layout.width.push_back(p.kind == 3 ? 2 : 1);
    at += layout.width.back();
  }
  return layout;
}

// Stores the low byte first and drops the bits beyond the width: 0x1234 becomes 0x34, 0x12 in two
// bytes, and 300 becomes 44 in one. The index must be one the layout was built with.
void PutValue(const ValueLayout& layout, std::uint8_t (&values)[Machine::kValueBytes], int index, std::int32_t value) {
  const auto at = static_cast<std::size_t>(index);
  values[layout.offset[at]] = static_cast<std::uint8_t>(value & 0xFF);
  if (layout.width[at] == 2) values[layout.offset[at] + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Writes just the bytes that belong to parameters; the rest of the block keeps what the caller had
// in it.
void DefaultValues(const DescriptionInfo& description, std::uint8_t (&values)[Machine::kValueBytes]) {
  const ValueLayout layout = LayoutOf(description);
  for (int i = 0; i < description.parameterCount; ++i) {
    PutValue(layout, values, i, description.parameters[static_cast<std::size_t>(i)].defaultValue);
  }
}

void AbsentValues(const DescriptionInfo& description, std::uint8_t (&values)[Machine::kValueBytes]) {
  const ValueLayout layout = LayoutOf(description);
  for (int i = 0; i < description.parameterCount; ++i) {
    PutValue(layout, values, i, description.parameters[static_cast<std::size_t>(i)].absentValue);
  }
}

// ---- The host's objects, called by the machine through their tables. ----

struct CallbackSlots {
  // callbacks: slot 16 hands over the kit implementation.
  static Implementation* HOST_SLOT GetImplementation(Callbacks* self, Word a, Word b) {
    // Callback events are logged whatever the recording flag says, unlike those of the
    // implementation and the streams.
    self->owner->events.push_back({"callbacks.16", {a, b}});
    self->owner->implementationAlive_ = true;
    // The implementation is a member of the Machine object, so the pointer holds as long as that
    // object does.
    return &self->owner->implementation_;
  }
  // callbacks: slot 29 registers the extension.
  static Word HOST_SLOT RegisterExtension(Callbacks* self, Word extension) {
    self->owner->events.push_back({"callbacks.29", {extension}});
    return 0;
  }
  // Fills the remaining table entries, so that a call there leaves an event and does not jump
  // through null. The event does not tell which slot was called.
  static void HOST_SLOT Unexpected(Callbacks* self) { self->owner->events.push_back({"callbacks.unexpected", {}}); }
};

struct ImplementationSlots {
  static Machine* Owner(Implementation* self) { return self->owner; }
  // The slot number goes into the name, so destruction is logged as "implementation.0".
  static void Record(Implementation* self, int slot, std::initializer_list<Word> words) {
    if (Owner(self)->recording) Owner(self)->events.push_back({"implementation." + std::to_string(slot), words});
  }

  // Frees nothing, whatever the flags say, because the storage belongs to the Machine object; the
  // cleared flag is how a test sees that the machine let go of it.
  static void* HOST_SLOT Destroy(Implementation* self, Word flags) {
    Record(self, 0, {flags});
    Owner(self)->implementationAlive_ = false;
    return self;
  }
  // A slot function is not told its own number, so the template parameter supplies it: Plain1<2>
  // logs "implementation.2". The digit in Plain1 and Plain2 counts the arguments, while Plain5 is
  // named after its slot.
  template <int Slot>
  static Word HOST_SLOT Plain1(Implementation* self, Word a) {
    Record(self, Slot, {a});
    return Owner(self)->implementationResult;
  }
  template <int Slot>
  static Word HOST_SLOT Plain2(Implementation* self, Word a, Word b) {
    Record(self, Slot, {a, b});
    return Owner(self)->implementationResult;
  }
  static Word HOST_SLOT Plain5(Implementation* self, Word a, Word b, Word c) {
    Record(self, 5, {a, b, c});
    return Owner(self)->implementationResult;
  }
  // Slot 6, reached through machine slot 3: a mono work call.
  static bool HOST_SLOT WorkMono(Implementation* self, float* samples, std::int32_t frames, std::int32_t mode) {
    Record(self, 6, {reinterpret_cast<Word>(samples), static_cast<Word>(frames), static_cast<Word>(mode)});
    return Call<bool>(self->machine, ProcessMono, samples, frames, mode);
  }
  // Slot 7, reached through machine slot 4: a stereo work call from in to out.
  static bool HOST_SLOT WorkStereo(Implementation* self, const float* in, float* out, std::int32_t frames,
                                   std::int32_t mode) {
    Record(
        self, 7,
        {reinterpret_cast<Word>(in), reinterpret_cast<Word>(out), static_cast<Word>(frames), static_cast<Word>(mode)});
    // Two floats per frame, so 256 frames move 2048 bytes. memmove allows the buffers to overlap,
    // and the test on frames keeps a negative count from turning into a huge size.
    if (in != out && frames > 0) std::memmove(out, in, sizeof(float) * 2 * static_cast<std::size_t>(frames));
    return Call<bool>(self->machine, ProcessStereo, out, frames, mode);
  }
  // Slot 8, from Setup: initialise the machine with the host's reader.
  static Word HOST_SLOT Initialise(Implementation* self, StateStream* reader) {
    Record(self, 8, {reinterpret_cast<Word>(reader)});
    // The reader is passed on as it came, null included, which is how a setup without saved state
    // reaches LoadState.
    Call<void>(self->machine, LoadState, reader);
    return 0;
  }
};

struct StreamSlots {
  // A short read copies what is left and leaves the rest of the destination untouched: asked for
  // 16 bytes with 10 left, it copies 10. The result is 0 either way, and the event holds the count
  // asked for, not the count copied.
  static Word HOST_SLOT ReadBytes(StateStream* self, void* destination, std::int32_t count) {
    if (self->owner->recording) self->owner->events.push_back({"reader", {static_cast<Word>(count)}});
    const std::size_t available = self->bytes.size() - self->position;
    // The position advances by at most what is available, so it stays within the size and this
    // subtraction cannot wrap.
    const std::size_t n = count < 0 ? 0 : std::min(static_cast<std::size_t>(count), available);
    if (n > 0) std::memcpy(destination, self->bytes.data() + self->position, n);
    self->position += n;
    return 0;
  }
  static Word HOST_SLOT WriteBytes(StateStream* self, const void* source, std::int32_t count) {
    if (self->owner->recording) self->owner->events.push_back({"writer", {static_cast<Word>(count)}});
    const auto* p = static_cast<const std::uint8_t*>(source);
    if (count > 0) self->bytes.insert(self->bytes.end(), p, p + count);
    return 0;
  }
};

namespace {

// Erases a slot function's type for the tables. The caller casts back before calling, so its
// argument types and calling convention have to match the function's.
template <typename F>
Code C(F* f) {
  return reinterpret_cast<Code>(f);
}

// An entry's position is its slot number. With three to a row, slot 16 is in the middle of the
// sixth row and slot 29 ends the tenth.
const Code kCallbackTable[32] = {
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::GetImplementation), C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::Unexpected),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),        C(&CallbackSlots::RegisterExtension),
    C(&CallbackSlots::Unexpected), C(&CallbackSlots::Unexpected),
};

// The template arguments repeat the positions and must change with them, or events would carry the
// wrong slot number.
const Code kImplementationTable[10] = {
    C(&ImplementationSlots::Destroy),   C(&ImplementationSlots::Plain2<1>),  C(&ImplementationSlots::Plain1<2>),
    C(&ImplementationSlots::Plain2<3>), C(&ImplementationSlots::Plain2<4>),  C(&ImplementationSlots::Plain5),
    C(&ImplementationSlots::WorkMono),  C(&ImplementationSlots::WorkStereo), C(&ImplementationSlots::Initialise),
    C(&ImplementationSlots::Plain1<9>),
};

const Code kReaderTable[1] = {C(&StreamSlots::ReadBytes)};
const Code kWriterTable[1] = {C(&StreamSlots::WriteBytes)};

// Word indices of the machine's host-visible fields.
constexpr int kGlobalValuesField = 1;
// Indices count pointer-sized fields from the table pointer at 0, so this one is at byte 16 with
// 4-byte pointers and byte 32 with 8-byte ones.
constexpr int kTimingField = 4;
constexpr int kCallbacksField = 5;

}  // namespace

// The tables' owners and the machine's fields keep addresses inside this object, so it must stay
// where it was built. The implementation's machine field starts null and has to be filled before
// slots 6 to 8 run, since they call through it.
Machine::Machine(const Library& library, std::int32_t sampleRate)
    : callbacks_{kCallbackTable, this},
      implementation_{kImplementationTable, nullptr, this},
      reader_{kReaderTable, this, {}, 0},
      writer_{kWriterTable, this, {}, 0} {
  timing_.sampleRate = sampleRate;
  object_ = library.CreateMachine();
  if (object_ == nullptr) return;
  void** fields = static_cast<void**>(object_);
  // The machine gets the address, not a copy, so a later SetSampleRate changes the value it finds
  // there.
  fields[kTimingField] = &timing_;
  fields[kCallbacksField] = &callbacks_;
}

// Runs while the members still exist, so the machine can call the implementation's slots as it is
// destroyed.
Machine::~Machine() { Destroy(); }

Word Machine::Field(int index) const { return static_cast<const Word*>(object_)[index]; }

std::uint8_t* Machine::Values() const { return static_cast<std::uint8_t**>(object_)[kGlobalValuesField]; }

// The bytes are copied, so the caller's vector may go afterwards. No state and an empty state
// differ: the first passes a null stream, the second a reader that yields nothing.
void Machine::Setup(const std::vector<std::uint8_t>* savedState) {
  reader_.bytes = savedState != nullptr ? *savedState : std::vector<std::uint8_t>{};
  reader_.position = 0;
  // The host passes its reader to Setup; the implementation hands it to LoadState.
  Call<void>(object_, MachineSlot::Setup, savedState != nullptr ? &reader_ : nullptr);
}

void Machine::Tick(const std::uint8_t (&values)[kValueBytes]) {
  // UpdateParameters takes no arguments, so the values must be in the machine's own block before
  // the call.
  std::memcpy(Values(), values, kValueBytes);
  Call<void>(object_, UpdateParameters);
}

// Fills the block with 0xFF without needing a description, so a two-byte parameter reads 0xFFFF;
// AbsentValues takes the values from the descriptors instead.
void Machine::TickAbsent() {
  std::uint8_t values[kValueBytes];
  std::memset(values, 0xFF, kValueBytes);
  Tick(values);
}

bool Machine::Work(float* samples, std::int32_t frames, std::int32_t mode) {
  // Input and output are the same buffer, so the implementation skips its copy. The cast makes
  // Call deduce the const input type that the slot's signature has.
  return Call<bool>(object_, WorkStereo, static_cast<const float*>(samples), samples, frames, mode);
}

bool Machine::WorkMono(float* samples, std::int32_t frames, std::int32_t mode) {
  // The enumerator needs its qualifier here because the member function of the same name hides it.
  return Call<bool>(object_, MachineSlot::WorkMono, samples, frames, mode);
}

void Machine::Command(std::int32_t index) { Call<void>(object_, MachineSlot::Command, index); }

const char* Machine::ValueText(std::int32_t index, std::int32_t value) {
  return Call<const char*>(object_, MachineSlot::ValueText, index, value);
}

std::vector<std::uint8_t> Machine::Save() {
  // The writer appends, so without this a second save would follow the first in the same bytes.
  writer_.bytes.clear();
  Call<void>(object_, SaveState, &writer_);
  return writer_.bytes;
}

void Machine::Load(const std::vector<std::uint8_t>* savedState) {
  reader_.bytes = savedState != nullptr ? *savedState : std::vector<std::uint8_t>{};
  reader_.position = 0;
  // Goes straight to the machine's LoadState slot, so unlike Setup it leaves no event for
  // implementation slot 8.
  Call<void>(object_, LoadState, savedState != nullptr ? &reader_ : nullptr);
}

void Machine::Destroy() {
  if (object_ == nullptr) return;
  Call<void*>(object_, MachineSlot::Destroy, Word{1});
  // Makes a second call, such as the destructor's after an explicit one, do nothing.
  object_ = nullptr;
}

}  // namespace host
