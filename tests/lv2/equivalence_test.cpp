// The plug-in against the machine library: the LV2 instance through the lilv
// host, and the native library through the host stand-in, each fed the same
// audio and the same parameter changes, block by block (1 to 4,096 frames,
// and now and then none), with the ports set a fraction of a step beside
// the readings of random raw values. The stand-in is ticked as the music host
// ticks it: every value in its first tick, then only those that changed.
// Every output sample must agree bit for bit once the LV2 side's ±1 is
// scaled to the machine's ±32768. Each comparison runs in a program of its
// own, so that both machines' noise starts from the seed.
//
// The plug-in starts its smoothed parameters at the values of its first run,
// where the library, as its music host expects, starts them at 0 and glides
// up: the library is brought to the same start after its first tick, its
// smoothers set where the plug-in's start, in the machine object's own memory
// (its engine, laid out as this program's build of DelayMachine lays it).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/host.h"
#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "machine/delay_machine.h"
#include "machine/parameter_table.h"
#include "tests/lv2/child_process.h"
#include "tests/lv2/lilv_host.h"
#include "tests/lv2/port_values.h"

namespace sondrel_lv2_test {
namespace {

using sondrel::kParameterCount;
using sondrel::kParameterDescriptors;
using sondrel::kParameterRows;
using sondrel::lv2::PortOf;

// The host's ±1 at the machine's scale, a power of two: exact.
constexpr float kFullScale = static_cast<float>(sondrel::unit_scale::kHostFullScale);

struct Comparison {
  std::uint64_t frames = 0;
  std::uint64_t differing = 0;
  std::uint64_t changes = 0;  // parameter values that a tick brought after the first
  std::int64_t firstBlock = -1, firstFrame = -1;
  int firstChannel = -1;
  float plugin = 0.0f, machine = 0.0f;
  char problem[200] = {};
};

struct Scenario {
  double sampleRate;
  std::uint32_t seed;
  int blocks;
};

// The block lengths that the engine's pieces of 256 frames make interesting,
// between lengths drawn from the whole range.
constexpr std::uint32_t kEdgeLengths[] = {1, 2, 3, 255, 256, 257, 511, 512, 1023, 4095, 4096, 0};

// A phrase of silence, noise bursts, clicks and tones, at most 0.4 of full scale.
class Phrase {
 public:
  explicit Phrase(std::uint32_t seed) : random_(seed) {}
  void Fill(float* left, float* right, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i, ++frame_) {
      if (frame_ >= nextChange_) {
        kind_ = std::uniform_int_distribution<int>(0, 3)(random_);
        nextChange_ = frame_ + std::uniform_int_distribution<std::uint64_t>(1, 20000)(random_);
      }
      float l = 0.0f, r = 0.0f;
      if (kind_ == 1) {
        l = noise_(random_);
        r = noise_(random_);
      } else if (kind_ == 2 && frame_ % 3001 == 0) {
        l = 0.4f;
        r = -0.25f;
      } else if (kind_ == 3) {
        l = 0.3f * static_cast<float>(std::sin(0.031 * static_cast<double>(frame_)));
        r = 0.2f * static_cast<float>(std::sin(0.0173 * static_cast<double>(frame_)));
      }
      left[i] = l;
      right[i] = r;
    }
  }

