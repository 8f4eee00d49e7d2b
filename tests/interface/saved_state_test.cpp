// The 17-byte saved state through the host's reader and writer.
#include <gtest/gtest.h>

#include "tests/interface/sound_fixture.h"

namespace {

using sondrel_test::Impulse;
using sondrel_test::MaxMagnitude;
using sondrel_test::Song;

using Bytes = std::vector<std::uint8_t>;

// One version byte and four channels of four bytes, 1 + 4 * 4 = 17. A channel of four 0xFF bytes
// is -1, meaning none.
const Bytes kNoChannels = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int Reads(const host::Machine& m) {
  int n = 0;
  for (const host::Event& e : m.events) n += e.what == "reader";
  return n;
}

TEST(SavedState, MachineWithoutChannelsSavesVersionAndFourNones) {
  Song song;
  EXPECT_EQ(song.machine->Save(), kNoChannels);
  std::vector<std::size_t> writes;
  for (const host::Event& e : song.machine->events) {
    if (e.what == "writer") writes.push_back(e.words[0]);
  }
  EXPECT_EQ(writes, (std::vector<std::size_t>{1, 4, 4, 4, 4}));
}

TEST(SavedState, OtherVersionsReadOneByteOnly) {
  for (std::uint8_t version : {0, 2, 255}) {
    Bytes state = kNoChannels;
    state[0] = version;
    state[1] = 3;  // would be a channel under version 1
    Song song(44100, {}, &state);
    // An unknown version ends the load after its first byte; under version 1 there would be five
    // reads.
    EXPECT_EQ(Reads(*song.machine), 1) << int(version);
    EXPECT_EQ(song.machine->Save(), kNoChannels) << "no channel came from it";
  }
}

TEST(SavedState, LoadingClearsTheDelayLines) {
  Song song(44100, {{"Mix", 128}, {"Delay", 16384}});
  song.Settle();
  std::vector<float> v = Impulse(256, 20000.0f, 20000.0f);
  song.Run(v);
  // The impulse is still on its way through the delay when the state is loaded. Had the lines kept
  // it, its echo would come out in the frames below.
  song.machine->Load(&kNoChannels);
  std::vector<float> after(2 * 4096, 0.0f);
  song.Run(after);
  // Only the filters' own tail, which loading leaves alone, comes back.
  EXPECT_LT(MaxMagnitude(after, 0, 0, 4096), 100.0f);
  EXPECT_LT(MaxMagnitude(after, 1, 0, 4096), 100.0f);
}

TEST(SavedState, ShortStateIsTakenWithoutHarm) {
  // These lengths end the data before the version, right after it, after one whole channel, and
  // one byte short of the full state. Save still writes all 17 bytes.
  for (std::size_t length : {0u, 1u, 5u, 16u}) {
    Bytes state(kNoChannels.begin(), kNoChannels.begin() + length);
    Song song(44100, {}, &state);
    std::vector<float> v(2 * 256, 100.0f);
    song.Run(v);
    EXPECT_EQ(song.machine->Save().size(), 17u);
  }
}

}  // namespace
