// The aux-bus stand-in itself: the tests of the routing lean on its blocks,
// registrations and callbacks behaving as documented.
#include <gtest/gtest.h>

#include <vector>

#include "auxbus/auxbus_test_api.h"
#include "auxloop/aux_bus.h"

namespace sondrel {
namespace {

// Who was called back, in order.
std::vector<void*> lost;
// A callback gets nothing but its context, so the tests give each registration the address of a
// variable of its own and read from the list who was called and in what order.
void SONDREL_FASTCALL RecordLoss(void* context) { lost.push_back(context); }

const AuxBus& Bus() {
  AuxBusTest_Reset();
  lost.clear();
  const AuxBus* bus = BindAuxBus();
  if (bus == nullptr) ADD_FAILURE() << "the stand-in " SONDREL_AUX_BUS_FILE " was not found";
  static const AuxBus none = {};
  return bus != nullptr ? *bus : none;
}

TEST(AuxBusStandIn, ReceiveCopiesTheLastBlockSentZeroPadded) {
  const AuxBus& bus = Bus();
  ASSERT_NE(bus.receive, nullptr);
  float sent[4] = {1.0f, -2.0f, 3.0f, 4.0f};
  // The 9s show that the receive writes zeros even on a channel that has had no block.
  float got[6] = {9, 9, 9, 9, 9, 9};
  bus.receive(7, got, 6);
  EXPECT_EQ(std::vector<float>(got, got + 6), std::vector<float>(6, 0.0f)) << "nothing sent yet";

  bus.send(7, sent, 3);
  // The change comes after the send, so the next receive must still give 1. The 100 is heard once
  // the array is sent again further down.
  sent[0] = 100.0f;  // taken during the call
  bus.receive(7, got, 6);
  EXPECT_EQ(std::vector<float>(got, got + 6), (std::vector<float>{1, -2, 3, 0, 0, 0}));
  got[2] = 9.0f;
  bus.receive(7, got, 2);
  EXPECT_EQ(std::vector<float>(got, got + 3), (std::vector<float>{1, -2, 9})) << "only the frames asked for";

  bus.receive(8, got, 6);
  EXPECT_EQ(got[0], 0.0f) << "another channel";
  bus.send(7, sent, 4);
  bus.receive(7, got, 4);
  EXPECT_EQ(std::vector<float>(got, got + 4), (std::vector<float>{100, -2, 3, 4})) << "the later block";
}

TEST(AuxBusStandIn, EditorTakesTheScriptThenLeavesTheChannel) {
  const AuxBus& bus = Bus();
  ASSERT_NE(bus.showEditor, nullptr);
  int context = 0;
  int channel = 3;
  AuxBusTest_ScriptEditorChoice(8);
  bus.showEditor(nullptr, &channel, "x", &RecordLoss, &context);
  EXPECT_EQ(channel, 8);
  int registered = 0;
  EXPECT_TRUE(AuxBusTest_IsRegistered(&context, &registered));
  EXPECT_EQ(registered, 8);

  // The first call used up the script, so this one finds it empty. It registers the same context
  // on channel 8 again, which must not add a second entry.
  bus.showEditor(nullptr, &channel, "x", &RecordLoss, &context);
  EXPECT_EQ(channel, 8) << "empty script: unchanged";
  EXPECT_EQ(AuxBusTest_RegistrationCount(8), 1) << "one registration per context";

  AuxBusTest_ScriptEditorChoice(-1);
  // The channel now goes in through the send pointer, so both pointers are seen to take a choice.
  bus.showEditor(&channel, nullptr, "x", &RecordLoss, &context);
  EXPECT_EQ(channel, -1);
  EXPECT_FALSE(AuxBusTest_IsRegistered(&context, nullptr));
  EXPECT_TRUE(lost.empty()) << "choosing none is no loss";
}

TEST(AuxBusStandIn, DropCallsBackEveryRegistrationOnTheChannelOnce) {
  const AuxBus& bus = Bus();
  ASSERT_NE(bus.connectInput, nullptr);
  int a = 0, b = 0, c = 0;
  // Two contexts share channel 5 across both kinds of connection and a third sits on channel 6.
  // Dropping 5 reaches the first two in the order they connected and leaves the third registered.
  bus.connectInput(5, "a", &RecordLoss, &a);
  bus.connectOutput(5, "b", &RecordLoss, &b);
  bus.connectOutput(6, "c", &RecordLoss, &c);
  AuxBusTest_DropChannel(5);
  EXPECT_EQ(lost, (std::vector<void*>{&a, &b}));
  EXPECT_EQ(AuxBusTest_RegistrationCount(5), 0);
  EXPECT_EQ(AuxBusTest_RegistrationCount(6), 1);
  AuxBusTest_DropChannel(5);
  EXPECT_EQ(lost.size(), 2u) << "dropped once";
}

TEST(AuxBusStandIn, DisconnectedContextIsNeverCalledBack) {
  const AuxBus& bus = Bus();
  ASSERT_NE(bus.disconnect, nullptr);
  int a = 0, b = 0;
  // Releasing a context that was never connected must do no harm.
  bus.disconnect(&a);  // without a connection
  bus.connectInput(5, "a", &RecordLoss, &a);
  bus.connectOutput(9, "a", &RecordLoss, &a);  // replaces the first
  bus.connectInput(5, "b", &RecordLoss, &b);
  // The second connect moved the first context from channel 5 to 9, which leaves one registration
  // on 5. After its release, dropping both channels calls back the other context alone.
  EXPECT_EQ(AuxBusTest_RegistrationCount(5), 1);
  bus.disconnect(&a);
  AuxBusTest_DropChannel(5);
  AuxBusTest_DropChannel(9);
  EXPECT_EQ(lost, (std::vector<void*>{&b}));
}

}  // namespace
}  // namespace sondrel