 private:
  std::mt19937 random_;
  std::uniform_real_distribution<float> noise_{-0.4f, 0.4f};
  std::uint64_t frame_ = 0, nextChange_ = 0;
  int kind_ = 0;
};

void Problem(Comparison& c, const char* what) { std::snprintf(c.problem, sizeof c.problem, "%s", what); }

// The library's machine with its smoothers at their working values, as the
// plug-in's start after its first run's tick.
void StartSmoothersAtTheirValues(const host::Machine& machine) {
  auto* delayMachine = reinterpret_cast<sondrel::DelayMachine*>(machine.Object());
  sondrel::DelayEngine& engine = delayMachine->engine;
  for (int k = 0; k < sondrel::kSmootherCount; ++k) {
    engine.smoothers[k].smoothed = engine.working.Value(sondrel::kSmoothedParameter[k]);
  }
}

Comparison Compare(const Scenario& s) {
  Comparison c;
  const Lv2World world;
  LilvHost plugin(world, s.sampleRate);
  if (!plugin.Valid()) return Problem(c, "the plug-in does not instantiate"), c;
  host::Library library;
  if (!library.Load(SONDREL_MACHINE_PATH)) return Problem(c, library.Error().c_str()), c;
  const host::DescriptionInfo description = host::ReadDescription(library.GetInfo());
  const host::ValueLayout layout = host::LayoutOf(description);
  host::Machine machine(library, static_cast<std::int32_t>(s.sampleRate));
  machine.recording = false;
  machine.Setup(nullptr);

  std::mt19937 random(s.seed);
  Phrase phrase(s.seed);
  std::int32_t raw[kParameterCount];
  for (int i = 0; i < kParameterCount; ++i) raw[i] = kParameterDescriptors[i].defaultValue;
  std::vector<float> interleaved(2 * LilvHost::kCapacity);

  for (int block = 0; block < s.blocks; ++block) {
    std::uint8_t values[host::Machine::kValueBytes];
    host::AbsentValues(description, values);
    // Some blocks move a few ports (the first one too); Silence and Infinite seldom.
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      const int moves = std::uniform_int_distribution<int>(1, 4)(random);
      for (int m = 0; m < moves; ++m) {
        const int i = std::uniform_int_distribution<int>(0, kParameterCount - 1)(random);
        const auto p = static_cast<sondrel::ParamIndex>(i);
        if ((p == sondrel::ParamIndex::Silence || p == sondrel::ParamIndex::Infinite) &&
            std::uniform_int_distribution<int>(0, 4)(random) != 0) {
          continue;
        }
        const std::int32_t r = std::uniform_int_distribution<std::int32_t>(kParameterDescriptors[i].minimum,
                                                                           kParameterDescriptors[i].maximum)(random);
        const double offset = std::uniform_real_distribution<double>(-0.45, 0.45)(random);
        plugin.Control(PortOf(p)) = PortValueOf(kParameterRows[i], r, offset);
        if (r != raw[i]) {
          raw[i] = r;
          host::PutValue(layout, values, i, r);
          ++c.changes;
        }
      }
    }
    if (block == 0) {
      for (int i = 0; i < kParameterCount; ++i) host::PutValue(layout, values, i, raw[i]);
    }
    const int pick = std::uniform_int_distribution<int>(0, 2 * static_cast<int>(std::size(kEdgeLengths)))(random);
    const std::uint32_t frames = pick < static_cast<int>(std::size(kEdgeLengths))
                                     ? kEdgeLengths[pick]
                                     : std::uniform_int_distribution<std::uint32_t>(1, 4096)(random);

    phrase.Fill(plugin.In(0), plugin.In(1), frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
      interleaved[2 * f] = plugin.In(0)[f] * kFullScale;
      interleaved[2 * f + 1] = plugin.In(1)[f] * kFullScale;
    }
    plugin.Run(frames);
    machine.Tick(values);
    if (block == 0) StartSmoothersAtTheirValues(machine);
    machine.Work(interleaved.data(), static_cast<std::int32_t>(frames), 3);

    for (std::uint32_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < 2; ++ch) {
        const float ours = plugin.Out(ch)[f] * kFullScale;
        const float theirs = interleaved[2 * f + static_cast<std::uint32_t>(ch)];
        if (std::bit_cast<std::uint32_t>(ours) == std::bit_cast<std::uint32_t>(theirs)) continue;
        if (c.differing++ == 0) {
          c.firstBlock = block;
          c.firstFrame = static_cast<std::int64_t>(f);
          c.firstChannel = ch;
          c.plugin = ours;
          c.machine = theirs;
        }
      }
    }
    c.frames += frames;
  }
  return c;
}

TEST(Equivalence, EverySampleAsTheMachineLibraryGivesItWithTheSameTicks) {
  const Scenario scenarios[] = {
      {44100.0, 11, 900}, {48000.0, 12, 900}, {96000.0, 13, 900}, {22050.0, 14, 200}, {192000.0, 15, 200},
  };
  std::vector<std::unique_ptr<ChildProcess<Comparison>>> children;
  for (const Scenario& s : scenarios) {
    children.push_back(std::make_unique<ChildProcess<Comparison>>([&s] { return Compare(s); }));
  }
  for (std::size_t k = 0; k < std::size(scenarios); ++k) {
    const Scenario& s = scenarios[k];
    const std::optional<Comparison> c = children[k]->Wait();
    ASSERT_TRUE(c.has_value()) << s.sampleRate << " Hz: the comparison's process died";
    ASSERT_STREQ(c->problem, "") << s.sampleRate << " Hz";
    std::printf("%.0f Hz, seed %u: %llu frames in %d blocks, %llu changed values, %llu samples differ\n", s.sampleRate,
                s.seed, static_cast<unsigned long long>(c->frames), s.blocks,
                static_cast<unsigned long long>(c->changes), static_cast<unsigned long long>(c->differing));
    EXPECT_GT(c->changes, static_cast<std::uint64_t>(s.blocks / 10)) << s.sampleRate << " Hz";
    EXPECT_EQ(c->differing, 0u) << s.sampleRate << " Hz, seed " << s.seed << ": first in block " << c->firstBlock
                                << ", frame " << c->firstFrame << ", channel " << c->firstChannel << ": plug-in "
                                << c->plugin << ", machine library " << c->machine;
  }
}

}  // namespace
}  // namespace sondrel_lv2_test
