// The aux endpoints against the stand-in bus: loop rule, editors, loss,
// block exchange, disconnection and the saved channel record.
#include "auxloop/aux_routing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "auxbus/auxbus_test_api.h"

namespace sondrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The two ends of the channel range serve as ordinary channel numbers, since -1 alone stands for
// no channel, and as endpoint indices far outside 0 to 3.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The saved record is 17 bytes: a version byte of 1, then four 32-bit channels, low byte first, in
// the order in L, in R, out L, out R. The value -1 appears as four 0xFF bytes.
const Bytes kNoChannels = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// in L on channel 3, out L on channel 5
const Bytes kLeftLoop = {0x01, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                         0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

// A routing as creation leaves it, with the stand-in bus emptied.
std::unique_ptr<AuxRouting> NewRouting() {
  AuxBusTest_Reset();
  // The routing lives on the heap so that its address stays put when the pointer is returned: its
  // contexts hold the address of their owner, and the bus is handed the addresses of the contexts.
  auto routing = std::make_unique<AuxRouting>();
  routing->Construct();
  return routing;
}

// Writes the channels directly, without telling the bus and without running the loop rule. A test
// that needs the probe to match calls UpdateLoopState afterwards; one that needs registrations on
// the bus goes through LoadChannels or the editor.
void SetChannels(AuxRouting& r, std::int32_t inL, std::int32_t inR, std::int32_t outL, std::int32_t outR) {
  r.auxChannel[AuxInL] = inL;
  r.auxChannel[AuxInR] = inR;
  r.auxChannel[AuxOutL] = outL;
  r.auxChannel[AuxOutR] = outR;
}

// The copy is in endpoint order, so one comparison covers all four channels and a failure prints
// them together.
std::vector<std::int32_t> Channels(const AuxRouting& r) { return {r.auxChannel, r.auxChannel + 4}; }

// The log entries are copied, but the sample, channel and context pointers in them still refer to
// the routing's own memory, so they are compared by address while the routing is alive.
std::vector<AuxBusCall> Calls() {
  std::vector<AuxBusCall> calls;
  for (int i = 0; i < AuxBusTest_CallCount(); ++i) calls.push_back(*AuxBusTest_Call(i));
  return calls;
}

// The log keeps callbacks as untyped pointers, so the expected one is cast to the same form for
// comparison.
void* LostCallback() { return reinterpret_cast<void*>(&OnAuxChannelLost); }

// Lets a measurement run for some frames with silent returns.
void ProbeSilence(AuxRouting& r, int frames) {
  // What the probe sends is thrown away and never comes back, so the measurement stays open and
  // its latency grows by one a frame: 100 frames after a start from 0 it reads 100. Tests use this
  // to give the probe a value that differs from both 0 and 1.
  float sendL = 0.0f, sendR = 0.0f;
  for (int i = 0; i < frames; ++i) r.probe.ProbeFrame(0.0f, 0.0f, &sendL, &sendR);
}

// One work block in the order the block processing keeps: returns in, each
// frame's sends written (silence here) and probed, sends out.
void RunBlock(AuxRouting& r, int frames) {
  // Receiving comes before sending, so a block hears what the previous block sent. This order is
  // what makes a loop through the bus exactly one block long.
  r.ReceiveReturns(frames);
  for (int i = 0; i < frames; ++i) {
    // The sends are cleared before the probe is given their addresses, so nothing from the
    // previous block goes out a second time.
    r.auxBuffer[AuxOutL][i] = 0.0f;
    r.auxBuffer[AuxOutR][i] = 0.0f;
    r.probe.ProbeFrame(r.auxBuffer[AuxInL][i], r.auxBuffer[AuxInR][i], &r.auxBuffer[AuxOutL][i],
                       &r.auxBuffer[AuxOutR][i]);
  }
  r.TransmitSends(frames);
}

// The host's state reader and writer: bytes move in the sizes asked for, a
// short record delivers what it has.
struct Record {
  Bytes bytes;
  // The next byte to be read. Writing appends to the end and leaves this where it is.
  std::size_t position = 0;
  // The sizes asked for, in order, by reads and writes alike. A read that delivers less still
  // notes the full size, so a test can tell what was requested from a short record.
  std::vector<std::int32_t> counts = {};

  // A static function with an untyped first argument fits the plain function pointer that
  // LoadChannels takes; self is the address of the Record passed along with it.
  static void Read(void* self, void* destination, std::int32_t count) {
    Record& r = *static_cast<Record*>(self);
    r.counts.push_back(count);
    // A record of 5 bytes asked for 1, 4, 4, 4 and 4 delivers 1, 4, 0, 0 and 0.
    const std::size_t n = std::min<std::size_t>(count, r.bytes.size() - r.position);
    // When nothing is left the destination is not touched, so the caller's own starting value
    // survives. The short-record test depends on this.
    if (n > 0) std::memcpy(destination, r.bytes.data() + r.position, n);
    r.position += n;
  }
  static void Write(void* self, const void* source, std::int32_t count) {
    Record& r = *static_cast<Record*>(self);
    r.counts.push_back(count);
    const auto* p = static_cast<const std::uint8_t*>(source);
    r.bytes.insert(r.bytes.end(), p, p + count);
  }
};

// Besides returning the bytes, this checks on each use that the record is written as one single
// byte and four 4-byte values.
Bytes Save(const AuxRouting& r) {
  Record record;
  r.SaveChannels(&Record::Write, &record);
  // A fatal assertion cannot be used in a function that returns a value, so a mismatch is noted
  // and the bytes are returned anyway.
  EXPECT_EQ(record.counts, (std::vector<std::int32_t>{1, 4, 4, 4, 4}));
  return record.bytes;
}

TEST(AuxRouting, ConstructLeavesNoChannelsSilentBuffersAndAnOpenLoop) {
  // The memory is filled with a non-zero pattern before the object is placed in it, so a field
  // that creation leaves unset would show up instead of happening to be zero. The alignment is
  // needed because a plain byte array promises none.
  alignas(AuxRouting) unsigned char memory[sizeof(AuxRouting)];
  std::memset(memory, 0xA5, sizeof memory);
  AuxRouting* r = new (memory) AuxRouting;
  r->Construct();
  EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{-1, -1, -1, -1}));
  for (std::int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r->auxContext[k].owner, r);
    EXPECT_EQ(r->auxContext[k].endpoint, k);
    // The fatal form stops at the first wrong sample instead of reporting a whole buffer of them.
    for (int i = 0; i < kAuxBufferFrames; ++i) ASSERT_EQ(r->auxBuffer[k][i], 0.0f) << k << " " << i;
  }
  EXPECT_EQ(r->probe.latency, 1);
  EXPECT_FALSE(r->probe.measuring);
  EXPECT_FALSE(r->probe.loopActive);
  // An object placed in existing memory is not destroyed by itself, so its destructor is called by
  // hand.
  r->~AuxRouting();
}

