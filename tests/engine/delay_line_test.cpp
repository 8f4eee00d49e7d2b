#include "engine/delay_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "elementary/processor.h"
#include "engine/noise.h"
#include "engine/wide_steps.h"

namespace sondrel {
namespace {

constexpr std::int32_t kFull = kLineSize - 1;  // 1,048,575

// The ring has as many slots as the laws tell the tools a line holds, when
// they warn of a delay longer than the line.
static_assert(std::extent_v<decltype(DelayLine::data)> == kDelayLineFrames);

std::unique_ptr<DelayLine> NewLine() { return std::make_unique<DelayLine>(); }

// Both channels' lines, 8 MiB: on the heap.
struct Lines {
  DelayLine of[2];
};

// A line cleared and filled with silence, as initialisation leaves it.
std::unique_ptr<DelayLine> NewSilentLine() {
  auto line = NewLine();
  line->Clear();
  line->Fill(kFull - line->Count());
  return line;
}

// The line's first-in first-out rule, one sample at a time, as a model:
// append as the newest, a full line dropping its oldest; and drop the oldest
// of a line that holds any.
void Push(DelayLine& line, float v) {
  line.data[line.end] = v;
  line.end = (line.end + 1) & kLineMask;
  if (line.end == line.start) line.start = (line.start + 1) & kLineMask;
}
void Pop(DelayLine& line) {
  if (line.start != line.end) line.start = (line.start + 1) & kLineMask;
}

// Both lines through count frames of the flow's rhythm, frame k's samples
// left[k] and right[k].
void PushAndPopBoth(DelayLine (&lines)[2], const std::vector<float>& left, const std::vector<float>& right) {
  PushAndPop(lines, static_cast<std::int32_t>(left.size()), [&](std::int32_t k, auto lane) {
    using F = decltype(lane);
    if constexpr (std::is_same_v<F, Float4>) {
      return Float4{_mm_setr_ps(left[k], right[k], left[k + 1], right[k + 1])};
    } else {
      return MakeFloatPair(left[k], right[k]);
    }
  });
}

TEST(DelayLine, StartsEmptyAndSilent) {
  auto line = NewLine();
  EXPECT_EQ(line->Count(), 0);
  EXPECT_EQ(line->start, 0);
  EXPECT_EQ(line->end, 0);
  for (std::int32_t i = 0; i < kLineSize; ++i) ASSERT_EQ(line->data[i], 0.0f) << "slot " << i;
}

TEST(DelayLine, FillFromEmptyLeavesTheLastSlotAlone) {
  auto line = NewLine();
  line->data[kLineSize - 1] = 9.0f;
  line->data[17] = 5.0f;
  line->Clear();
  EXPECT_EQ(line->Count(), 0);
  line->Fill(kFull);
  EXPECT_EQ(line->Count(), kFull);
  EXPECT_EQ(line->start, 0);
  EXPECT_EQ(line->end, kFull);
  EXPECT_EQ(line->data[17], 0.0f);
  EXPECT_EQ(line->data[kLineSize - 1], 9.0f);
}

// A full line loses its oldest to the first push of a run, and then one a
// frame to the pops: it holds one sample less from then on.
TEST(DelayLine, FullLineDropsOneMoreAtTheFirstPush) {
  const auto both = std::make_unique<Lines>();
  DelayLine(&lines)[2] = both->of;
  for (DelayLine& line : lines) line.Fill(kFull);
  PushAndPopBoth(lines, {3.0f, 4.0f, 5.0f}, {-3.0f, -4.0f, -5.0f});
  for (const DelayLine& line : lines) {
    EXPECT_EQ(line.Count(), kFull - 1);
    EXPECT_EQ(line.start, 4);
    EXPECT_EQ(line.end, 2);
  }
  EXPECT_EQ(lines[0].data[kLineSize - 1], 3.0f);
  EXPECT_EQ(lines[0].data[1], 5.0f);
  EXPECT_EQ(lines[1].data[0], -4.0f);
}

// Runs of every length from one to a few dozen frames, the two lines' ends
// apart and near the end of the ring, full lines and lines that are not:
// PushAndPop leaves both lines as a push and a pop per frame do, every slot
// and both ends.
TEST(DelayLine, PushAndPopIsAPushAndAPopPerFrame) {
  const unsigned seed = 31337;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const auto both = std::make_unique<Lines>();
  const auto models = std::make_unique<Lines>();
  DelayLine(&lines)[2] = both->of;
  DelayLine(&model)[2] = models->of;
  const std::int32_t ends[][2] = {{0, 0},
                                  {kLineSize - 7, kLineSize - 7},
                                  {kLineSize - 2, kLineSize - 30},
                                  {kLineSize - 40, kLineSize - 1},
                                  {100, 5}};
  for (const auto& end : ends) {
    for (const bool full : {false, true}) {
      for (int c = 0; c < 2; ++c) {
        for (DelayLine* line : {&lines[c], &model[c]}) {
          std::fill(line->data, line->data + kLineSize, 7.0f);
          line->end = end[c];
          line->start = (end[c] - (full ? kFull : 1000)) & kLineMask;
        }
      }
      for (std::int32_t count = 1; count <= 37; ++count) {
        std::vector<float> left(static_cast<std::size_t>(count)), right(static_cast<std::size_t>(count));
        for (std::int32_t k = 0; k < count; ++k) {
          left[k] = value(random);
          right[k] = value(random);
          Push(model[0], left[k]);
          Push(model[1], right[k]);
          Pop(model[0]);
          Pop(model[1]);
        }
        PushAndPopBoth(lines, left, right);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", ends " << end[0] << " and " << end[1] << ", run of "
                                        << count << (full ? ", full" : ""));
        for (int c = 0; c < 2; ++c) {
          ASSERT_EQ(lines[c].start, model[c].start);
          ASSERT_EQ(lines[c].end, model[c].end);
          for (std::int32_t k = 1; k <= count; ++k) {
            const std::int32_t at = (lines[c].end - k) & kLineMask;
            ASSERT_EQ(lines[c].data[at], model[c].data[at]) << "channel " << c;
          }
        }
      }
    }
  }
}

TEST(DelayLine, FillStopsAtTheRingSize) {
  auto line = NewSilentLine();
  Pop(*line);
  ASSERT_EQ(line->Count(), kFull - 1);
  line->data[kFull] = 4.0f;
  line->data[0] = 4.0f;
  const std::int32_t start = line->start;

  line->Fill(5);  // only 2 fit below 2^20; the second drops the oldest
  EXPECT_EQ(line->Count(), kFull);
  EXPECT_EQ(line->end, 1);
  EXPECT_EQ(line->start, start + 1);
  EXPECT_EQ(line->data[kFull], 0.0f);
  EXPECT_EQ(line->data[0], 0.0f);
  EXPECT_EQ(line->data[1], 0.0f);  // untouched silence
}

TEST(DelayLine, FillBelowOneDoesNothing) {
  for (const std::int32_t n : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    auto line = NewLine();
    Push(*line, 1.0f);
    line->data[1] = 2.0f;
    line->Fill(n);
    EXPECT_EQ(line->Count(), 1) << "n " << n;
    EXPECT_EQ(line->end, 1) << "n " << n;
    EXPECT_EQ(line->data[1], 2.0f) << "n " << n;
  }
}

// Fill writes its zeros in runs; it must leave the line exactly as the same
// number of pushes would, wherever the ring stands and however large n is.
TEST(DelayLine, FillEqualsPushingZeros) {
  const unsigned seed = 20240611;
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int32_t> position(0, kLineSize - 1);
  auto filled = NewLine();
  auto pushed = NewLine();
  for (int trial = 0; trial < 24; ++trial) {
    const std::int32_t start = position(random);
    const std::int32_t end = trial < 4 ? start : position(random);
    const std::int32_t count = (end - start) & kLineMask;
    const std::int32_t room = kLineSize - count;
    const std::int32_t requests[] = {1, room - 1, room, room + 1,
                                     std::uniform_int_distribution<std::int32_t>(1, room)(random)};
    const std::int32_t n = requests[trial % 5];
    for (DelayLine* line : {filled.get(), pushed.get()}) {
      std::fill(line->data, line->data + kLineSize, 1.0f);
      line->start = start;
      line->end = end;
    }
    filled->Fill(n);
    const std::int32_t pushes = std::min(n, room);
    for (std::int32_t i = 0; i < pushes; ++i) Push(*pushed, 0.0f);

    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial << " start " << start << " end " << end
                                    << " n " << n);
    ASSERT_EQ(filled->start, pushed->start);
    ASSERT_EQ(filled->end, pushed->end);
    ASSERT_EQ(filled->Count(), pushed->Count());
    for (std::int32_t i = 0; i < kLineSize; ++i) ASSERT_EQ(filled->data[i], pushed->data[i]) << "slot " << i;
  }
}

