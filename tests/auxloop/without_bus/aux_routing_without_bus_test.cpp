// The aux endpoints in a program that cannot find the aux-bus library: the
// machine is a plain delay, makes no call and keeps the saved channels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "auxloop/aux_routing.h"

namespace sondrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// in L on 3, in R on 4, out L on 5, out R on 6: both sides closed
const Bytes kFourChannels = {0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                             0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};

// An in-memory stream behind the load and save callbacks, which receive it as the untyped self
// pointer. Reads advance position; writes append to the end and leave position alone.
struct Record {
  Bytes bytes;
  std::size_t position = 0;

  static void Read(void* self, void* destination, std::int32_t count) {
    Record& r = *static_cast<Record*>(self);
    // A read past the end is cut to the bytes left, and the rest of the destination keeps its old
    // contents. With nothing left, memcpy is skipped, since an empty vector may hand out a null
    // pointer.
    const std::size_t n = std::min<std::size_t>(count, r.bytes.size() - r.position);
    if (n > 0) std::memcpy(destination, r.bytes.data() + r.position, n);
    r.position += n;
  }
  static void Write(void* self, const void* source, std::int32_t count) {
    Record& r = *static_cast<Record*>(self);
    const auto* p = static_cast<const std::uint8_t*>(source);
    r.bytes.insert(r.bytes.end(), p, p + count);
  }
};

// Construct runs before the object is handed out, so the tests start from a constructed routing.
std::unique_ptr<AuxRouting> NewRouting() {
  auto routing = std::make_unique<AuxRouting>();
  routing->Construct();
  return routing;
}

std::unique_ptr<AuxRouting> Loaded(const Bytes& bytes) {
  auto r = NewRouting();
  Record record{bytes};
  r->LoadChannels(&Record::Read, &record);
  return r;
}

// The order is that of the saved bytes: in left, in right, out left, out right.
std::vector<std::int32_t> Channels(const AuxRouting& r) { return {r.auxChannel, r.auxChannel + 4}; }

void ExpectOpenLoop(const AuxRouting& r) {
  EXPECT_FALSE(r.probe.loopActive);
  EXPECT_FALSE(r.probe.measuring);
  EXPECT_EQ(r.probe.latency, 1);
}

TEST(AuxRoutingWithoutBus, TheLibraryIsNotFound) {
  EXPECT_EQ(BindAuxBus(), nullptr) << SONDREL_AUX_BUS_FILE " must not be reachable from this program";
  EXPECT_EQ(BoundAuxBus(), nullptr);
}

TEST(AuxRoutingWithoutBus, SavedChannelsAreKeptAndSavedUnchanged) {
  // The four bytes 0xFF read as the 32-bit value -1, which marks a side without a channel. Both
  // right channels are unset here, so the round trip covers unset entries as well.
  const Bytes leftOnly = {0x01, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                          0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const Bytes& bytes : {kFourChannels, leftOnly}) {
    auto r = Loaded(bytes);
    ExpectOpenLoop(*r);
    Record saved;
    r->SaveChannels(&Record::Write, &saved);
    EXPECT_EQ(saved.bytes, bytes);
  }
}

TEST(AuxRoutingWithoutBus, TheLoopStaysOpen) {
  auto r = Loaded(kFourChannels);
  r->UpdateLoopState();
  ExpectOpenLoop(*r);
  // Losing a channel clears that entry alone to -1; the other three keep their numbers although no
  // bus is there.
  r->ChannelLost(AuxOutL);
  EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{3, 4, -1, 6}));
  ExpectOpenLoop(*r);
}

TEST(AuxRoutingWithoutBus, BlocksReceiveSilenceAndSendNothing) {
  auto r = Loaded(kFourChannels);
  // The value 9 marks samples nobody wrote. Afterwards only the first 100 samples of the two
  // receive buffers may be zero; their tails and both send buffers must still hold 9.
  for (auto& buffer : r->auxBuffer) std::fill_n(buffer, kAuxBufferFrames, 9.0f);
  r->ReceiveReturns(100);
  r->TransmitSends(100);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < kAuxBufferFrames; ++i) {
      ASSERT_EQ(r->auxBuffer[k][i], k < 2 && i < 100 ? 0.0f : 9.0f) << "buffer " << k << " sample " << i;
    }
  }
  // Disconnecting must not clear the channel numbers, or a later save would lose them.
  r->DisconnectAux();
  EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{3, 4, 5, 6}));
}

// A Windows build shows a real, modal box; natively this program offers no
// message box, so the notice goes to stderr as "caption: text".
#if !defined(_WIN32)
TEST(AuxRoutingWithoutBus, ChannelCommandsSayTheBusIsNotInstalled) {
  for (std::int32_t k = 0; k < 4; ++k) {
    auto r = Loaded(kFourChannels);
    // The capture is opened and closed within one pass, so the notice of each of the four commands
    // is checked by itself.
    testing::internal::CaptureStderr();
    r->RunChannelEditor(k);
    const std::string shown = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(shown.rfind("zk Sondrel: ", 0), 0u) << shown;
    EXPECT_NE(shown.find("not installed"), std::string::npos) << shown;
    EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{3, 4, 5, 6}));
    ExpectOpenLoop(*r);
  }
}
#endif

}  // namespace
}  // namespace sondrel
