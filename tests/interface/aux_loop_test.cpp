// The aux loop through the bus stand-in: channels from the saved state and
// the editors, the latency measured over the bus, lost channels, and two
// machines on one bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "auxbus/auxbus_test_api.h"
#include "tests/interface/sound_fixture.h"
#include "tests/support/saved_channels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sondrel_test::DelayCurveSeconds;
using sondrel_test::Impulse;
using sondrel_test::MaxMagnitude;
using sondrel_test::PeakFrame;
using sondrel_test::SavedChannels;
using sondrel_test::SettledSmoother;
using sondrel_test::Song;

class AuxLoop : public ::testing::Test {
 protected:
  void SetUp() override { AuxBusTest_Reset(); }
  void TearDown() override { AuxBusTest_Reset(); }
};

// SavedChannels takes left in, right in, left out, right out, with -1 for none. Only the two
// endpoints that have a channel reach the bus, 3 before 5, each with a context of its own.
TEST_F(AuxLoop, SavedChannelsAreConnectedInEndpointOrder) {
  const Bytes state = SavedChannels(3, -1, 5, -1);
  Song song(44100, {}, &state);
  ASSERT_EQ(AuxBusTest_CallCount(), 2);
  const AuxBusCall* first = AuxBusTest_Call(0);
  const AuxBusCall* second = AuxBusTest_Call(1);
  EXPECT_EQ(first->function, AuxBusConnectOutput);
  EXPECT_EQ(first->channel, 3);
  EXPECT_STREQ(first->name, "Sondrel Aux in L");
  EXPECT_EQ(second->function, AuxBusConnectInput);
  EXPECT_EQ(second->channel, 5);
  EXPECT_STREQ(second->name, "Sondrel Aux out L");
  EXPECT_NE(first->context, second->context);
  EXPECT_EQ(song.machine->Save(), state);
}

// Each side sends and receives on one channel, which closes the loop over the bus. After two
// silent blocks the step of 32768 fills block 2, frames 512 to 767. It returns at frame 768, and
// 768 - 512 = 256 frames is one block.
TEST_F(AuxLoop, MeasuresALatencyOfOneBlockAndSendsTheStep) {
  const Bytes state = SavedChannels(11, 12, 11, 12);
  Song song(44100, {{"Mix", 128}}, &state);
  std::vector<float> block(2 * 256, 0.0f);
  std::vector<float> sent(256);
  for (int b = 0; b < 4; ++b) {
    song.machine->Work(block.data(), 256, 3);
    AB_Receive(11, sent.data(), 256);
    const float expected = b < 2 ? 0.0f : 32768.0f;
    if (b < 3) {
      for (float s : sent) ASSERT_EQ(s, expected) << "block " << b;
    } else {
      // The step comes back at frame 768: that frame still carries it, then
      // the measurement is over and the sends carry the feedback again.
      EXPECT_EQ(sent[0], 32768.0f);
      EXPECT_NE(sent[1], 32768.0f);
    }
  }
}

// A return that is not a finite number is 0 to the measurement, as it is to
// the loop: it neither passes for the step nor ends the count. The bus hands
// the sends back one block later, with one bad sample put into the returns
// during the silence before the step, or after the step has gone out and
// before it comes back.
TEST_F(AuxLoop, NonFiniteReturnsDuringTheMeasurementAreSilence) {
  struct Case {
    float value;
    int block;  // of the returns that carry it
    int frame;
    int side;  // 0 left, 1 right
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0, 10, 0},
                        {inf, 1, 200, 1},
                        {-inf, 2, 5, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 2, 255, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " in block " + std::to_string(c.block) + ", frame " +
                 std::to_string(c.frame) + ", side " + std::to_string(c.side));
    AuxBusTest_Reset();
    // The returns on 71 and 72, the sends on 73 and 74: the test is the bus.
    const Bytes state = SavedChannels(71, 72, 73, 74);
    Song song(44100, {{"Mix", 128}}, &state);
    std::vector<float> block(2 * 256, 0.0f);
    std::vector<float> sent[2] = {std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f)};
    for (int b = 0; b < 4; ++b) {
      for (int side = 0; side < 2; ++side) {
        std::vector<float> back = sent[side];
        if (b == c.block && side == c.side) back[c.frame] = c.value;
        AB_Send(71 + side, back.data(), 256);
      }
      song.machine->Work(block.data(), 256, 3);
      for (int side = 0; side < 2; ++side) AB_Receive(73 + side, sent[side].data(), 256);
      const float expected = b < 2 ? 0.0f : 32768.0f;
      if (b < 3) {
        int differs = 0;
        while (differs < 256 && sent[0][differs] == expected) ++differs;
        EXPECT_EQ(differs, 256) << "block " << b << " sends " << sent[0][differs % 256] << " at frame " << differs;
      } else {
        // The step is back at frame 768, one block after it went out.
        EXPECT_EQ(sent[0][0], 32768.0f);
        EXPECT_NE(sent[0][1], 32768.0f);
      }
    }
  }
}