TEST(DelayLine, ClearKeepsTheSamples) {
  auto line = NewLine();
  Push(*line, 1.0f);
  Push(*line, 2.0f);
  line->Clear();
  EXPECT_EQ(line->Count(), 0);
  EXPECT_EQ(line->start, 0);
  EXPECT_EQ(line->end, 0);
  EXPECT_EQ(line->data[1], 2.0f);
}

TEST(DelayLine, CountAcrossTheWrap) {
  auto line = NewLine();
  struct Case {
    std::int32_t start, end, count;
  };
  const Case cases[] = {
      {0, 0, 0}, {5, 9, 4}, {kLineSize - 3, 2, 5}, {1, 0, kFull}, {kLineSize - 1, 0, 1}, {0, kLineSize - 1, kFull}};
  for (const Case& c : cases) {
    line->start = c.start;
    line->end = c.end;
    EXPECT_EQ(line->Count(), c.count) << c.start << ".." << c.end;
  }
}

TEST(AllpassCoefficient, KnownValues) {
  EXPECT_DOUBLE_EQ(AllpassCoefficient(0.0), 241.0 / 243.0);
  EXPECT_EQ(AllpassCoefficient(0.5), 1.0 / 3.0);
  EXPECT_NEAR(AllpassCoefficient(0.999), 0.0045765266, 5e-11);
}

