// The bus stand-in's editor script, as a long run uses it: choices keep
// coming however many have been taken before.
#include <gtest/gtest.h>

#include "auxbus/auxbus_test_api.h"

namespace {

// Each choice is taken before the next is scripted, so the script never holds more than one. The
// value changes at every step, so a channel left over from the step before fails the assertion.
TEST(AuxBusScript, ChoicesKeepComingAfterManyHaveBeenTaken) {
  AuxBusTest_Reset();
  int channel = -1;
  int context = 0;
  for (int i = 0; i < 1000; ++i) {
    AuxBusTest_ScriptEditorChoice(i % 50);
    AB_ShowEditor(&channel, nullptr, "send", nullptr, &context);
    ASSERT_EQ(channel, i % 50) << "choice " << i;
  }
  AuxBusTest_Reset();
}

TEST(AuxBusScript, ChoicesKeepComingWhileOthersWait) {
  AuxBusTest_Reset();
  int channel = -1;
  int context = 0;
  // This first choice puts the script one ahead of the editor: the call at i = 0 yields -1 and the
  // call at i = 1 yields 0. At the end 999 is still waiting.
  AuxBusTest_ScriptEditorChoice(-1);
  for (int i = 0; i < 1000; ++i) {
    AuxBusTest_ScriptEditorChoice(i);
    AB_ShowEditor(&channel, nullptr, "send", nullptr, &context);
    ASSERT_EQ(channel, i - 1) << "one choice waits throughout; choice " << i;
  }
  AuxBusTest_Reset();
}

TEST(AuxBusScript, WaitingChoicesAreTakenInOrder) {
  AuxBusTest_Reset();
  int channel = -1;
  int context = 0;
  for (int c : {3, -1, 7}) AuxBusTest_ScriptEditorChoice(c);
  for (int c : {3, -1, 7}) {
    AB_ShowEditor(nullptr, &channel, "return", nullptr, &context);
    EXPECT_EQ(channel, c);
  }
  AB_ShowEditor(nullptr, &channel, "return", nullptr, &context);
  EXPECT_EQ(channel, 7) << "an empty script leaves the channel";
  AuxBusTest_Reset();
}

}  // namespace