// With the loop closed, the measured latency comes off the delay, so the
// echo still arrives after the delay curve's time.
TEST_F(AuxLoop, EchoThroughTheBusArrivesOnTime) {
  // SetUp runs once for both passes, so the second pass needs its own reset before it uses
  // channels 21 and 22 again.
  for (int blockLength : {256, 128}) {
    AuxBusTest_Reset();
    const Bytes state = SavedChannels(21, 22, 21, 22);
    Song song(44100, {{"Mix", 128}, {"Delay", 20000}}, &state);
    // 120000 frames are about 2.7 seconds at 44100, run in silence so that the smoothed delay has
    // settled before the impulse goes in.
    std::vector<float> settle(2 * 120000, 0.0f);
    song.Run(settle, blockLength);
    const double expected = DelayCurveSeconds(SettledSmoother(20000 / 32768.0f)) * 44100;
    const int frames = static_cast<int>(expected) + 3 * blockLength;
    std::vector<float> v = Impulse(frames, 10000.0f, 10000.0f);
    song.Run(v, blockLength);
    SCOPED_TRACE(blockLength);
    // A latency left in the delay would move the echo by a whole block, 128 or 256 frames, far
    // outside the 2 frames allowed here.
    EXPECT_LE(std::fabs(PeakFrame(v, 0, 1, frames) - expected), 2.0);
    EXPECT_LE(std::fabs(PeakFrame(v, 1, 1, frames) - expected), 2.0);
  }
}

TEST_F(AuxLoop, OnlyTheLeftSideClosedSilencesTheRightFeedback) {
  const Bytes state = SavedChannels(31, -1, 31, -1);
  Song song(44100, {{"Mix", 128}, {"Delay", 16384}}, &state);
  song.Settle();
  std::vector<float> v = Impulse(4096, 10000.0f, 10000.0f);
  song.Run(v);
  EXPECT_GT(MaxMagnitude(v, 0, 1, 4096), 1000.0f);
  EXPECT_LT(MaxMagnitude(v, 1, 1, 4096), 0.2f) << "the right return has no channel";
}

// The choice is scripted before each command because the editor is called while the command runs.
// Command 0 edits the left input and hands over only a receive pointer; command 3 edits the right
// output and hands over only a send pointer. So 7 is saved in the first place and 8 in the last.
TEST_F(AuxLoop, EditorChoosesAChannelThroughTheRightPointer) {
  Song song;
  AuxBusTest_ScriptEditorChoice(7);
  song.machine->Command(0);
  AuxBusTest_ScriptEditorChoice(8);
  song.machine->Command(3);
  ASSERT_EQ(AuxBusTest_CallCount(), 2);
  const AuxBusCall* in = AuxBusTest_Call(0);
  const AuxBusCall* out = AuxBusTest_Call(1);
  EXPECT_EQ(in->function, AuxBusShowEditor);
  EXPECT_EQ(in->sendChannel, nullptr);
  EXPECT_NE(in->receiveChannel, nullptr);
  EXPECT_STREQ(in->name, "Sondrel Aux in L");
  EXPECT_NE(out->sendChannel, nullptr);
  EXPECT_EQ(out->receiveChannel, nullptr);
  EXPECT_STREQ(out->name, "Sondrel Aux out R");
  EXPECT_EQ(song.machine->Save(), SavedChannels(7, -1, -1, 8));
}

TEST_F(AuxLoop, LostChannelIsSavedAsNone) {
  const Bytes state = SavedChannels(41, 42, 41, 42);
  Song song(44100, {}, &state);
  // Channel 41 serves both the left input and the left output, so one drop clears two saved
  // places. No block runs before Save, so the loss has to show without one.
  AuxBusTest_DropChannel(41);
  EXPECT_EQ(song.machine->Save(), SavedChannels(-1, 42, -1, 42));
  std::vector<float> v(2 * 1024, 100.0f);
  song.Run(v);
  for (float s : v) ASSERT_TRUE(std::isfinite(s));
}

TEST_F(AuxLoop, DestructionDisconnectsAllFourEndpoints) {
  {
    const Bytes state = SavedChannels(51, -1, -1, -1);
    Song song(44100, {}, &state);
    // Empties the call log while the machine still lives, so the four calls counted below come
    // from its destruction alone, one per endpoint even though three had no channel.
    AuxBusTest_Reset();
  }
  ASSERT_EQ(AuxBusTest_CallCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(AuxBusTest_Call(i)->function, AuxBusDisconnect);
  EXPECT_EQ(AuxBusTest_RegistrationCount(51), 0);
}

TEST_F(AuxLoop, TwoMachinesOnOneBusKeepTheirOwnLoops) {
  const Bytes a = SavedChannels(61, 62, 61, 62);
  const Bytes b = SavedChannels(63, 64, 63, 64);
  Song first(44100, {{"Mix", 128}, {"Delay", 16384}}, &a);
  Song second(44100, {{"Mix", 128}, {"Delay", 16384}}, &b);
  std::vector<float> quiet(2 * 256, 0.0f);
  // The machines take turns, 256 frames each, through 122880 frames of settling; after that only
  // the first one gets an impulse.
  for (int i = 0; i < 480; ++i) {
    first.Run(quiet);
    second.Run(quiet);
  }
  std::vector<float> loud = Impulse(256, 10000.0f, 10000.0f);
  first.Run(loud);
  second.Run(quiet);
  float firstEcho = 0.0f, secondEcho = 0.0f;
  for (int i = 0; i < 8; ++i) {
    std::vector<float> x(2 * 256, 0.0f), y(2 * 256, 0.0f);
    first.Run(x);
    second.Run(y);
    firstEcho = std::max(firstEcho, MaxMagnitude(x, 0, 0, 256));
    secondEcho = std::max(secondEcho, MaxMagnitude(y, 0, 0, 256));
  }
  EXPECT_GT(firstEcho, 1000.0f);
  EXPECT_LT(secondEcho, 0.2f);
}

}  // namespace