// The polynomial against the exact coefficient (1 - f)/(1 + f): close in the
// middle of the interval, apart near its ends.
TEST(AllpassCoefficient, DepartureFromTheExactAllpass) {
  struct Case {
    double fraction, limit;
  };
  const Case cases[] = {{0.0, 0.0083}, {0.1, 0.0025},   {0.25, 0.00021}, {0.4, 1e-5},    {0.5, 1e-16},
                        {0.6, 1e-5},   {0.75, 0.00015}, {0.9, 0.0015},   {0.999, 0.0041}};
  for (const Case& c : cases) {
    const double exact = (1.0 - c.fraction) / (1.0 + c.fraction);
    EXPECT_LE(std::fabs(AllpassCoefficient(c.fraction) - exact), c.limit) << "f " << c.fraction;
  }
}

// The generator's next value, a run of one.
double Next(NoiseGenerator& noise) {
  double value;
  noise.Take(&value, 1);
  return value;
}

// One read as the flow makes it: the delay taken apart, the partial of a run
// of one frame, then the memory with the read's noise.
double Read(AllpassTap& tap, const DelayLine& line, double delay, NoiseGenerator& noise) {
  const DistanceParts<double> parts = SplitDistance(delay);
  const auto whole = static_cast<std::int32_t>(parts.whole);
  const double partial = AllpassTap::Partial(line, line.Count(), whole, parts.eta, 0);
  tap.state = TapOutput(partial, parts.eta, tap.state, Next(noise));
  return tap.state;
}

// Ten samples 1..10 at positions 0..9, and -7 in the slot just before the
// oldest, as left there by a dropped sample.
class AllpassTapRead : public testing::Test {
 protected:
  void SetUp() override {
    line_ = NewLine();
    line_->data[kLineSize - 1] = -7.0f;
    for (int i = 1; i <= 10; ++i) Push(*line_, static_cast<float>(i));
  }

  // The tap output for x0 and x1 as read by a tap whose state was 0.25, with
  // the noise value the generator gives next.
  static double Expected(double fraction, double x0, double x1, NoiseGenerator noise) {
    const double eta = AllpassCoefficient(fraction);
    const double y = eta * x0 + x1 - eta * 0.25;
    return y + Next(noise);
  }

  std::unique_ptr<DelayLine> line_;
};

TEST_F(AllpassTapRead, PicksTheTwoSamplesAtTheDistance) {
  constexpr double kHuge = 1e300;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double delay, fraction, x0, x1;
  };
  const Case cases[] = {
      {0.0, 0.0, 10, 9},      // the newest and the one before it
      {0.5, 0.5, 10, 9},      //
      {3.25, 0.25, 7, 6},     //
      {-3.25, 0.25, 7, 6},    // a negative delay reads as its magnitude
      {8.75, 0.75, 2, 1},     //
      {9.0, 0.0, 1, -7},      // the oldest, then the slot before it
      {9.5, 0.5, 1, -7},      //
      {10.0, 0.0, -7, -7},    // at the count: the slot before the oldest, twice
      {10.5, 0.5, -7, -7},    //
      {5e6, 0.0, -7, -7},     //
      {kHuge, 0.0, -7, -7},   // never converted to an integer
      {-kHuge, 0.0, -7, -7},  //
  };
  for (const Case& c : cases) {
    NoiseGenerator noise{kNoiseSeed};
    const NoiseGenerator before = noise;
    AllpassTap tap{0.25};
    const double y = Read(tap, *line_, c.delay, noise);
    EXPECT_EQ(y, Expected(c.fraction, c.x0, c.x1, before)) << "delay " << c.delay;
    EXPECT_EQ(tap.state, y) << "delay " << c.delay;
  }
  NoiseGenerator noise{kNoiseSeed};
  AllpassTap tap{0.25};
  EXPECT_TRUE(std::isnan(Read(tap, *line_, kInf, noise)));  // f = inf - inf; no read outside the ring
  EXPECT_TRUE(std::isnan(Read(tap, *line_, std::nan(""), noise)));
}

