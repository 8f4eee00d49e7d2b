// Test controls of the aux-bus stand-in, for test programs only; the machine
// never includes this. Plain C names in the platform's default convention,
// exported from both builds beside the six bus functions.
#pragma once

#if defined(_WIN32) && !defined(AUXBUS_BUILDING)
#define AUXBUS_TEST_API extern "C" __declspec(dllimport)
#elif defined(_WIN32)
#define AUXBUS_TEST_API extern "C"  // exported through auxbus.def
#else
#define AUXBUS_TEST_API extern "C" __attribute__((visibility("default")))
#endif

// The six bus functions, as they appear in the call log.
enum AuxBusFunction {
  AuxBusConnectInput = 0,
  AuxBusConnectOutput = 1,
  AuxBusDisconnect = 2,
  AuxBusShowEditor = 3,
  AuxBusSend = 4,
  AuxBusReceive = 5,
};

// One call as it arrived. Fields that the function does not take are 0 or null.
struct AuxBusCall {
  int function;          // AuxBusFunction
  int channel;           // connect, send, receive: the channel; editor: the channel chosen
  char name[32];         // connect, editor: the endpoint name, cut to 31 characters
  void* callback;        // connect, editor: the channel-lost callback
  void* context;         // connect, editor, disconnect
  int* sendChannel;      // editor: the pointer for a send endpoint
  int* receiveChannel;   // editor: the pointer for a return endpoint
  const float* samples;  // send, receive
  int frames;            // send, receive
};

// Forgets every registration, every sent block, the log and the script.
AUXBUS_TEST_API void AuxBusTest_Reset(void);

// Queues the channel (or -1) that the next editor call chooses. An editor
// call with an empty queue leaves the channel as it is. Up to 64 choices
// wait at once; further ones are dropped.
AUXBUS_TEST_API void AuxBusTest_ScriptEditorChoice(int channel);

// Takes the channel away: every registration on it is removed, then each
// removed registration's callback is called with its context.
AUXBUS_TEST_API void AuxBusTest_DropChannel(int channel);

// The number of registrations on the channel.
AUXBUS_TEST_API int AuxBusTest_RegistrationCount(int channel);

// Whether the context is registered; if so its channel goes to *channel
// (which may be null).
AUXBUS_TEST_API int AuxBusTest_IsRegistered(const void* context, int* channel);

// Calls since the last reset; the log keeps the first 4096 of them, and
// AuxBusTest_Call is null outside it.
AUXBUS_TEST_API int AuxBusTest_CallCount(void);
AUXBUS_TEST_API const AuxBusCall* AuxBusTest_Call(int index);

#if !defined(AUXBUS_BUILDING)
// Three of the six bus functions, for tests that send on a channel, read
// back what a machine sent or open an editor themselves; fastcall, like the
// library.
#if defined(__i386__)
#define AUXBUS_TEST_FASTCALL __attribute__((fastcall))
#else
#define AUXBUS_TEST_FASTCALL
#endif
extern "C" void AUXBUS_TEST_FASTCALL AB_Send(int channel, float* samples, int frames);
extern "C" void AUXBUS_TEST_FASTCALL AB_Receive(int channel, float* samples, int frames);
extern "C" void AUXBUS_TEST_FASTCALL AB_ShowEditor(int* sendChannel, int* receiveChannel, const char* name,
                                                   void(AUXBUS_TEST_FASTCALL* callback)(void*), void* context);
#endif