// Every combination of assigned endpoints; the channel numbers are unusual
// on purpose, since only -1 means none.
TEST(AuxRouting, LoopClosesWhenOneSideHasReturnAndSend) {
  // One number for each endpoint, by index. A rule that took zero or any negative number for none
  // would fail here.
  const std::int32_t numbers[4] = {0, -2, kMin, kMax};
  for (int mask = 0; mask < 16; ++mask) {
    auto r = NewRouting();
    // Bit k of the mask assigns endpoint k. Mask 5 gives in L and out L, which closes the left
    // side; mask 9 gives in L and out R, which closes neither, as a return and a send on different
    // sides do not make a loop.
    for (int k = 0; k < 4; ++k) r->auxChannel[k] = (mask >> k & 1) != 0 ? numbers[k] : -1;
    const bool left = (mask & (1 << AuxInL)) != 0 && (mask & (1 << AuxOutL)) != 0;
    const bool right = (mask & (1 << AuxInR)) != 0 && (mask & (1 << AuxOutR)) != 0;
    r->UpdateLoopState();
    EXPECT_EQ(bool(r->probe.loopActive), left || right) << "endpoints " << mask;
    EXPECT_EQ(bool(r->probe.measuring), left || right) << "endpoints " << mask;
    EXPECT_EQ(r->probe.latency, left || right ? 0 : 1) << "endpoints " << mask;
    EXPECT_EQ(AuxBusTest_CallCount(), 0) << "the rule calls nothing in the library";
  }
}