TEST_F(AllpassTapRead, AdvancesTheNoiseOnceAndLeavesTheLine) {
  NoiseGenerator noise{kNoiseSeed};
  AllpassTap tap;
  Read(tap, *line_, 2.5, noise);
  EXPECT_EQ(noise.shiftRegister, 0x5E91C09E91C0u);
  EXPECT_EQ(line_->start, 0);
  EXPECT_EQ(line_->end, 10);
}

TEST_F(AllpassTapRead, NegativeDelayReadsAsItsMagnitude) {
  NoiseGenerator noiseA{kNoiseSeed}, noiseB{kNoiseSeed};
  AllpassTap a{0.25}, b{0.25};
  for (int frame = 0; frame < 8; ++frame) {
    EXPECT_EQ(Read(a, *line_, 3.25, noiseA), Read(b, *line_, -3.25, noiseB)) << "frame " << frame;
  }
}

TEST_F(AllpassTapRead, ReadsAcrossTheWrapOfTheRing) {
  line_->start = kLineSize - 3;
  line_->end = 2;
  line_->data[kLineSize - 4] = -1.0f;  // before the oldest
  line_->data[kLineSize - 3] = 11.0f;  // oldest
  line_->data[kLineSize - 2] = 12.0f;
  line_->data[kLineSize - 1] = 13.0f;
  line_->data[0] = 14.0f;
  line_->data[1] = 15.0f;  // newest
  struct Case {
    double delay, fraction, x0, x1;
  };
  const Case cases[] = {{1.5, 0.5, 14, 13}, {2.0, 0.0, 13, 12}, {4.0, 0.0, 11, -1}, {6.0, 0.0, -1, -1}};
  for (const Case& c : cases) {
    NoiseGenerator noise{kNoiseSeed};
    const NoiseGenerator before = noise;
    AllpassTap tap{0.25};
    EXPECT_EQ(Read(tap, *line_, c.delay, noise), Expected(c.fraction, c.x0, c.x1, before)) << "delay " << c.delay;
  }
}

// Both channels' reads of a run, as the wide steps of each build make them,
// against reads made frame by frame, each followed by its frame's push and
// pop: frame k of the run reads the lines as they will stand after k frames,
// as long as its whole distance is at least k. Distances of each frame's own
// and one for all; whole distances that step now and then (at other frames
// in each channel), every frame, or not at all; across the wrap of the
// ring, at the count and beyond it.
TEST(AllpassTap, ARunReadsAsFramesReadOneByOne) {
  const unsigned seed = 4242;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  for (const WideSteps* steps : {&kPairSteps, &kQuadSteps}) {
    if (steps->quad && !HasAvx2()) continue;
    for (const std::int32_t end : {500, 3, kLineSize - 5, kLineSize - 6, 0}) {
      for (const bool eachFrame : {true, false}) {
        for (int trial = 0; trial < 24; ++trial) {
          auto two = std::make_unique<Lines>();
          DelayLine(&lines)[2] = two->of;
          for (DelayLine& line : lines) {
            for (float& x : line.data) x = value(random);
            line.end = end;
            line.start = (end - 300) & kLineMask;
          }
          const std::int32_t count = 1 + trial * 3;
          auto plan = std::make_unique<PiecePlan>();
          plan->distancesMove = eachFrame;
          const std::int32_t base = count + (trial % 4 == 3 ? 300 : trial % 7);  // at or beyond the count in some
          for (std::int32_t k = 0; k < count; ++k) {
            const int pattern = eachFrame ? trial % 3 : 0;
            plan->whole[2 * k] = pattern == 0 ? base : pattern == 1 ? base + k / 7 : base + k % 3;
            plan->whole[2 * k + 1] = pattern == 0 ? base + 1 : pattern == 1 ? base + (k + 3) / 5 : base + k % 2;
            plan->eta[2 * k] = AllpassCoefficient(eachFrame ? fraction(random) : 0.25);
            plan->eta[2 * k + 1] = AllpassCoefficient(eachFrame ? fraction(random) : 0.75);
          }
          std::vector<double> partial(2 * static_cast<std::size_t>(count));
          steps->partials(lines, *plan, 0, count, partial.data());
          SCOPED_TRACE(testing::Message() << "seed " << seed << (steps->quad ? ", quads" : ", pairs") << ", end " << end
                                          << ", trial " << trial);
          for (std::int32_t k = 0; k < count; ++k) {
            for (int c = 0; c < 2; ++c) {
              const std::int32_t w = plan->whole[eachFrame ? 2 * k + c : c];
              const double e = plan->eta[eachFrame ? 2 * k + c : c];
              ASSERT_EQ(partial[2 * k + c], AllpassTap::Partial(lines[c], lines[c].Count(), w, e, 0))
                  << "frame " << k << ", channel " << c;
            }
            for (DelayLine& line : lines) {
              Push(line, value(random));
              Pop(line);
            }
          }
        }
      }
    }
  }
}

