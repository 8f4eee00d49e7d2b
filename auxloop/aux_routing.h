// The four aux endpoints: their channels, the loop rule, the block exchange.
#pragma once

#include <cstdint>

#include "auxloop/aux_bus.h"
#include "auxloop/latency_probe.h"

namespace sondrel {

// Endpoint order, shared by channel numbers, contexts, buffers, commands 0 to
// 3 and the saved state. A return receives from a channel, a send sends to one.
enum AuxEndpoint : std::int32_t { AuxInL = 0, AuxInR = 1, AuxOutL = 2, AuxOutR = 3 };

inline constexpr int kAuxEndpointCount = 4;
inline constexpr int kAuxBufferFrames = 256;         // the longest block the work call hands over
inline constexpr std::int32_t kAuxNoChannel = -1;    // the one channel number with a meaning of its own
inline constexpr std::uint8_t kAuxStateVersion = 1;  // first byte of the saved record

// Names given to the library, in endpoint order.
extern const char* const kAuxEndpointNames[4];

struct AuxRouting;

// What the library hands back to OnAuxChannelLost and takes in
// AB_Disconnect: its address identifies one endpoint of one machine.
struct AuxContext {
  AuxRouting* owner;
  std::int32_t endpoint;  // AuxEndpoint, 0 to 3
};

using ReadBytesFn = void (*)(void* reader, void* destination, std::int32_t count);
using WriteBytesFn = void (*)(void* writer, const void* source, std::int32_t count);

// The machine's side of the aux loop. Each endpoint has a channel number (-1
// for none; any other value goes to the library unchanged), a context and a
// buffer of one block. The loop is closed when a side has both its return
// and its send on channels (in L with out L, or in R with out R); then the
// latency probe measures it, otherwise the latency is 1. Channels change
// through the editors, the library's channel-lost callback and LoadChannels.
// Without the library the machine is a plain delay: the loop stays open,
// no call is made and the channels are kept as they came, to be saved
// again unchanged. Contexts point into the object, so it never moves.
struct AuxRouting {
  std::int32_t auxChannel[4];            // channel per endpoint, -1 = none
  AuxContext auxContext[4];              // {this, endpoint}, fixed from Construct on
  float auxBuffer[4][kAuxBufferFrames];  // returns L, R, then sends L, R; sample i of a block at i
  LatencyProbe probe;                    // the loop latency; loopActive is decided here
  std::uint8_t discardReturns;           // the returns in flight predate a silence reset
  // How many leading samples of both returns' buffers are known to be
  // silence: only the bus writes them, so a block without one needs no
  // silencing again.
  std::int32_t silentReturnFrames;

  AuxRouting() = default;
  AuxRouting(const AuxRouting&) = delete;
  AuxRouting& operator=(const AuxRouting&) = delete;

  // No channels, silent buffers, the contexts filled, the loop open.
  void Construct();

  // Command 0 to 3: the library's channel editor for that endpoint, then the
  // loop rule, changed or not. Without the library, a notice instead.
  void RunChannelEditor(std::int32_t endpoint);

  // The library took the endpoint's channel away (an index outside 0 to 3
  // changes no channel); the loop rule runs in every case.
  void ChannelLost(std::int32_t endpoint);

  // Decides loopActive and starts a new measurement when the loop is closed,
  // or stops it with latency 1 when open. Calls nothing in the library.
  void UpdateLoopState();

  // Before a block of 0 to 256 frames: each return's buffer from its channel,
  // or zeros for exactly `frames` samples when it has none.
  void ReceiveReturns(std::int32_t frames) {
    if (auxChannel[AuxInL] == kAuxNoChannel && auxChannel[AuxInR] == kAuxNoChannel && discardReturns == 0) {
      if (frames > silentReturnFrames) SilentReturns(frames);
    } else {
      ReceiveFromBus(frames);
    }
  }
  void SilentReturns(std::int32_t frames);   // neither return attached, nothing to discard
  void ReceiveFromBus(std::int32_t frames);  // a return attached, or returns to discard

  // The silence reset: what the return buffers hold, and what comes back in
  // the next block, was sent before the reset (NaN included, after a burst of
  // it). The buffers are cleared now, and the next block is received as usual
  // but heard as silence, so the cleared loop starts from nothing.
  void DiscardReturnsInFlight();

  // After the block: each send with a channel hands over its buffer.
  void TransmitSends(std::int32_t frames) {
    if (auxChannel[AuxOutL] != kAuxNoChannel || auxChannel[AuxOutR] != kAuxNoChannel) SendToBus(frames);
  }
  void SendToBus(std::int32_t frames);

  // At destruction: AB_Disconnect for contexts 0 to 3, with or without a
  // channel, so the library never calls back into freed memory.
  void DisconnectAux();

  // Initialisation from the saved record (reader may be null): no channels;
  // then version byte 1 brings four channels, each told to the library,
  // returns by AB_ConnectOutput and sends by AB_ConnectInput; then the loop
  // rule. The reads' results are not looked at.
  void LoadChannels(ReadBytesFn read, void* reader);

  // The 17-byte record: version 1, then the four channels, little-endian.
  void SaveChannels(WriteBytesFn write, void* writer) const;
};

// The library's callback: the context's owner loses the context's endpoint.
void SONDREL_FASTCALL OnAuxChannelLost(void* context);

}  // namespace sondrel