// From each state of the probe, a closed loop starts from 0 and an open one
// settles at latency 1.
TEST(AuxRouting, UpdateLoopStateRestartsOrStopsFromAnyProbeState) {
  struct State {
    const char* name;
    std::int32_t latency;
    std::uint8_t measuring;
  };
  // Open, still counting, finished, and finished with a negative latency: the rule must give the
  // same result from each of them.
  const State states[] = {{"no loop", 1, 0}, {"measuring", 700, 1}, {"measured", 256, 0}, {"negative", -40, 0}};
  for (const State& s : states) {
    for (const bool closed : {true, false}) {
      auto r = NewRouting();
      // The closed case uses channels 1 and 2. The rule asks whether both ends of a side are
      // assigned, not whether their numbers agree.
      SetChannels(*r, closed ? 1 : -1, -1, 2, -1);
      r->probe.latency = s.latency;
      r->probe.measuring = s.measuring;
      // The flag starts as the opposite of what is expected, so a rule that left it alone would
      // fail.
      r->probe.loopActive = !closed;
      r->UpdateLoopState();
      EXPECT_EQ(bool(r->probe.loopActive), closed) << s.name;
      EXPECT_EQ(bool(r->probe.measuring), closed) << s.name;
      EXPECT_EQ(r->probe.latency, closed ? 0 : 1) << s.name;
    }
  }
}

// A return's channel goes through the second pointer, a send's through the
// first; name, callback and context are the endpoint's, and no connect
// call follows.
TEST(AuxRouting, EditorHandsTheEndpointsChannelAndIdentity) {
  const char* names[4] = {"Sondrel Aux in L", "Sondrel Aux in R", "Sondrel Aux out L", "Sondrel Aux out R"};
  for (std::int32_t k = 0; k < 4; ++k) {
    auto r = NewRouting();
    SetChannels(*r, 10, 11, 12, 13);
    // The choices 20 to 23 differ from the starting channels 10 to 13, so a choice written to the
    // wrong endpoint would be visible.
    AuxBusTest_ScriptEditorChoice(20 + k);
    r->RunChannelEditor(k);
    const std::vector<AuxBusCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u) << "endpoint " << k;
    const AuxBusCall& call = calls[0];
    const bool isReturn = k == AuxInL || k == AuxInR;
    EXPECT_EQ(call.function, AuxBusShowEditor);
    EXPECT_EQ(call.sendChannel, isReturn ? nullptr : &r->auxChannel[k]) << "endpoint " << k;
    EXPECT_EQ(call.receiveChannel, isReturn ? &r->auxChannel[k] : nullptr) << "endpoint " << k;
    EXPECT_STREQ(call.name, names[k]);
    EXPECT_STREQ(kAuxEndpointNames[k], names[k]);
    EXPECT_EQ(call.callback, LostCallback());
    EXPECT_EQ(call.context, &r->auxContext[k]);

    // The edited endpoint takes the new channel and the other three keep theirs. For endpoint 2
    // the result is 10, 11, 22, 13.
    std::vector<std::int32_t> expected = {10, 11, 12, 13};
    expected[k] = 20 + k;
    EXPECT_EQ(Channels(*r), expected) << "endpoint " << k;
    int registered = 0;
    EXPECT_TRUE(AuxBusTest_IsRegistered(&r->auxContext[k], &registered));
    EXPECT_EQ(registered, 20 + k) << "the library registers, the machine does not";
  }
}

