// Many machines in one program: each takes its own memory in one allocation
// and gives it back, the noise generator is one for all of them, and so is
// the value-text buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "auxbus/auxbus_test_api.h"
#include "tests/support/saved_channels.h"
#include "tests/torture/torture_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's allocator
#else
#include <malloc.h>
#endif

namespace {

using sondrel_test::ParameterAt;
using sondrel_test::Song;

constexpr int kMachines = 64;
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Both delay lines of 2^20 floats, and the rest of the engine: the design
// puts the whole machine in a little over 8 MiB.
constexpr std::size_t kMachineSmallest = 8 * kMiB;
constexpr std::size_t kMachineLargest = 8 * kMiB + 256 * 1024;  // allocator and host stand-in overhead included
// What may stay held after every machine is gone: the allocator's own
// bookkeeping natively; on Windows the heap also keeps what it committed for
// small blocks (1.7 MiB seen under Wine), still far below one machine.
#if defined(_WIN32)
constexpr std::size_t kLeftHeld = 4 * kMiB;
#else
constexpr std::size_t kLeftHeld = 64 * 1024;
#endif

// Bytes the program holds from its allocator; on Windows, its committed
// private memory, region by region.
std::size_t HeldBytes() {
#if defined(_WIN32)
  std::size_t held = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) held += region.RegionSize;
  }
  return held;
#elif defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

class ManyInstances : public ::testing::Test {
 protected:
  void SetUp() override { AuxBusTest_Reset(); }
  void TearDown() override { AuxBusTest_Reset(); }
};

TEST_F(ManyInstances, EachMachineTakesItsOwnMemoryAndGivesItAllBack) {
  std::mt19937 rng(static_cast<std::uint32_t>(sondrel_test::Torture().seed));
  const std::size_t before = HeldBytes();
  bool counted = false;
  {
    std::vector<std::unique_ptr<Song>> songs;
    for (int i = 0; i < kMachines; ++i) {
      // A few of them close loops through the bus, in pairs on one channel.
      const std::vector<std::uint8_t> state = sondrel_test::SavedLoop(100 + i / 2, -1);
      songs.push_back(std::make_unique<Song>(sondrel_test::kTortureRates[i % sondrel_test::kTortureRateCount],
                                             sondrel_test::Settings{{"Mix", 100}}, i < 8 ? &state : nullptr));
    }
    const std::size_t held = HeldBytes();
    // Under valgrind the allocator is valgrind's, and its figures stay 0;
    // memcheck itself then watches for what is not given back.
    counted = before != 0 && held > before;
    if (counted) {
      const std::size_t each = (held - before) / kMachines;
      EXPECT_GE(each, kMachineSmallest);
      EXPECT_LE(each, kMachineLargest);
    }
    // Interleaved work on all of them, then destruction in random order.
    std::vector<float> block;
    for (int call = 0; call < 20 * kMachines; ++call) {
      Song& song = *songs[rng() % kMachines];
      const int frames = 1 + static_cast<int>(rng() % 256);
      block = sondrel_test::Noise(frames, 20000.0f, rng());
      song.machine->TickAbsent();
      song.machine->Work(block.data(), frames, 3);
      for (int i = 0; i < 2 * frames; ++i) ASSERT_TRUE(std::isfinite(block[i]));
    }
    while (!songs.empty()) songs.erase(songs.begin() + static_cast<std::ptrdiff_t>(rng() % songs.size()));
  }
  for (int c = 100; c < 104; ++c) EXPECT_EQ(AuxBusTest_RegistrationCount(c), 0) << c;
  const std::size_t after = HeldBytes();
  if (counted) {
    EXPECT_LE(after, before + kLeftHeld) << "held before " << before << ", after " << after;
  }
}

// The noise value t - 2^23 (t the register's bits 24 to 46) scaled by 2^-8
// and 10^-6, as the flow keeps it: a float. Its steps are wider than a
// float's spacing there, so every t has its own float.
std::uint32_t NoiseBits(float v) {
  const long long estimate = std::llround(static_cast<double>(v) / (0.00390625 * 1e-6)) + (1LL << 23);
  for (long long t = estimate - 2; t <= estimate + 2; ++t) {
    if (static_cast<float>(static_cast<double>(t - (1LL << 23)) * 0.00390625 * 1e-6) == v)
      return static_cast<std::uint32_t>(t);
  }
  ADD_FAILURE() << v << " is no noise value";
  return 0;
}

// Right after initialisation the lines hold zeros and the taps nothing, so
// each channel's first read is the noise value itself, and at Mix 128 it is
// the output. Each read steps the one shared register, whose next value
// holds the bits of the last shifted down by one: so the values that 64
// machines give, one frame each in any order, left before right, form one
// unbroken run of the register.
TEST_F(ManyInstances, EveryFrameOfEveryMachineTakesTheNextTwoNoiseValues) {
  std::vector<std::unique_ptr<Song>> songs;
  for (int i = 0; i < kMachines; ++i)
    songs.push_back(std::make_unique<Song>(44100, sondrel_test::Settings{{"Mix", 128}}));
  std::vector<int> order(kMachines);
  for (int i = 0; i < kMachines; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::vector<std::uint32_t> run;
  for (int i : order) {
    songs[static_cast<std::size_t>(i)]->machine->Load(nullptr);
    float frame[2] = {0.0f, 0.0f};
    songs[static_cast<std::size_t>(i)]->machine->Work(frame, 1, 3);
    run.push_back(NoiseBits(frame[0]));
    run.push_back(NoiseBits(frame[1]));
  }
  for (std::size_t j = 1; j < run.size(); ++j) {
    ASSERT_EQ(run[j] & 0x3FFFFFu, run[j - 1] >> 1) << "value " << j << " does not follow the one before it";
  }
}

TEST_F(ManyInstances, AllMachinesShareOneValueTextBuffer) {
  std::vector<std::unique_ptr<Song>> songs;
  for (int i = 0; i < kMachines; ++i) songs.push_back(std::make_unique<Song>());
  const int delay = ParameterAt("Delay");
  const int mix = ParameterAt("Mix");
  const char* buffer = songs[0]->machine->ValueText(delay, 0);
  for (int i = 0; i < kMachines; ++i) {
    const char* text = songs[static_cast<std::size_t>(i)]->machine->ValueText(delay, 512 * i);
    EXPECT_EQ(text, buffer) << "machine " << i;
    const std::string formatted = text;
    // A fixed text is a constant of its own and leaves the buffer alone.
    const char* dry = songs[static_cast<std::size_t>((i * 7) % kMachines)]->machine->ValueText(mix, 0);
    EXPECT_STREQ(dry, "Dry");
    EXPECT_NE(dry, buffer);
    EXPECT_EQ(std::string(buffer), formatted) << "machine " << i;
  }
  EXPECT_STREQ(buffer, songs[0]->machine->ValueText(delay, 512 * (kMachines - 1))) << "the last text written";
}

}  // namespace
