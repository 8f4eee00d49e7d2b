// The random host: every kind of host call at every sample rate, each answer
// checked against the model of what the machine must do, and every output
// and send sample finite and within the derived bound.
#include <gtest/gtest.h>

#include "tests/torture/torture_fixture.h"

namespace {

using sondrel_test::DriverCounts;
using sondrel_test::RunRandomHost;
using sondrel_test::Torture;

TEST(RandomAutomation, EveryAnswerHoldsAndEverySampleStaysWithinTheBound) {
  const DriverCounts c = RunRandomHost(Torture().seed, Torture().calls);
  if (HasFailure()) return;
  // The run did what it is for: the bound was checked, and every rate, mode
  // and command came up (given enough calls for the rare ones).
  EXPECT_GT(c.samplesBounded, 0);
  EXPECT_GT(c.sendBlocksChecked, 0);
  EXPECT_GT(c.silenceResets, 0);
  if (Torture().calls >= 5000) {
    for (int r = 0; r < sondrel_test::kTortureRateCount; ++r)
      EXPECT_TRUE(c.rateSeen[r]) << sondrel_test::kTortureRates[r];
    for (int mode = -3; mode <= 7; ++mode) EXPECT_TRUE(c.modeSeen[mode + 3]) << "mode " << mode;
    for (int command = 0; command <= 6; ++command) EXPECT_TRUE(c.commandSeen[command]) << "command " << command;
  }
}

}  // namespace