// Closing any editor, changed or not, runs the loop rule: a loop still
// closed measures again from 0, one now open stops at latency 1.
TEST(AuxRouting, EditorRunsTheLoopRuleChangedOrNot) {
  struct Case {
    std::int32_t endpoint;
    std::int32_t choice;  // -2: the user changes nothing
    bool closedAfter;
  };
  // The left side starts closed and the right side empty. Another channel for in L keeps the loop
  // closed, taking away in L or out L opens it, and giving in R a channel changes nothing about
  // the closed left side.
  const Case cases[] = {{AuxInL, -2, true}, {AuxInR, -2, true},  {AuxOutL, -2, true},  {AuxOutR, -2, true},
                        {AuxInL, 7, true},  {AuxInL, -1, false}, {AuxOutL, -1, false}, {AuxInR, 8, true}};
  for (const Case& c : cases) {
    auto r = NewRouting();
    SetChannels(*r, 1, -1, 2, -1);
    r->UpdateLoopState();
    // The latency is brought to 100 so that either outcome, 0 or 1, proves that the rule has run
    // after the editor closed.
    ProbeSilence(*r, 100);
    ASSERT_EQ(r->probe.latency, 100);
    if (c.choice != -2) AuxBusTest_ScriptEditorChoice(c.choice);
    r->RunChannelEditor(c.endpoint);
    EXPECT_EQ(bool(r->probe.loopActive), c.closedAfter) << c.endpoint << " " << c.choice;
    EXPECT_EQ(bool(r->probe.measuring), c.closedAfter) << c.endpoint << " " << c.choice;
    EXPECT_EQ(r->probe.latency, c.closedAfter ? 0 : 1) << c.endpoint << " " << c.choice;
    // Choosing no channel also ends the endpoint's registration, so the bus has nobody left to
    // call back for it.
    if (c.choice == -1) {
      EXPECT_FALSE(AuxBusTest_IsRegistered(&r->auxContext[c.endpoint], nullptr));
    }
  }
}

TEST(AuxRouting, EditorOutsideTheEndpointsDoesNothing) {
  // The first index past the last endpoint, the next one, the one before the first, and the lowest
  // possible value.
  for (const std::int32_t index : {4, 5, -1, kMin}) {
    auto r = NewRouting();
    SetChannels(*r, 1, -1, 2, -1);
    r->UpdateLoopState();
    ProbeSilence(*r, 10);
    // Unlike a valid index, such an index must not even run the loop rule: the latency stays at
    // 10, where a rerun would set it to 0.
    r->RunChannelEditor(index);
    EXPECT_EQ(AuxBusTest_CallCount(), 0) << index;
    EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{1, -1, 2, -1})) << index;
    EXPECT_EQ(r->probe.latency, 10) << "measurement untouched, " << index;
  }
}

// The library's callback, as the stand-in makes it when a channel goes away.
TEST(AuxRouting, LostChannelThroughTheBusOpensItsSide) {
  auto r = NewRouting();
  Record record{{0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}};
  // The channels are loaded, not set directly, because loading connects them. Without
  // registrations the dropped channels below would call nobody back.
  r->LoadChannels(&Record::Read, &record);
  ASSERT_EQ(Channels(*r), (std::vector<std::int32_t>{1, 2, 3, 4}));
  ProbeSilence(*r, 50);

  // The bus looks up who is registered on channel 3, finds the context of out L and calls back
  // with it. From the context the callback reaches the routing and the endpoint, which becomes -1
  // before the loop rule runs.
  AuxBusTest_DropChannel(3);  // out L
  EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{1, 2, -1, 4}));
  EXPECT_TRUE(r->probe.loopActive) << "the right side still closes it";
  EXPECT_TRUE(r->probe.measuring);
  EXPECT_EQ(r->probe.latency, 0) << "a new measurement";

  // Dropping in R now breaks the right side too, and in L with out R is no loop. The frames move
  // the restarted measurement away from 0 first.
  ProbeSilence(*r, 50);
  AuxBusTest_DropChannel(2);  // in R
  EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{1, -1, -1, 4}));
  EXPECT_FALSE(r->probe.loopActive);
  EXPECT_FALSE(r->probe.measuring);
  EXPECT_EQ(r->probe.latency, 1);
}

