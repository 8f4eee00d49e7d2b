// A stand-in for the aux-bus library, small enough to reason about in tests.
//
// Channels are any int but -1. A block sent on a channel is what the next
// receive on it copies out (zero-padded when shorter, zeros when nothing was
// sent), so a machine that receives before and sends after each block gets
// its sends back one block later. A connect call or the editor registers a
// context on a channel, replacing that context's earlier registration; the
// callback comes only from AuxBusTest_DropChannel, on the calling thread.
// Fixed tables, no allocation: beyond their sizes a registration or a new
// channel is dropped and a block is cut.
#include <cstring>

#define AUXBUS_BUILDING
#include "auxbus/auxbus_test_api.h"

#if defined(__i386__)
#define AUXBUS_FASTCALL __attribute__((fastcall))
#else
#define AUXBUS_FASTCALL
#endif

#if defined(_WIN32)
#define AUXBUS_API extern "C"  // exported through auxbus.def under the decorated names
#else
#define AUXBUS_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

using LostCallback = void(AUXBUS_FASTCALL*)(void* context);

constexpr int kNone = -1;
constexpr int kMaxRegistrations = 64;
constexpr int kMaxChannels = 64;  // channels that carry a sent block
constexpr int kMaxFrames = 4096;  // longest block a channel keeps
constexpr int kLogSize = 4096;
constexpr int kMaxScript = 64;

// An endpoint that a connect call or the editor put on a channel; the
// context identifies it and gets the callback when the channel is dropped.
struct Registration {
  bool used;
  int channel;
  void* context;
  LostCallback callback;
};

// The last block sent on one channel, which every receive copies out.
struct Channel {
  bool used;
  int channel;
  int frames;  // length of the last block sent
  float samples[kMaxFrames];
};

// The whole bus, one per program, emptied by AuxBusTest_Reset.
struct Bus {
  Registration registrations[kMaxRegistrations];
  Channel channels[kMaxChannels];
  AuxBusCall log[kLogSize];
  int calls;               // calls since the reset, also those beyond the log
  int script[kMaxScript];  // editor choices still to come, from scriptFirst to scriptEnd
  int scriptFirst;
  int scriptEnd;
};

Bus bus;

AuxBusCall* Log(int function) {
  const int index = bus.calls++;
  if (index >= kLogSize) return nullptr;
  AuxBusCall* call = &bus.log[index];
  *call = {};
  call->function = function;
  return call;
}

void LogName(AuxBusCall* call, const char* name) {
  if (call == nullptr || name == nullptr) return;
  std::strncpy(call->name, name, sizeof call->name - 1);
}

void Unregister(const void* context) {
  for (Registration& r : bus.registrations) {
    if (r.used && r.context == context) r = {};
  }
}

void Register(int channel, void* context, LostCallback callback) {
  Unregister(context);
  for (Registration& r : bus.registrations) {
    if (!r.used) {
      r = {true, channel, context, callback};
      return;
    }
  }
}

Channel* FindChannel(int channel) {
  for (Channel& c : bus.channels) {
    if (c.used && c.channel == channel) return &c;
  }
  return nullptr;
}

Channel* AddChannel(int channel) {
  for (Channel& c : bus.channels) {
    if (!c.used) {
      c.used = true;
      c.channel = channel;
      c.frames = 0;
      return &c;
    }
  }
  return nullptr;
}

void Connect(int function, int channel, const char* name, LostCallback callback, void* context) {
  if (AuxBusCall* call = Log(function)) {
    call->channel = channel;
    LogName(call, name);
    call->callback = reinterpret_cast<void*>(callback);
    call->context = context;
  }
  if (channel != kNone) Register(channel, context, callback);
}

}  // namespace

AUXBUS_API void AUXBUS_FASTCALL AB_ConnectInput(int channel, const char* name, LostCallback callback, void* context) {
  Connect(AuxBusConnectInput, channel, name, callback, context);
}

AUXBUS_API void AUXBUS_FASTCALL AB_ConnectOutput(int channel, const char* name, LostCallback callback, void* context) {
  Connect(AuxBusConnectOutput, channel, name, callback, context);
}

AUXBUS_API void AUXBUS_FASTCALL AB_Disconnect(void* context) {
  if (AuxBusCall* call = Log(AuxBusDisconnect)) call->context = context;
  Unregister(context);
}

