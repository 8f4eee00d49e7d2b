// The output's format against its length: what a 32-bit header can count.
#include "tools/audio_file.h"

#include <gtest/gtest.h>

#include "tools/errors.h"

namespace sondrel::render {
namespace {

// The stereo frames of a format's largest data that a 32-bit header counts.
std::int64_t MostFrames(int bytesPerSample) { return kMostThirtyTwoBitData / (2 * bytesPerSample); }

// Float stereo passes 4 GiB after 3.4 hours at 44.1 kHz: one frame past the
// bound makes a WAV an RF64, and leaves every other format as it was, or
// (AIFF, AU) refuses it; an unknown length makes a WAV an RF64, which
// libsndfile writes as plain WAV while it stays small.
TEST(FitToLength, WavThatMayPassFourGiBIsRf64) {
  struct Case {
    const char* path;
    int bits;
    std::int64_t frames;
    int major;     // after fitting
    bool mayPass;  // RF64 that may turn plain
    bool refused;
  };
  const std::int64_t floats = MostFrames(4);
  const Case cases[] = {
      {"a.wav", 32, floats, SF_FORMAT_WAVEX, false, false},
      {"a.wav", 32, floats + 1, SF_FORMAT_RF64, true, false},
      {"a.wav", 32, -1, SF_FORMAT_RF64, true, false},
      {"a.wav", 16, MostFrames(2), SF_FORMAT_WAV, false, false},
      {"a.wav", 16, MostFrames(2) + 1, SF_FORMAT_RF64, true, false},
      {"a.wav", 24, MostFrames(3) + 1, SF_FORMAT_RF64, true, false},
      {"a.w64", 32, floats + 1, SF_FORMAT_W64, false, false},
      {"a.caf", 32, -1, SF_FORMAT_CAF, false, false},
      {"a.aiff", 32, floats, SF_FORMAT_AIFF, false, false},
      {"a.aiff", 32, floats + 1, SF_FORMAT_AIFF, false, true},
      {"a.au", 16, MostFrames(2) + 1, SF_FORMAT_AU, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ", " + std::to_string(c.bits) + " bits, " + std::to_string(c.frames));
    OutputFormat f = ChooseOutputFormat(c.path, c.bits);
    if (c.refused) {
      EXPECT_THROW(FitToLength(f, c.frames, c.path), InputError);
      continue;
    }
    FitToLength(f, c.frames, c.path);
    EXPECT_EQ(f.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(f.mayPassFourGiB, c.mayPass);
    EXPECT_EQ(f.mostDataBytes, 0);
  }
  // AIFF from a pipe, whose length is not known: bounded while it is written.
  OutputFormat aiff = ChooseOutputFormat("a.aiff", 16);
  FitToLength(aiff, -1, "a.aiff");
  EXPECT_EQ(aiff.mostDataBytes, kMostThirtyTwoBitData);
}

}  // namespace
}  // namespace sondrel::render
