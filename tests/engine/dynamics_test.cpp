#include "engine/dynamics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace sondrel {
namespace {

constexpr double kRate = 44100.0;

// The factor of one frame, a run of one at this rate.
double Factor(DynamicsFollower& follower, float level, double amount = 1.0, double rate = kRate) {
  double factor;
  follower.Factors(&level, &factor, 1, amount, DynamicsFollower::SlowDecay(rate), DynamicsFollower::FastDecay(rate));
  return factor;
}

// The follower's step as its difference equations read, one frame at a time
// in scalar doubles: the measure of the runs, which go in lanes.
struct PlainFollower {
  double slow = 0.0, fast = 0.0;
  double Factor(float level, double amount, double slowDecay, double fastDecay) {
    const double e = std::fabs(static_cast<double>(level));
    if (e > slow) slow = e;
    if (e > fast) fast = e;
    slow = slow * slowDecay;
    fast = fast * fastDecay;
    if (slow < 1e-6) slow = 1e-6;
    if (fast < 1e-6) fast = 1e-6;
    return (fast / slow - 1.0) * amount + 1.0;
  }
};

// A follower after two seconds of a steady level.
DynamicsFollower Settled(float level, double rate = kRate) {
  DynamicsFollower follower;
  for (int i = 0; i < static_cast<int>(2 * rate); ++i) Factor(follower, level, 1.0, rate);
  return follower;
}

TEST(DynamicsFollower, FirstStepWithSilenceSetsTheFloor) {
  DynamicsFollower follower;
  EXPECT_EQ(Factor(follower, 0.0f) * 1234.5f, 1234.5);
  EXPECT_EQ(follower.slow, 1e-6);
  EXPECT_EQ(follower.fast, 1e-6);
}

TEST(DynamicsFollower, AmountZeroPassesTheSignalExactly) {
  const unsigned seed = 31337;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(0.0f, 40000.0f);
  std::uniform_real_distribution<float> signal(-400000.0f, 400000.0f);
  DynamicsFollower follower;
  for (int i = 0; i < 20000; ++i) {
    // Bursts and gaps, so that the envelopes hold every kind of ratio.
    const float e = (i / 2000) % 2 ? level(random) : 0.0f;
    const float s = signal(random);
    ASSERT_EQ(Factor(follower, e, 0.0) * s, static_cast<double>(s)) << "seed " << seed << " step " << i;
  }
}

TEST(DynamicsFollower, SteadyLevelSettlesJustBelowUnity) {
  DynamicsFollower follower = Settled(1000.0f);
  EXPECT_NEAR(follower.slow, 999.99244, 5e-6);
  EXPECT_NEAR(follower.fast, 999.95465, 5e-6);
  // This step repeats the settled level, so the envelopes stay put and the factor is their ratio,
  // 999.95465 / 999.99244.
  EXPECT_NEAR(Factor(follower, 1000.0f), 0.9999622, 5e-8);
  EXPECT_EQ(Settled(-1000.0f).slow, follower.slow);  // the level's magnitude
}

TEST(DynamicsFollower, ReleaseAfterASteadyLevel) {
  struct Case {
    int frames;
    double factor;
  };
  const Case cases[] = {{22050, 0.4345818}, {44100, 0.1888685}};
  for (const Case& c : cases) {
    DynamicsFollower follower = Settled(1000.0f);
    double factor = 0.0;
    // Settled already leaves one decay in the ratio, so 22,050 silent frames make 22,051 decays:
    // e^(-22051 · (5/3) / 44100) = 0.4345818, where 22,050 would give 0.4345982, outside the
    // tolerance.
    for (int i = 0; i < c.frames; ++i) factor = Factor(follower, 0.0f);
    EXPECT_NEAR(factor, c.factor, 5e-8) << c.frames << " frames";
  }
}

TEST(DynamicsFollower, LouderLevelTakesBothEnvelopesAtOnce) {
  DynamicsFollower follower = Settled(1000.0f);
  const double factor = Factor(follower, 20000.0f);
  // The new level is decayed in the very step that takes it, so neither envelope ever shows the
  // full 20,000.
  EXPECT_DOUBLE_EQ(follower.slow, 20000.0 * std::exp(-1.0 / (3.0 * kRate)));
  EXPECT_DOUBLE_EQ(follower.fast, 20000.0 * std::exp(-1.0 / (0.5 * kRate)));
  EXPECT_DOUBLE_EQ(factor, std::exp(-1.0 / (0.5 * kRate)) / std::exp(-1.0 / (3.0 * kRate)));
  EXPECT_LT(factor, 1.0);
}

TEST(DynamicsFollower, AmountScalesTheReduction) {
  DynamicsFollower fullAmount = Settled(1000.0f);
  DynamicsFollower quarterAmount = Settled(1000.0f);
  for (int i = 0; i < 22050; ++i) {
    const double full = Factor(fullAmount, 0.0f, 1.0);
    const double quarter = Factor(quarterAmount, 0.0f, 0.25);
    // The amount scales the distance from 1, not the factor: where full is 0.4346, a quarter gives
    // 1 - 0.25 · 0.5654 = 0.8586.
    ASSERT_NEAR(quarter, 1.0 - 0.25 * (1.0 - full), 1e-15) << "frame " << i;
  }
}

// After a steady level stops, the factor falls as e^(-5t/3) after t seconds,
// whatever the sample rate.
TEST(DynamicsFollower, ReleaseFollowsTheTimeConstants) {
  const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0};
  const double seconds[] = {0.1, 0.5, 1.0, 2.0, 4.0};
  for (const double rate : rates) {
    DynamicsFollower follower = Settled(20000.0f, rate);
    int frame = 0;
    double factor = 1.0;
    for (const double t : seconds) {
      // The frame counter and the follower run on from one time to the next, so each pass adds
      // only the frames still lacking.
      for (; frame < static_cast<int>(t * rate); ++frame) factor = Factor(follower, 0.0f, 1.0, rate);
      EXPECT_NEAR(factor, std::exp(-5.0 * t / 3.0), 1e-4) << rate << " Hz, " << t << " s";
    }
  }
}