TEST(AuxRouting, LostIndexOutsideTheEndpointsOnlyRerunsTheRule) {
  for (const std::int32_t index : {4, -1, kMin, kMax}) {
    auto r = NewRouting();
    SetChannels(*r, 1, 2, 3, 4);
    r->UpdateLoopState();
    ProbeSilence(*r, 30);
    // No channel is cleared, yet the rule runs: the latency goes from 30 back to 0. This differs
    // from the editor, which ignores such an index altogether.
    r->ChannelLost(index);
    EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{1, 2, 3, 4})) << index;
    EXPECT_TRUE(r->probe.measuring) << index;
    EXPECT_EQ(r->probe.latency, 0) << "restarted, " << index;
  }
}

// The returns hold what the bus last brought until a block without channels
// silences them; blocks after that find them silent already.
TEST(AuxRouting, ReceiveWithoutChannelsZeroFillsExactlyTheBlock) {
  for (const int frames : {0, 1, 100, 255, 256}) {
    auto r = NewRouting();
    r->ReceiveReturns(kAuxBufferFrames);
    SetChannels(*r, 5, 6, 5, 6);
    for (auto& buffer : r->auxBuffer) std::fill_n(buffer, kAuxBufferFrames, 9.0f);
    r->TransmitSends(kAuxBufferFrames);
    r->ReceiveReturns(kAuxBufferFrames);
    SetChannels(*r, -1, -1, -1, -1);
    const int calls = AuxBusTest_CallCount();
    for (int block = 0; block < 2; ++block) {
      r->ReceiveReturns(frames);
      for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < kAuxBufferFrames; ++i) {
          const float expected = k < 2 && i < frames ? 0.0f : 9.0f;
          ASSERT_EQ(r->auxBuffer[k][i], expected) << "buffer " << k << " sample " << i << ", block " << frames;
        }
      }
    }
    EXPECT_EQ(AuxBusTest_CallCount(), calls);
  }
}

// Each endpoint with a channel makes one call with its own buffer, returns
// before the block and sends after it, left before right; the others stay
// silent or send nothing. The second row is a loop that does not close:
// the right send goes out and the left return comes in, unused.
TEST(AuxRouting, BlockExchangeCallsOnlyForEndpointsWithChannels) {
  struct Case {
    std::int32_t channels[4];
    bool loopActive;
  };
  const Case cases[] = {{{-1, -1, -1, -1}, false}, {{6, -1, -1, 7}, false}, {{6, -1, 8, -1}, true},
                        {{-1, 6, -1, 7}, true},    {{6, 9, 8, 7}, true},    {{-1, -1, 8, 7}, false}};
  for (const Case& c : cases) {
    auto r = NewRouting();
    SetChannels(*r, c.channels[0], c.channels[1], c.channels[2], c.channels[3]);
    r->UpdateLoopState();
    EXPECT_EQ(bool(r->probe.loopActive), c.loopActive);
    r->ReceiveReturns(64);
    r->TransmitSends(64);
    // The expected log is built in endpoint order, which is also the order of the calls: the
    // returns 0 and 1 are received first, then the sends 2 and 3. For channels 6, -1, 8, -1 that
    // is a receive on 6 followed by a send on 8.
    std::vector<AuxBusCall> expected;
    for (const std::int32_t k : {AuxInL, AuxInR, AuxOutL, AuxOutR}) {
      if (c.channels[k] == -1) continue;
      AuxBusCall call = {};
      call.function = k < 2 ? AuxBusReceive : AuxBusSend;
      call.channel = c.channels[k];
      call.samples = r->auxBuffer[k];
      call.frames = 64;
      expected.push_back(call);
    }
    const std::vector<AuxBusCall> calls = Calls();
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].function, expected[i].function) << "call " << i;
      EXPECT_EQ(calls[i].channel, expected[i].channel) << "call " << i;
      EXPECT_EQ(calls[i].samples, expected[i].samples) << "call " << i;
      EXPECT_EQ(calls[i].frames, 64) << "call " << i;
    }
  }
}

TEST(AuxRouting, ReturnWithAChannelReceivesWhatWasSentAndTheOtherIsSilent) {
  auto r = NewRouting();
  // Out L and in L share bus channel 5, so what is sent on the left returns on the left, while in
  // R has no channel and must be silenced by the routing itself.
  SetChannels(*r, 5, -1, 5, -1);
  for (int i = 0; i < 100; ++i) r->auxBuffer[AuxOutL][i] = float(i + 1);
  r->TransmitSends(100);
  // The mark shows that the silence in the right return is written and not just left over from
  // creation.
  std::fill_n(r->auxBuffer[AuxInR], kAuxBufferFrames, 9.0f);
  r->ReceiveReturns(100);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(r->auxBuffer[AuxInL][i], float(i + 1)) << i;
    ASSERT_EQ(r->auxBuffer[AuxInR][i], 0.0f) << i;
  }
}

