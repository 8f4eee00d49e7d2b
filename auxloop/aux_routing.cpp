#include "auxloop/aux_routing.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "auxloop/message_box.h"

namespace sondrel {

// The library takes the channel numbers by int pointer, and the saved record
// is read and written straight from them.
static_assert(std::is_same_v<std::int32_t, int>);
// The record holds the raw bytes of each channel, so on a big-endian machine songs would not carry
// over.
static_assert(std::endian::native == std::endian::little);

const char* const kAuxEndpointNames[4] = {"Sondrel Aux in L", "Sondrel Aux in R", "Sondrel Aux out L",
                                          "Sondrel Aux out R"};

namespace {

constexpr char kNoAuxBusCaption[] = "zk Sondrel";
constexpr char kNoAuxBusText[] = "The aux bus is not installed (" SONDREL_AUX_BUS_FILE
                                 " was not found).\n"
                                 "\n"
                                 "Aux channels cannot be chosen, so zk Sondrel runs as a plain delay. "
                                 "Channels saved in the song are kept and saved again unchanged.";

bool IsReturn(std::int32_t endpoint) { return endpoint == AuxInL || endpoint == AuxInR; }

// The cast turns negative numbers into large ones, -1 into 4294967295, so one comparison rejects
// both ends of the range.
bool IsEndpoint(std::int32_t endpoint) { return static_cast<std::uint32_t>(endpoint) < kAuxEndpointCount; }

}  // namespace

void AuxRouting::Construct() {
  for (std::int32_t k = 0; k < kAuxEndpointCount; ++k) {
    auxChannel[k] = kAuxNoChannel;
    auxContext[k] = {this, k};
    std::fill_n(auxBuffer[k], kAuxBufferFrames, 0.0f);
  }
  probe = LatencyProbe{};
  discardReturns = 0;
  silentReturnFrames = kAuxBufferFrames;
}

void AuxRouting::RunChannelEditor(std::int32_t endpoint) {
  if (!IsEndpoint(endpoint)) return;
  const AuxBus* bus = BindAuxBus();
  if (bus == nullptr) {
    ShowMessageBox(kNoAuxBusText, kNoAuxBusCaption);
    return;
  }
  // The library writes the choice straight into this field, so UpdateLoopState below already sees
  // the new channel.
  int* channel = &auxChannel[endpoint];
  // The library registers the endpoint itself under these arguments.
  bus->showEditor(IsReturn(endpoint) ? nullptr : channel, IsReturn(endpoint) ? channel : nullptr,
                  kAuxEndpointNames[endpoint], &OnAuxChannelLost, &auxContext[endpoint]);
  UpdateLoopState();
}

void AuxRouting::ChannelLost(std::int32_t endpoint) {
  if (IsEndpoint(endpoint)) auxChannel[endpoint] = kAuxNoChannel;
  UpdateLoopState();
}

void AuxRouting::UpdateLoopState() {
  // Both ends must be on the same side: channels {5, -1, -1, 7} join in L with out R, which closes
  // neither side.
  const bool left = auxChannel[AuxInL] != kAuxNoChannel && auxChannel[AuxOutL] != kAuxNoChannel;
  const bool right = auxChannel[AuxInR] != kAuxNoChannel && auxChannel[AuxOutR] != kAuxNoChannel;
  // Without the library the channels lead nowhere and the loop stays open.
  probe.loopActive = (left || right) && BindAuxBus() != nullptr;
  // Start counts from 0 again, so a change on one side also discards a finished measurement of the
  // other.
  if (probe.loopActive) {
    probe.Start();
  } else {
    probe.Stop();
  }
}

namespace {

// frames samples of silence; a short block's without a call.
void Silence(float* samples, std::int32_t frames) {
  if (frames > 8) {
    std::fill_n(samples, frames, 0.0f);
    return;
  }
  for (std::int32_t i = 0; i < frames; ++i) {
    samples[i] = 0.0f;
    asm("" ::: "memory");  // stores, not a call to memset
  }
}

}  // namespace

void AuxRouting::SilentReturns(std::int32_t frames) {
  Silence(auxBuffer[AuxInL], frames);
  Silence(auxBuffer[AuxInR], frames);
  silentReturnFrames = frames;
}

void AuxRouting::ReceiveFromBus(std::int32_t frames) {
  silentReturnFrames = 0;
  const AuxBus* bus = BindAuxBus();
  for (std::int32_t k = AuxInL; k <= AuxInR; ++k) {
    if (bus != nullptr && auxChannel[k] != kAuxNoChannel) {
      bus->receive(auxChannel[k], auxBuffer[k], frames);
    } else {
      Silence(auxBuffer[k], frames);
    }
  }
  if (discardReturns != 0) {
    discardReturns = 0;
    Silence(auxBuffer[AuxInL], frames);
    Silence(auxBuffer[AuxInR], frames);
  }
}

void AuxRouting::DiscardReturnsInFlight() {
  std::fill_n(auxBuffer[AuxInL], kAuxBufferFrames, 0.0f);
  std::fill_n(auxBuffer[AuxInR], kAuxBufferFrames, 0.0f);
  silentReturnFrames = kAuxBufferFrames;
  discardReturns = 1;
}

void AuxRouting::SendToBus(std::int32_t frames) {
  for (const std::int32_t k : {AuxOutL, AuxOutR}) {
    const AuxBus* bus = auxChannel[k] != kAuxNoChannel ? BindAuxBus() : nullptr;
    if (bus != nullptr) bus->send(auxChannel[k], auxBuffer[k], frames);
  }
}

void AuxRouting::DisconnectAux() {
  // Unbound, the library has never been told of these contexts.
  const AuxBus* bus = BoundAuxBus();
  if (bus == nullptr) return;
  for (AuxContext& context : auxContext) bus->disconnect(&context);
}

void AuxRouting::LoadChannels(ReadBytesFn read, void* reader) {
  for (std::int32_t& channel : auxChannel) channel = kAuxNoChannel;
  if (read != nullptr && reader != nullptr) {
    std::uint8_t version = 0;  // a reader that delivers nothing leaves no version
    read(reader, &version, 1);
    if (version == kAuxStateVersion) {
      for (std::int32_t& channel : auxChannel) read(reader, &channel, 4);
      // A record of four empty channels does not load the library.
      const bool any = std::any_of(auxChannel, auxChannel + kAuxEndpointCount,
                                   [](std::int32_t channel) { return channel != kAuxNoChannel; });
      const AuxBus* bus = any ? BindAuxBus() : nullptr;
      for (std::int32_t k = 0; bus != nullptr && k < kAuxEndpointCount; ++k) {
        if (auxChannel[k] == kAuxNoChannel) continue;
        const auto connect = IsReturn(k) ? bus->connectOutput : bus->connectInput;
        connect(auxChannel[k], kAuxEndpointNames[k], &OnAuxChannelLost, &auxContext[k]);
      }
    }
  }
  // Run once after the loop, so the probe starts with all four channels in place.
  UpdateLoopState();
}

// Channel 5 on the first endpoint alone is saved as 01, 05 00 00 00, then twelve FF bytes.
void AuxRouting::SaveChannels(WriteBytesFn write, void* writer) const {
  write(writer, &kAuxStateVersion, 1);
  for (const std::int32_t& channel : auxChannel) write(writer, &channel, 4);
}

void SONDREL_FASTCALL OnAuxChannelLost(void* context) {
  const AuxContext* endpoint = static_cast<const AuxContext*>(context);
  endpoint->owner->ChannelLost(endpoint->endpoint);
}

}  // namespace sondrel
