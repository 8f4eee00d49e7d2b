// The tempo sync: the pure rule of the host's tempo (the port speaks when it
// changes, a message after it wins, nonsense changes nothing), and through
// the lilv host the echo of an impulse, which must come at the note value's
// time at the tempo told by time:Position messages, by the tempo port, or by
// both; after a tempo change at the new time; and a message within a block
// must act at its own frame.
#include "lv2/tempo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "lv2/ports.h"
#include "tests/lv2/lilv_host.h"
#include "tests/lv2/port_values.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

std::int32_t NoteIndex(std::string_view label) {
  for (std::int32_t i = 0; i < kNoteValueCount; ++i) {
    if (kNoteValues[i].label == label) return i;
  }
  ADD_FAILURE() << "no note value " << label;
  return 0;
}

TEST(HostTempo, ThePortSpeaksWhenItChangesAndAMessageAfterItWins) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    float port;
    double message;  // NaN: no message
    double beatsPerMinute;
  };
  const Step steps[] = {
      {120.0f, kNaN, 120.0},   // the port's first value counts
      {120.0f, 90.0, 90.0},    // a message over a port that says nothing new
      {120.0f, kNaN, 90.0},    // the unchanged port does not undo it
      {140.0f, kNaN, 140.0},   // the port moves: it speaks
      {150.0f, 100.0, 100.0},  // both speak: the message wins
      {0.0f, kNaN, 100.0},     // no tempo: nothing changes
      {-5.0f, -3.0, 100.0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<double>::infinity(), 100.0},
      {std::numeric_limits<float>::quiet_NaN(), kNaN, 100.0},
      {133.0f, kNaN, 133.0},
  };
  HostTempo tempo;
  for (const Step& s : steps) {
    tempo.FromPort(s.port);
    if (!std::isnan(s.message)) tempo.FromMessage(&s.message, nullptr);
    EXPECT_EQ(tempo.beatsPerMinute, s.beatsPerMinute) << s.port << ", " << s.message;
  }
}

TEST(HostTempo, NoteValuesLastTheirShareOfAWholeNoteAtTheBeatUnit) {
  struct Case {
    const char* note;
    double beatsPerMinute, beatUnit, seconds;
  };
  const Case cases[] = {
      {"1/4 straight", 120.0, 4.0, 0.5},      {"1/8 straight", 120.0, 4.0, 0.25}, {"1/8 dotted", 120.0, 4.0, 0.375},
      {"1/4 triplet", 120.0, 4.0, 1.0 / 3.0}, {"1/1 straight", 60.0, 4.0, 4.0},   {"1/32 straight", 120.0, 4.0, 0.0625},
      {"1/4 straight", 120.0, 8.0, 1.0},      {"1/2 dotted", 90.0, 4.0, 2.0},     {"1/16 triplet", 100.0, 4.0, 0.1},
  };
  for (const Case& c : cases) {
    HostTempo tempo;
    tempo.FromMessage(&c.beatsPerMinute, &c.beatUnit);
    EXPECT_NEAR(tempo.SecondsOf(kNoteValues[NoteIndex(c.note)]), c.seconds, 1e-12) << c.note;
  }
}

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;

// The instance with only the echo to hear: wet, no feedback.
void OneEchoOnly(LilvHost& host, std::string_view note) {
  host.Control(PortOf(ParamIndex::Mix)) = 100.0f;
  host.Control(PortOf(ParamIndex::Feedback)) = static_cast<float>(kSilentDecibels);
  host.Control(kDelaySyncPort) = static_cast<float>(NoteIndex(note));
}

// Silence long enough for the Delay's glide to end (its smoother's time
// constant is 3,333 frames), an impulse, and the seconds from it to the
// loudest output after it.
double EchoSeconds(LilvHost& host, double longest) {
  for (std::uint32_t f = 0; f < static_cast<std::uint32_t>(1.5 * kRate); f += kBlock) {
    std::fill_n(host.In(0), kBlock, 0.0f);
    std::fill_n(host.In(1), kBlock, 0.0f);
    host.Run(kBlock);
  }
  const auto frames = static_cast<std::uint32_t>((longest + 0.05) * kRate);
  float peak = 0.0f;
  std::uint32_t at = 0;
  for (std::uint32_t f = 0; f < frames; f += kBlock) {
    std::fill_n(host.In(0), kBlock, 0.0f);
    std::fill_n(host.In(1), kBlock, 0.0f);
    if (f == 0) host.In(0)[0] = host.In(1)[0] = 0.5f;
    host.Run(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      if (std::fabs(host.Out(0)[i]) > peak) {
        peak = std::fabs(host.Out(0)[i]);
        at = f + i;
      }
    }
  }
  return at / kRate;
}