// After a silence reset the block in flight was sent before it: it is taken
// from the bus as usual but heard as silence, once.
TEST(AuxRouting, ReturnsInFlightAtASilenceResetAreHeardAsSilenceOnce) {
  auto r = NewRouting();
  SetChannels(*r, 5, -1, 5, -1);
  // NaN compares unequal to zero, and NaN times 0 is still NaN, so muting the block with a factor
  // would not pass; the samples have to be replaced.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::fill_n(r->auxBuffer[AuxOutL], kAuxBufferFrames, nan);
  r->TransmitSends(64);
  r->ReceiveReturns(64);
  r->DiscardReturnsInFlight();
  for (int i = 0; i < kAuxBufferFrames; ++i) ASSERT_EQ(r->auxBuffer[AuxInL][i], 0.0f) << "cleared at once, " << i;
  r->TransmitSends(64);
  // The count is taken just before the receive, so the check below sees that this block makes
  // exactly one call. Skipping the call would leave the block on the bus unread.
  const int receives = AuxBusTest_CallCount();
  r->ReceiveReturns(64);
  ASSERT_EQ(AuxBusTest_CallCount(), receives + 1) << "the bus is still asked";
  for (int i = 0; i < 64; ++i) ASSERT_EQ(r->auxBuffer[AuxInL][i], 0.0f) << i;
  // A rising ramp replaces the NaN block, and its last sample, 63, shows that the whole block came
  // through and that the silence lasted for one block.
  for (int i = 0; i < 64; ++i) r->auxBuffer[AuxOutL][i] = float(i);
  r->TransmitSends(64);
  r->ReceiveReturns(64);
  EXPECT_EQ(r->auxBuffer[AuxInL][63], 63.0f) << "the next block is heard again";
}

// A send fed back into a return through one bus channel comes back one block
// later, so the measured latency is the block length.
TEST(AuxRouting, LoopThroughTheBusMeasuresTheBlockLength) {
  struct Case {
    std::int32_t channels[4];
    int frames;
  };
  // Left, right and both sides are looped, with block lengths that include 1 and the odd 37, so
  // the result cannot depend on the size being a power of two.
  const Case cases[] = {
      {{1, -1, 1, -1}, 256}, {{1, -1, 1, -1}, 100}, {{-1, 2, -1, 2}, 64}, {{1, 2, 1, 2}, 1}, {{1, 2, 1, 2}, 37}};
  for (const Case& c : cases) {
    auto r = NewRouting();
    SetChannels(*r, c.channels[0], c.channels[1], c.channels[2], c.channels[3]);
    r->UpdateLoopState();
    // For blocks of one frame the measured latency equals the 1 of an open loop, so this check is
    // needed to show that a measurement was really under way.
    ASSERT_TRUE(r->probe.measuring);
    int frames = 0;
    // The frame limit ends the loop if the measurement never finishes; the check after it then
    // fails instead of the test hanging.
    while (r->probe.measuring && frames < 8192) {
      RunBlock(*r, c.frames);
      frames += c.frames;
    }
    EXPECT_FALSE(r->probe.measuring) << "block " << c.frames;
    EXPECT_EQ(r->probe.latency, c.frames) << "block " << c.frames;
  }
}

