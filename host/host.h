// A stand-in for the music host and its kit implementation, for tests, tools
// and benchmarks. It knows the machine only through its binary interface: it
// loads the library, finds the two exports, reads the description by offset,
// fills the machine's timing and callbacks fields, and makes every call
// through the slot tables, as the host does. It records what the machine
// calls in it, so that tests can check the order of the handshake and what
// the forwarding slots pass on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(__i386__)
// GCC applies thiscall to free functions and function pointers as asked,
// but flags it under -Wpedantic; the slot functions are free functions.
#pragma GCC diagnostic ignored "-Wattributes"
#define HOST_SLOT __attribute__((thiscall))
#else
#define HOST_SLOT
#endif

namespace host {

using Word = std::uintptr_t;
using Code = void (*)();

// The machine's slots that the host and its kit implementation call, by
// their position in the machine's table.
enum MachineSlot : int {
  Destroy = 0,
  Setup = 1,
  UpdateParameters = 2,
  WorkMono = 3,    // the host's mono work call, which the kit layer forwards
  WorkStereo = 4,  // and its stereo one
  Command = 8,
  ValueText = 14,
  Extension = 19,
  ProcessMono = 21,
  ProcessStereo = 22,
  LoadState = 23,
  SaveState = 24,
};

template <typename Result, typename... Args>
Result Call(const void* object, int slot, Args... args) {
  using Function = Result(HOST_SLOT*)(const void*, Args...);
  const Code* table = *static_cast<const Code* const*>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}

// A loaded machine library and its two exports.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // False, with Error() naming the file or the missing export, when the
  // library cannot be loaded or lacks an export.
  bool Load(const std::string& path);
  const std::string& Error() const { return error_; }

  const std::uint8_t* GetInfo() const;  // the description record, read by offset
  void* CreateMachine() const;

 private:
  void* handle_ = nullptr;
  void* getInfo_ = nullptr;
  void* createMachine_ = nullptr;
  std::string error_;
};

// Reading the description record and the parameter descriptors by offset.
struct ParameterInfo {
  std::int32_t kind;
  std::string shortLabel;
  std::string longLabel;
  std::int32_t minimum, maximum, absentValue, flagWord, defaultValue;
};
struct DescriptionInfo {
  std::int32_t words[16];  // every word as it stands (pointers as their low 32 bits on 64-bit builds)
  std::int32_t parameterCount;
  std::vector<ParameterInfo> parameters;
  std::string fullName, briefName, authorName, commandList;
};
DescriptionInfo ReadDescription(const std::uint8_t* record);

// One call the machine made into the host's objects.
struct Event {
  // "callbacks.16", "callbacks.29", "implementation.1" ... "implementation.destroy", "reader", "writer"
  std::string what;
  std::vector<Word> words;
};

class Machine;

// The host's kit implementation for one machine: slots 0 to 9 and the
// machine field right after the table pointer.
struct Implementation {
  const Code* table;
  void* machine;
  Machine* owner;
};

struct Callbacks {
  const Code* table;
  Machine* owner;
};

struct Timing {
  std::int32_t unused[2];
  std::int32_t sampleRate;
};

// A byte stream the machine reads its saved state from, or writes it to.
struct StateStream {
  const Code* table;
  Machine* owner;
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

// One machine driven through its tables.
class Machine {
 public:
  static constexpr int kValueBytes = 23;

  // Creates the machine and fills timing and callbacks; Valid() is false when
  // CreateMachine returned null.
  Machine(const Library& library, std::int32_t sampleRate);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  bool Valid() const { return object_ != nullptr; }
  void* Object() const { return object_; }
  const Code* Table() const { return *static_cast<const Code* const*>(object_); }
  Word Field(int index) const;   // the machine's pointer-sized field by index: 1 globalValues ... 6 implementation
  std::uint8_t* Values() const;  // the GlobalValues block the machine's field points at

  // Setup with the saved state, or none: the implementation then calls
  // LoadState with a reader over these bytes (or null).
  void Setup(const std::vector<std::uint8_t>* savedState);
  void Tick(const std::uint8_t (&values)[kValueBytes]);
  void TickAbsent();  // a tick that carries no new value
  // The host's stereo work call: slot 4 with (in, out, frames, mode), turned by
  // the implementation into ProcessStereo on out.
  bool Work(float* samples, std::int32_t frames, std::int32_t mode);
  bool WorkMono(float* samples, std::int32_t frames, std::int32_t mode);
  void Command(std::int32_t index);
  const char* ValueText(std::int32_t index, std::int32_t value);
  std::vector<std::uint8_t> Save();
  void Load(const std::vector<std::uint8_t>* savedState);  // LoadState again, as at initialisation
  void SetSampleRate(std::int32_t sampleRate) { timing_.sampleRate = sampleRate; }
  void Destroy();  // slot 0 with the deleting flag; also done by the destructor

  // What the machine called in the host, in order, while recording is on.
  std::vector<Event> events;
  bool recording = true;
  // What the implementation's plain slots (1 to 7 and 9, where no work is
  // asked) return; tests set it to see it come back through a forwarder.
  Word implementationResult = 0;
  bool implementationAlive() const { return implementationAlive_; }
  const Implementation* implementation() const { return &implementation_; }
  const Callbacks* callbacks() const { return &callbacks_; }

 private:
  friend struct ImplementationSlots;
  friend struct CallbackSlots;
  friend struct StreamSlots;

  void* object_ = nullptr;
  Timing timing_ = {};
  Callbacks callbacks_;
  Implementation implementation_;
  bool implementationAlive_ = false;
  StateStream reader_;
  StateStream writer_;
};

// The value block packed from the descriptors: one byte per parameter of
// kinds 1 and 2, a little-endian word for kind 3, in index order.
struct ValueLayout {
  std::vector<int> offset;  // byte position of each parameter
  std::vector<int> width;   // 1 or 2
};
ValueLayout LayoutOf(const DescriptionInfo& description);
void PutValue(const ValueLayout& layout, std::uint8_t (&values)[Machine::kValueBytes], int index, std::int32_t value);
// Every parameter at its default, as in the first tick of a song.
void DefaultValues(const DescriptionInfo& description, std::uint8_t (&values)[Machine::kValueBytes]);
// Every parameter at its absent value: a tick that brings nothing new.
void AbsentValues(const DescriptionInfo& description, std::uint8_t (&values)[Machine::kValueBytes]);

}  // namespace host