// In the flow's rhythm a full line holds 1,048,574 samples at each read after
// the first; a distance of 5,000,000 reads the slot just before the oldest.
TEST(AllpassTap, HugeDelayOnASteadyLineReadsTheSlotBeforeTheOldest) {
  auto line = NewSilentLine();
  Push(*line, 0.0f);
  Pop(*line);
  ASSERT_EQ(line->Count(), kFull - 1);
  const std::int32_t before = (line->start - 1) & kLineMask;
  line->data[before] = 5.0f;
  line->data[line->start] = 3.0f;

  struct Case {
    double delay, x0, x1;
  };
  const Case cases[] = {{5e6, 5, 5}, {kFull - 1, 5, 5}, {kFull - 2, 3, 5}};
  for (const Case& c : cases) {
    NoiseGenerator noise{kNoiseSeed};
    NoiseGenerator copy = noise;
    AllpassTap tap;
    const double eta = AllpassCoefficient(0.0);
    EXPECT_EQ(Read(tap, *line, c.delay, noise), eta * c.x0 + c.x1 + Next(copy)) << "delay " << c.delay;
  }
}

// A sine through the line in the flow's rhythm (read, push, pop) comes out
// delayed by 1 + d samples: the read is made before the frame's sample is
// written. The interpolated part of the delay and the gain are measured by
// projecting the output on one sine and cosine over whole periods.
TEST(AllpassTap, FractionalDelayOfALowSine) {
  constexpr double kPeriod = 100.0;  // frames: 441 Hz at 44.1 kHz
  constexpr double kOmega = 2.0 * 3.141592653589793 / kPeriod;
  constexpr double kAmplitude = 10000.0;
  constexpr int kSettle = 5000;
  constexpr int kMeasure = 20 * static_cast<int>(kPeriod);
  struct Case {
    double delay, delayLimit, gainLimit;
  };
  const Case cases[] = {{3.0, 0.0045, 1e-5},   {3.1, 0.0017, 1e-5}, {3.25, 0.0003, 1e-5}, {3.5, 0.00015, 1e-5},
                        {3.75, 0.00015, 1e-5}, {3.9, 0.0027, 1e-5}, {3.999, 0.0085, 1e-5}};
  auto line = NewSilentLine();
  for (const Case& c : cases) {
    NoiseGenerator noise{kNoiseSeed};
    AllpassTap tap;
    double sinSum = 0.0, cosSum = 0.0;
    for (int frame = 0; frame < kSettle + kMeasure; ++frame) {
      const double y = Read(tap, *line, c.delay, noise);
      if (frame >= kSettle) {
        sinSum += y * std::sin(kOmega * frame);
        cosSum += y * std::cos(kOmega * frame);
      }
      Push(*line, static_cast<float>(kAmplitude * std::sin(kOmega * frame)));
      Pop(*line);
    }
    const double a = 2.0 * sinSum / kMeasure;
    const double b = 2.0 * cosSum / kMeasure;
    const double gain = std::sqrt(a * a + b * b) / kAmplitude;
    const double measuredDelay = -std::atan2(b, a) / kOmega - 1.0;
    EXPECT_NEAR(measuredDelay, c.delay, c.delayLimit) << "delay " << c.delay;
    EXPECT_NEAR(gain, 1.0, c.gainLimit) << "delay " << c.delay;
  }
}

}  // namespace
}  // namespace sondrel