TEST(AuxRouting, DisconnectReleasesEveryContextInOrder) {
  for (const bool withChannels : {false, true}) {
    auto r = NewRouting();
    if (withChannels) {
      Record record{{0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}};
      r->LoadChannels(&Record::Read, &record);
    }
    // Loading four channels has already logged four connects, so the disconnects start at entry 4
    // in that case and at entry 0 in the other. They are expected even for endpoints that have no
    // channel.
    const int before = AuxBusTest_CallCount();
    r->DisconnectAux();
    const std::vector<AuxBusCall> calls = Calls();
    ASSERT_EQ(calls.size(), std::size_t(before + 4));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(calls[before + k].function, AuxBusDisconnect);
      EXPECT_EQ(calls[before + k].context, &r->auxContext[k]) << k;
      EXPECT_FALSE(AuxBusTest_IsRegistered(&r->auxContext[k], nullptr)) << k;
    }
    // With the contexts released, a drop finds no one to call. The routing keeps its channel
    // numbers, which shows that disconnecting does not clear them.
    for (const int channel : {1, 2, 3, 4}) AuxBusTest_DropChannel(channel);
    EXPECT_EQ(Channels(*r),
              withChannels ? (std::vector<std::int32_t>{1, 2, 3, 4}) : (std::vector<std::int32_t>{-1, -1, -1, -1}))
        << "no callback after disconnection";
  }
}

TEST(AuxRouting, SavesVersionAndFourChannels) {
  auto r = NewRouting();
  EXPECT_EQ(Save(*r), kNoChannels);
  SetChannels(*r, 3, -1, 5, -1);
  EXPECT_EQ(Save(*r), kLeftLoop);
  // The low byte comes first: the lowest value ends in 0x80, -2 starts with 0xFE, and 0x01020304
  // is stored as 04 03 02 01. Zero and -2 are saved like any other channel.
  SetChannels(*r, kMin, 0, -2, 0x01020304);
  EXPECT_EQ(Save(*r), (Bytes{0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03,
                             0x02, 0x01}));
}

// Restoring tells the library of each channel in endpoint order, returns by
// ConnectOutput and sends by ConnectInput, then runs the loop rule.
TEST(AuxRouting, LoadConnectsEachChannelThenRunsTheRule) {
  struct Case {
    Bytes bytes;
    std::vector<std::int32_t> channels;
    bool loopActive;
  };
  // In the third row each number other than -1 counts as a channel, so both sides close. In the
  // last row in R and out L share channel 4 but lie on different sides, so the loop stays open.
  const Case cases[] = {
      {kLeftLoop, {3, -1, 5, -1}, true},
      {kNoChannels, {-1, -1, -1, -1}, false},
      {{0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}, {-2, 0, kMin, kMax}, true},
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {-1, 4, 4, -1}, false},
  };
  for (const Case& c : cases) {
    auto r = NewRouting();
    // The old channels appear in no record, so one that survived the load would be noticed.
    SetChannels(*r, 40, 41, 42, 43);
    Record record{c.bytes};
    r->LoadChannels(&Record::Read, &record);
    EXPECT_EQ(record.counts, (std::vector<std::int32_t>{1, 4, 4, 4, 4}));
    EXPECT_EQ(Channels(*r), c.channels);
    const std::vector<AuxBusCall> calls = Calls();
    // Counts the connects matched so far. An endpoint without a channel makes no call, so the
    // place in the log runs behind the endpoint number.
    std::size_t n = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      if (c.channels[k] == -1) continue;
      ASSERT_LT(n, calls.size());
      const AuxBusCall& call = calls[n++];
      EXPECT_EQ(call.function, k < 2 ? AuxBusConnectOutput : AuxBusConnectInput) << "endpoint " << k;
      EXPECT_EQ(call.channel, c.channels[k]);
      EXPECT_STREQ(call.name, kAuxEndpointNames[k]);
      EXPECT_EQ(call.callback, LostCallback());
      EXPECT_EQ(call.context, &r->auxContext[k]);
    }
    // Nothing may follow the expected connects, neither a disconnect nor a second connect.
    EXPECT_EQ(n, calls.size());
    EXPECT_EQ(bool(r->probe.loopActive), c.loopActive);
    EXPECT_EQ(bool(r->probe.measuring), c.loopActive);
    EXPECT_EQ(r->probe.latency, c.loopActive ? 0 : 1);
  }
}

