// The run-time binding of the aux-bus library, here the stand-in beside the
// test program.
#include "auxloop/aux_bus.h"

#include <gtest/gtest.h>

#include "auxbus/auxbus_test_api.h"

namespace sondrel {
namespace {

void SONDREL_FASTCALL IgnoreLoss(void*) {}

TEST(AuxBus, BindsAllSixFunctionsOnceForTheProgram) {
  const AuxBus* bus = BindAuxBus();
  ASSERT_NE(bus, nullptr) << "the stand-in " SONDREL_AUX_BUS_FILE " was not found";
  EXPECT_NE(bus->connectInput, nullptr);
  EXPECT_NE(bus->connectOutput, nullptr);
  EXPECT_NE(bus->disconnect, nullptr);
  EXPECT_NE(bus->showEditor, nullptr);
  EXPECT_NE(bus->send, nullptr);
  EXPECT_NE(bus->receive, nullptr);
  EXPECT_EQ(BindAuxBus(), bus);
  EXPECT_EQ(BoundAuxBus(), bus);
}

// Each bound pointer reaches its own function of the library, with the
// arguments in place: a mix-up of names or conventions shows in the log.
TEST(AuxBus, EachFunctionArrivesWithItsArguments) {
  const AuxBus* bus = BindAuxBus();
  ASSERT_NE(bus, nullptr);
  AuxBusTest_Reset();
  int context = 0;
  int channel = 4;
  float samples[3] = {1.0f, 2.0f, 3.0f};
  const AuxChannelLostCallback callback = &IgnoreLoss;
  bus->connectInput(11, "in", callback, &context);
  bus->connectOutput(12, "out", callback, &context);
  // The editor is given the address of the channel, not its number. The log row therefore shows 4,
  // the value behind the pointer, while the address itself is checked separately below.
  bus->showEditor(&channel, nullptr, "editor", callback, &context);
  bus->send(13, samples, 3);
  bus->receive(14, samples, 2);
  // Disconnect takes nothing but the context, so its row expects channel 0, an empty name and no
  // callback.
  bus->disconnect(&context);

  struct Expected {
    int function;
    int channel;
    const char* name;
    bool hasCallback;
    int frames;
  };
  const Expected expected[] = {
      {AuxBusConnectInput, 11, "in", true, 0},  {AuxBusConnectOutput, 12, "out", true, 0},
      {AuxBusShowEditor, 4, "editor", true, 0}, {AuxBusSend, 13, "", false, 3},
      {AuxBusReceive, 14, "", false, 2},        {AuxBusDisconnect, 0, "", false, 0},
  };
  // A wrong count must stop the test here, because the loop dereferences six log entries.
  ASSERT_EQ(AuxBusTest_CallCount(), 6);
  for (int i = 0; i < 6; ++i) {
    const AuxBusCall& call = *AuxBusTest_Call(i);
    const Expected& e = expected[i];
    EXPECT_EQ(call.function, e.function) << "call " << i;
    EXPECT_EQ(call.channel, e.channel) << "call " << i;
    EXPECT_STREQ(call.name, e.name) << "call " << i;
    EXPECT_EQ(call.callback, e.hasCallback ? reinterpret_cast<void*>(callback) : nullptr) << "call " << i;
    EXPECT_EQ(call.frames, e.frames) << "call " << i;
  }
  EXPECT_EQ(AuxBusTest_Call(2)->sendChannel, &channel);
  EXPECT_EQ(AuxBusTest_Call(2)->receiveChannel, nullptr);
  EXPECT_EQ(AuxBusTest_Call(3)->samples, samples);
  EXPECT_EQ(AuxBusTest_Call(5)->context, &context);
  AuxBusTest_Reset();
}

}  // namespace
}  // namespace sondrel
