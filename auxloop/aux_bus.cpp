#include "auxloop/aux_bus.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sondrel {

namespace {

// The exported names: on Windows fastcall decorates them with the byte count
// of the arguments; the native library exports them plain.
#if defined(_WIN32)
constexpr const char* kConnectInputName = "@AB_ConnectInput@16";
constexpr const char* kConnectOutputName = "@AB_ConnectOutput@16";
constexpr const char* kDisconnectName = "@AB_Disconnect@4";
constexpr const char* kShowEditorName = "@AB_ShowEditor@20";
constexpr const char* kSendName = "@AB_Send@12";
constexpr const char* kReceiveName = "@AB_Receive@12";
using LibraryHandle = HMODULE;

LibraryHandle OpenLibrary() { return LoadLibraryA(SONDREL_AUX_BUS_FILE); }
void CloseLibrary(LibraryHandle library) { FreeLibrary(library); }
void (*FindFunction(LibraryHandle library, const char* name))() {
  return reinterpret_cast<void (*)()>(GetProcAddress(library, name));
}
#else
constexpr const char* kConnectInputName = "AB_ConnectInput";
constexpr const char* kConnectOutputName = "AB_ConnectOutput";
constexpr const char* kDisconnectName = "AB_Disconnect";
constexpr const char* kShowEditorName = "AB_ShowEditor";
constexpr const char* kSendName = "AB_Send";
constexpr const char* kReceiveName = "AB_Receive";
using LibraryHandle = void*;

LibraryHandle OpenLibrary() { return dlopen(SONDREL_AUX_BUS_FILE, RTLD_NOW); }
void CloseLibrary(LibraryHandle library) { dlclose(library); }
void (*FindFunction(LibraryHandle library, const char* name))() {
  return reinterpret_cast<void (*)()>(dlsym(library, name));
}
#endif

template <typename Function>
bool Resolve(LibraryHandle library, const char* name, Function& function) {
  void (*found)() = FindFunction(library, name);
  function = reinterpret_cast<Function>(found);
  return found != nullptr;
}

// Program-wide, like the library it stands for.
struct Binding {
  AuxBus bus;
  bool attempted;  // BindAuxBus has looked for the library
  bool bound;      // ... and found all six functions
};
Binding binding = {};

bool BindAll(AuxBus& bus) {
  const LibraryHandle library = OpenLibrary();
  if (library == nullptr) return false;
  const bool all = Resolve(library, kConnectInputName, bus.connectInput) &&
                   Resolve(library, kConnectOutputName, bus.connectOutput) &&
                   Resolve(library, kDisconnectName, bus.disconnect) &&
                   Resolve(library, kShowEditorName, bus.showEditor) && Resolve(library, kSendName, bus.send) &&
                   Resolve(library, kReceiveName, bus.receive);
  if (!all) {
    // An incomplete library is treated as none; nothing of it is kept.
    CloseLibrary(library);
    bus = {};
  }
  return all;
}

}  // namespace

const AuxBus* BindAuxBus() {
  if (!binding.attempted) {
    binding.attempted = true;
    binding.bound = BindAll(binding.bus);
  }
  return BoundAuxBus();
}

const AuxBus* BoundAuxBus() { return binding.bound ? &binding.bus : nullptr; }

}  // namespace sondrel