TEST(AuxRouting, LoadOfAnotherVersionReadsOneByteAndLeavesNoChannel) {
  for (const std::uint8_t version : {0, 2, 255}) {
    auto r = NewRouting();
    SetChannels(*r, 1, 2, 3, 4);
    // The loop is closed beforehand, so the checks below also show that a refused record opens it
    // again.
    r->UpdateLoopState();
    Bytes bytes = kLeftLoop;
    // The rest of the record stays valid; the version byte alone decides that the channels are not
    // read.
    bytes[0] = version;
    Record record{bytes};
    r->LoadChannels(&Record::Read, &record);
    EXPECT_EQ(record.counts, (std::vector<std::int32_t>{1})) << int(version);
    EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{-1, -1, -1, -1}));
    EXPECT_EQ(AuxBusTest_CallCount(), 0);
    EXPECT_FALSE(r->probe.loopActive);
    EXPECT_EQ(r->probe.latency, 1);
  }
}

TEST(AuxRouting, LoadWithoutReaderLeavesNoChannelAndAnOpenLoop) {
  Record unused;
  // Both the function and its argument are needed: a reader with one of them missing counts as no
  // reader, and the old channels are dropped all the same.
  const struct {
    ReadBytesFn read;
    void* reader;
  } cases[] = {{nullptr, nullptr}, {&Record::Read, nullptr}, {nullptr, &unused}};
  for (const auto& c : cases) {
    auto r = NewRouting();
    SetChannels(*r, 1, 2, 3, 4);
    r->UpdateLoopState();
    ProbeSilence(*r, 5);
    r->LoadChannels(c.read, c.reader);
    EXPECT_EQ(Channels(*r), (std::vector<std::int32_t>{-1, -1, -1, -1}));
    EXPECT_EQ(AuxBusTest_CallCount(), 0);
    EXPECT_FALSE(r->probe.loopActive);
    EXPECT_FALSE(r->probe.measuring);
    EXPECT_EQ(r->probe.latency, 1);
  }
  // The third case passes a real record without a function, and nothing may have been read from
  // it.
  EXPECT_TRUE(unused.counts.empty());
}

// A record cut short: the reads are not looked at, so what did not arrive
// stays as no channel and what did arrive is used.
TEST(AuxRouting, ShortRecordKeepsWhatTheReaderDelivered) {
  struct Case {
    std::size_t length;
    std::vector<std::int32_t> channels;
  };
  // The lengths fall on the ends of fields: nothing, the version, one channel and three channels.
  // With 5 bytes in L is 3 and the other three stay at -1.
  const Case cases[] = {{0, {-1, -1, -1, -1}}, {1, {-1, -1, -1, -1}}, {5, {3, -1, -1, -1}}, {13, {3, -1, 5, -1}}};
  for (const Case& c : cases) {
    auto r = NewRouting();
    Record record{Bytes(kLeftLoop.begin(), kLeftLoop.begin() + c.length)};
    r->LoadChannels(&Record::Read, &record);
    EXPECT_EQ(Channels(*r), c.channels) << c.length << " bytes";
    // The version byte saved is 1 even when the load got no byte at all, so it does not come from
    // the record that was read.
    EXPECT_EQ(Save(*r)[0], 0x01);
  }
}

TEST(AuxRouting, SavedChannelsComeBackUnchanged) {
  // The seed is fixed and added to failure messages, so a failing round can be repeated.
  const unsigned seed = 20240611;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int32_t> any(kMin, kMax);
  for (int round = 0; round < 50; ++round) {
    auto r = NewRouting();
    // About a third of the channels are -1, so the rounds mix assigned and empty endpoints; the
    // others come from the full 32-bit range.
    for (std::int32_t& channel : r->auxChannel) channel = random() % 3 == 0 ? -1 : any(random);
    const std::vector<std::int32_t> channels = Channels(*r);
    Record record{Save(*r)};
    // This empties the bus again, which costs the first routing nothing: its channels were set
    // directly and never connected.
    auto restored = NewRouting();
    restored->LoadChannels(&Record::Read, &record);
    EXPECT_EQ(Channels(*restored), channels);
    // Saving the restored routing must give the same bytes, which covers the record's form as well
    // as the channel values.
    EXPECT_EQ(Save(*restored), record.bytes);
  }
}

}  // namespace
}  // namespace sondrel