// From full scale the fast envelope reaches the floor after 0.5·ln(32768e6)
// = 12.1 s and the slow one after 3·ln(32768e6) = 72.6 s; from then on the
// signal passes unchanged again.
TEST(DynamicsFollower, FactorReturnsToUnityAtTheFloor) {
  constexpr double kLowRate = 8000.0;  // the times do not depend on the rate
  DynamicsFollower follower = Settled(32768.0f, kLowRate);
  // -1 means not reached yet; only the first frame at the floor is recorded.
  int fastFloor = -1, slowFloor = -1;
  double factor = 0.0;
  for (int frame = 0; frame < static_cast<int>(80 * kLowRate); ++frame) {
    factor = Factor(follower, 0.0f, 1.0, kLowRate);
    // Exact equality holds because the floor is a clamp, not a limit that the decay creeps
    // towards.
    if (fastFloor < 0 && follower.fast == 1e-6) fastFloor = frame;
    if (slowFloor < 0 && follower.slow == 1e-6) slowFloor = frame;
  }
  EXPECT_NEAR(fastFloor / kLowRate, 12.1, 0.05);
  EXPECT_NEAR(slowFloor / kLowRate, 72.6, 0.05);
  EXPECT_EQ(factor, 1.0);
}

TEST(DynamicsFollower, EnvelopesKeepTheirOrderAndFloor) {
  const unsigned seed = 4242;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-70000.0f, 70000.0f);
  std::uniform_real_distribution<double> amount(0.0, 1.0);
  std::uniform_int_distribution<int> burst(0, 3);
  DynamicsFollower follower;
  for (int i = 0; i < 200000; ++i) {
    // Levels come in about one step of four during 5,000 steps, followed by 10,000 silent ones.
    const float e = burst(random) == 0 && (i / 5000) % 3 == 0 ? level(random) : 0.0f;
    const double a = amount(random);
    const double factor = Factor(follower, e, a, 44100.0);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << i);
    ASSERT_GE(follower.fast, 1e-6);
    ASSERT_LE(follower.fast, follower.slow);
    // With fast between the floor and slow, the ratio stays above 0 and at most 1, which bounds
    // the factor by 1 - a and 1.
    ASSERT_GE(factor, 1.0 - a);
    ASSERT_LE(factor, 1.0);
  }
}

// Factors steps both envelopes side by side; over bursts, silences, negative
// levels, infinities and NaNs, with decays of ordinary and odd rates and an
// amount outside 0 to 1, it gives the factors and envelopes of the plain
// step, level by level; Follow gives the same envelopes without factors.
TEST(DynamicsFollower, RunsGiveWhatThePlainStepGivesLevelByLevel) {
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  std::mt19937 random(99);
  std::uniform_real_distribution<float> loud(-70000.0f, 70000.0f);
  std::vector<float> levels(3001);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const unsigned pick = random() % 100;
    levels[i] = (i / 300) % 2 == 1 ? 0.0f : pick < 80 ? loud(random) : pick < 90 ? -0.0f : 1e-7f;
  }
  levels[2500] = std::numeric_limits<float>::infinity();
  levels[2800] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    double amount, slowDecay, fastDecay;
  };
  const Case cases[] = {
      {0.5, DynamicsFollower::SlowDecay(kRate), DynamicsFollower::FastDecay(kRate)},
      {1.0, DynamicsFollower::SlowDecay(8000.0), DynamicsFollower::FastDecay(8000.0)},
      {3.0, DynamicsFollower::SlowDecay(-44100.0), DynamicsFollower::FastDecay(0.0)},
  };
  for (const Case& c : cases) {
    for (int count : {0, 1, 255, 3001}) {
      DynamicsFollower batch;
      DynamicsFollower envelopes;
      PlainFollower single;
      std::vector<double> factors(levels.size());
      batch.Factors(levels.data(), factors.data(), count, c.amount, c.slowDecay, c.fastDecay);
      envelopes.Follow(levels.data(), count, c.slowDecay, c.fastDecay);
      for (int i = 0; i < count; ++i) {
        const double expected = single.Factor(levels[i], c.amount, c.slowDecay, c.fastDecay);
        ASSERT_TRUE(same(factors[i], expected)) << "amount " << c.amount << ", level " << i;
      }
      EXPECT_TRUE(same(batch.slow, single.slow)) << "amount " << c.amount << ", count " << count;
      EXPECT_TRUE(same(batch.fast, single.fast)) << "amount " << c.amount << ", count " << count;
      EXPECT_TRUE(same(envelopes.slow, single.slow)) << "amount " << c.amount << ", count " << count;
      EXPECT_TRUE(same(envelopes.fast, single.fast)) << "amount " << c.amount << ", count " << count;
    }
  }
}

}  // namespace
}  // namespace sondrel