// The nearest raw value's time, and a frame for the peak.
double Tolerance(double seconds) { return DelayHalfStepSeconds(seconds) + 1.0 / kRate; }

// How the host tells its tempo before an impulse: the port's value (0: left
// as it is), a message's tempo and beat unit (0: none), and the note value's
// time that the echo must take.
struct Telling {
  float port;
  double message;
  int beatUnit;
  double seconds;
};

struct SyncCase {
  const char* name;
  const char* note;
  std::vector<Telling> tellings;
};

TEST(TempoSync, TheEchoComesAtTheNoteValueOfTheHostsTempo) {
  const std::vector<SyncCase> cases = {
      {"messages", "1/8 straight", {{0.0f, 120.0, 0, 0.25}, {0.0f, 90.0, 0, 1.0 / 3.0}}},
      {"the port", "1/4 straight", {{100.0f, 0.0, 0, 0.6}, {150.0f, 0.0, 0, 0.4}}},
      {"both, the message winning",
       "1/4 straight",
       {{150.0f, 100.0, 0, 0.6}, {0.0f, 0.0, 0, 0.6}, {80.0f, 0.0, 0, 0.75}}},
      {"a beat of an eighth", "1/4 straight", {{0.0f, 120.0, 8, 1.0}}},
      {"dotted", "1/8 dotted", {{0.0f, 120.0, 0, 0.375}}},
      {"triplets", "1/4 triplet", {{0.0f, 120.0, 0, 1.0 / 3.0}}},
      {"beyond the curve's 5 s", "1/1 straight", {{0.0f, 40.0, 0, 5.0}}},
  };
  const Lv2World world;
  for (const SyncCase& c : cases) {
    LilvHost host(world, kRate);
    ASSERT_TRUE(host.Valid());
    OneEchoOnly(host, c.note);
    for (const Telling& t : c.tellings) {
      if (t.port != 0.0f) host.Control(kTempoPort) = t.port;
      if (t.message != 0.0) host.QueuePosition(0, t.message, t.beatUnit != 0 ? t.beatUnit : -1);
      EXPECT_NEAR(EchoSeconds(host, t.seconds), t.seconds, Tolerance(t.seconds)) << c.name << ", " << t.seconds << " s";
    }
  }
}

TEST(TempoSync, OffLeavesTheDelayToItsPort) {
  const Lv2World world;
  LilvHost host(world, kRate);
  ASSERT_TRUE(host.Valid());
  OneEchoOnly(host, "Off");
  host.Control(PortOf(ParamIndex::Delay)) = 123.0f;
  host.QueuePosition(0, 60.0);
  EXPECT_NEAR(EchoSeconds(host, 0.123), 0.123, Tolerance(0.123));
}

// A message stamped within a block acts at its frame: the same as a block
// split there by the host with the message at the start of the second part.
TEST(TempoSync, AMessageWithinABlockActsAtItsFrame) {
  const Lv2World world;
  LilvHost stamped(world, kRate), split(world, kRate);
  ASSERT_TRUE(stamped.Valid() && split.Valid());
  for (LilvHost* h : {&stamped, &split}) {
    h->Control(kDelaySyncPort) = static_cast<float>(NoteIndex("1/16 straight"));
    h->Control(PortOf(ParamIndex::Feedback)) = -3.0f;
  }
  constexpr std::uint32_t kAt = 300, kFrames = 1024;
  std::uint32_t frame = 0;
  for (int b = 0; b < 60; ++b) {
    std::vector<float> input(kFrames);
    for (float& v : input) v = ++frame % 1200 < 100 ? 0.25f : 0.0f;
    std::copy(input.begin(), input.end(), stamped.In(0));
    std::copy(input.begin(), input.end(), stamped.In(1));
    if (b == 5) stamped.QueuePosition(kAt, 97.0);
    stamped.Run(kFrames);
    std::vector<float> splitOut;
    for (const auto& [from, to] : {std::pair{0u, b == 5 ? kAt : kFrames}, std::pair{b == 5 ? kAt : kFrames, kFrames}}) {
      if (from == to) continue;
      std::copy(input.begin() + from, input.begin() + to, split.In(0));
      std::copy(input.begin() + from, input.begin() + to, split.In(1));
      if (b == 5 && from == kAt) split.QueuePosition(0, 97.0);
      split.Run(to - from);
      splitOut.insert(splitOut.end(), split.Out(0), split.Out(0) + (to - from));
    }
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(stamped.Out(0)[i]), std::bit_cast<std::uint32_t>(splitOut[i]))
          << "block " << b << ", frame " << i;
    }
  }
}

}  // namespace
}  // namespace sondrel_lv2_test