AUXBUS_API void AUXBUS_FASTCALL AB_ShowEditor(int* sendChannel, int* receiveChannel, const char* name,
                                              LostCallback callback, void* context) {
  int* channel = sendChannel != nullptr ? sendChannel : receiveChannel;
  int choice = channel != nullptr ? *channel : kNone;
  if (bus.scriptFirst < bus.scriptEnd) choice = bus.script[bus.scriptFirst++];
  if (AuxBusCall* call = Log(AuxBusShowEditor)) {
    call->channel = choice;
    LogName(call, name);
    call->callback = reinterpret_cast<void*>(callback);
    call->context = context;
    call->sendChannel = sendChannel;
    call->receiveChannel = receiveChannel;
  }
  if (channel == nullptr) return;
  *channel = choice;
  if (choice != kNone) {
    Register(choice, context, callback);
  } else {
    Unregister(context);
  }
}

AUXBUS_API void AUXBUS_FASTCALL AB_Send(int channel, float* samples, int frames) {
  if (AuxBusCall* call = Log(AuxBusSend)) {
    call->channel = channel;
    call->samples = samples;
    call->frames = frames;
  }
  Channel* c = FindChannel(channel);
  if (c == nullptr) c = AddChannel(channel);
  if (c == nullptr) return;
  c->frames = frames < 0 ? 0 : frames > kMaxFrames ? kMaxFrames : frames;
  std::memcpy(c->samples, samples, sizeof(float) * static_cast<unsigned>(c->frames));
}

AUXBUS_API void AUXBUS_FASTCALL AB_Receive(int channel, float* samples, int frames) {
  if (AuxBusCall* call = Log(AuxBusReceive)) {
    call->channel = channel;
    call->samples = samples;
    call->frames = frames;
  }
  if (frames <= 0) return;
  const Channel* c = FindChannel(channel);
  const int delivered = c == nullptr ? 0 : c->frames < frames ? c->frames : frames;
  if (delivered > 0) std::memcpy(samples, c->samples, sizeof(float) * static_cast<unsigned>(delivered));
  std::memset(samples + delivered, 0, sizeof(float) * static_cast<unsigned>(frames - delivered));
}

AUXBUS_TEST_API void AuxBusTest_Reset(void) { std::memset(&bus, 0, sizeof bus); }

AUXBUS_TEST_API void AuxBusTest_ScriptEditorChoice(int channel) {
  // Taken choices make room again, so that a long run can script any number
  // of them, up to kMaxScript waiting at once.
  if (bus.scriptEnd == kMaxScript && bus.scriptFirst > 0) {
    const int waiting = bus.scriptEnd - bus.scriptFirst;
    std::memmove(bus.script, bus.script + bus.scriptFirst, sizeof(int) * static_cast<unsigned>(waiting));
    bus.scriptFirst = 0;
    bus.scriptEnd = waiting;
  }
  if (bus.scriptEnd < kMaxScript) bus.script[bus.scriptEnd++] = channel;
}

AUXBUS_TEST_API void AuxBusTest_DropChannel(int channel) {
  // Removed before any callback runs, so a callback may connect again.
  Registration dropped[kMaxRegistrations];
  int count = 0;
  for (Registration& r : bus.registrations) {
    if (r.used && r.channel == channel) {
      dropped[count++] = r;
      r = {};
    }
  }
  for (int i = 0; i < count; ++i) {
    if (dropped[i].callback != nullptr) dropped[i].callback(dropped[i].context);
  }
}

AUXBUS_TEST_API int AuxBusTest_RegistrationCount(int channel) {
  int count = 0;
  for (const Registration& r : bus.registrations) count += r.used && r.channel == channel;
  return count;
}

AUXBUS_TEST_API int AuxBusTest_IsRegistered(const void* context, int* channel) {
  for (const Registration& r : bus.registrations) {
    if (r.used && r.context == context) {
      if (channel != nullptr) *channel = r.channel;
      return 1;
    }
  }
  return 0;
}

AUXBUS_TEST_API int AuxBusTest_CallCount(void) { return bus.calls; }

AUXBUS_TEST_API const AuxBusCall* AuxBusTest_Call(int index) {
  return index >= 0 && index < bus.calls && index < kLogSize ? &bus.log[index] : nullptr;
}
