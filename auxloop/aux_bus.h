// The aux-bus library, bound at run time so that the machine loads without it.
#pragma once

// The library is built fastcall throughout, its callback type included. The
// convention exists only on 32-bit x86; elsewhere the platform's one is used.
#if defined(__i386__)
#define SONDREL_FASTCALL __attribute__((fastcall))
#else
#define SONDREL_FASTCALL
#endif

namespace sondrel {

using AuxChannelLostCallback = void(SONDREL_FASTCALL*)(void* context);

// The six functions of the aux-bus library, which offers numbered mono
// channels shared by the machines of a host. None returns a result. A connect
// call or the editor registers an endpoint under its name, callback and
// context; the callback comes with that context when the endpoint loses its
// channel, and never after `disconnect` of the context has returned. The
// editor writes the chosen channel, or -1, through the one non-null pointer.
// `receive` fills `frames` samples; `send` takes them during the call.
struct AuxBus {
  void(SONDREL_FASTCALL* connectInput)(int channel, const char* name, AuxChannelLostCallback callback, void* context);
  void(SONDREL_FASTCALL* connectOutput)(int channel, const char* name, AuxChannelLostCallback callback, void* context);
  void(SONDREL_FASTCALL* disconnect)(void* context);
  void(SONDREL_FASTCALL* showEditor)(int* sendChannel, int* receiveChannel, const char* name,
                                     AuxChannelLostCallback callback, void* context);
  void(SONDREL_FASTCALL* send)(int channel, float* samples, int frames);
  void(SONDREL_FASTCALL* receive)(int channel, float* samples, int frames);
};

// The file the library is looked up by: on Windows through the loader's
// search path, natively beside the machine's shared library (its RUNPATH).
#if defined(_WIN32)
#define SONDREL_AUX_BUS_FILE "auxbus.dll"
#else
#define SONDREL_AUX_BUS_FILE "libauxbus.so"
#endif

// Loads the library and resolves all six functions on the first call, for
// the whole program; later calls return the same answer. Null when the
// library is not installed or lacks any of the six. The library stays
// loaded until the program ends. Calls come one at a time, as all calls of
// the host do.
const AuxBus* BindAuxBus();

// The binding made so far, without attempting one: null before the first
// BindAuxBus and when the library is missing.
const AuxBus* BoundAuxBus();

}  // namespace sondrel
