// The plug-in's face driven as a host and a musician drive it: loaded by its
// descriptor into a parent window on a virtual display, moved with real X
// input, told of port changes; what it writes back through write_function
// is checked, and what it shows through its test interface (the texts it
// drew, the echo train it holds, the loop gain its curve is drawn from),
// never its pixels. The echo train must be the plug-in's own impulse
// response, sample for sample, as a fresh instance run through lilv gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "laws/parameter_rows.h"
#include "lv2/ports.h"
#include "params/loop_gain.h"
#include "params/ratio_table.h"
#include "params/value_text.h"
#include "tests/lv2/lilv_host.h"
#include "tests/lv2/port_values.h"
#include "tests/lv2ui/ui_host.h"
#include "tests/lv2ui/virtual_display.h"

namespace sondrel_ui_test {
namespace {

using sondrel::ParamIndex;
using sondrel::RowOf;
using sondrel::lv2::PortOf;
using sondrel_lv2_test::PortValueOf;

constexpr int kDelayTop = 32768;

#define NEEDS_DISPLAY()                                                                     \
  if (!TheDisplay().Started()) GTEST_SKIP() << "Xvfb is not installed: no virtual display"; \
  static_assert(true)

// A face on the virtual display, or the test's failure saying why not.
#define MAKE_FACE(name, ...) \
  UiHost name{__VA_ARGS__};  \
  ASSERT_TRUE(name.Valid()) << name.Problem()

float ValueOf(ParamIndex p, std::int32_t raw) { return PortValueOf(RowOf(p), raw); }

// The raw value a port value names, as the machine's rows read it back.
std::int32_t RawOf(ParamIndex p, float value) {
  const sondrel::ParameterRow& row = RowOf(p);
  const sondrel::UnitLaw* law = sondrel::MainUnit(row);
  if (law == nullptr) return static_cast<std::int32_t>(std::lround(value));
  return sondrel::NearestRaw(sondrel::RealRawOf(*law, value, row.descriptor.maximum), row.descriptor.minimum,
                             row.descriptor.maximum);
}

// The machine's value text as the face shows it: UTF-8, no line break.
std::string MachineText(ParamIndex p, std::int32_t raw) {
  sondrel::RatioTable ratios;
  ratios.Build();
  std::string s;
  for (const char* c = sondrel::ValueText(ratios, sondrel::Index(p), raw); *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (b == '\n') continue;
    if (b == 0xB0) {
      s += "\xC2\xB0";
    } else {
      s += *c;
    }
  }
  return s;
}

// Where a press lands on a widget: a knob's dial, a switch's middle, a
// choice's left or right half.
struct Point {
  int x, y;
};
Point CentreOf(const sondrel::ui::WidgetFacts& w) { return {w.x + w.width / 2, w.y + w.height * 2 / 5}; }
Point RightHalf(const sondrel::ui::WidgetFacts& w) { return {w.x + w.width * 3 / 4, w.y + w.height * 2 / 3}; }

// Every port the face wrote to, once each.
std::vector<std::uint32_t> PortsWritten(const UiHost& host) {
  std::vector<std::uint32_t> ports;
  for (const Written& w : host.Writes()) {
    if (ports.empty() || ports.back() != w.port) ports.push_back(w.port);
  }
  return ports;
}

// ---- Input --------------------------------------------------------------

struct DragCase {
  ParamIndex parameter;
  int pixels;
  bool fine;
  std::int32_t rawMoved;  // a drag over 200 pixels crosses the whole range; with Shift a tenth of that
};

void PrintTo(const DragCase& c, std::ostream* os) {
  *os << sondrel::RowOf(c.parameter).descriptor.shortLabel << " up " << c.pixels << (c.fine ? " px, fine" : " px");
}

class FaceDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(FaceDrag, MovesItsPortAloneByTheDistance) {
  NEEDS_DISPLAY();
  const DragCase c = GetParam();
  MAKE_FACE(host);
  const std::uint32_t port = PortOf(c.parameter);
  const sondrel::ui::WidgetFacts w = host.Widget(port);
  const Point at = CentreOf(w);
  host.DragUp(at.x, at.y, c.pixels, c.fine);
  ASSERT_FALSE(host.Writes().empty());
  EXPECT_EQ(PortsWritten(host), std::vector<std::uint32_t>{port});
  const std::int32_t start = RowOf(c.parameter).descriptor.defaultValue;
  EXPECT_EQ(RawOf(c.parameter, host.Writes().back().value), start + c.rawMoved);
  // Every value written is the reading of a whole raw value.
  for (const Written& v : host.Writes()) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.value),
              std::bit_cast<std::uint32_t>(ValueOf(c.parameter, RawOf(c.parameter, v.value))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, FaceDrag,
    ::testing::Values(DragCase{ParamIndex::Delay, 40, false, 6554}, DragCase{ParamIndex::Delay, 40, true, 655},
                      DragCase{ParamIndex::Feedback, 50, false, 32}, DragCase{ParamIndex::Feedback, 50, true, 3},
                      DragCase{ParamIndex::Highpass, 100, false, 64}, DragCase{ParamIndex::Mix, 400, false, 128 - 78}));

TEST(FaceDrag, FineDragMovesLessThanACoarseOne) {
  NEEDS_DISPLAY();
  std::int32_t moved[2] = {};
  for (const bool fine : {false, true}) {
    MAKE_FACE(host);
    const Point at = CentreOf(host.Widget(PortOf(ParamIndex::Delay)));
    host.DragUp(at.x, at.y, 21, fine);
    ASSERT_FALSE(host.Writes().empty());
    moved[fine] = RawOf(ParamIndex::Delay, host.Writes().back().value) - 26045;
  }
  EXPECT_GT(moved[0], 0);
  EXPECT_GT(moved[1], 0);
  EXPECT_LT(moved[1] * 5, moved[0]);
}

struct DefaultCase {
  ParamIndex parameter;
  std::int32_t movedTo;  // where the host has moved it before the double-click
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
  *os << sondrel::RowOf(c.parameter).descriptor.shortLabel << " from " << c.movedTo;
}

class FaceDoubleClick : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(FaceDoubleClick, RestoresTheDefault) {
  NEEDS_DISPLAY();
  const DefaultCase c = GetParam();
  MAKE_FACE(host);
  const std::uint32_t port = PortOf(c.parameter);
  host.PortEvent(port, ValueOf(c.parameter, c.movedTo));
  host.Pump();
  const Point at = RightHalf(host.Widget(port));
  host.MoveTo(at.x, at.y);
  host.Click(1);
  host.Click(1);
  ASSERT_FALSE(host.Writes().empty());
  EXPECT_EQ(PortsWritten(host), std::vector<std::uint32_t>{port});
  const std::int32_t fallback = RowOf(c.parameter).descriptor.defaultValue;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(host.Writes().back().value),
            std::bit_cast<std::uint32_t>(ValueOf(c.parameter, fallback)));
  EXPECT_EQ(host.Widget(port).drawnText, MachineText(c.parameter, fallback));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaceDoubleClick,
                         ::testing::Values(DefaultCase{ParamIndex::Delay, 12000},
                                           DefaultCase{ParamIndex::Feedback, 128}, DefaultCase{ParamIndex::Pingpong, 1},
                                           DefaultCase{ParamIndex::DelayRatio, 30}));

struct WheelCase {
  ParamIndex parameter;
  int button;  // 4 up, 5 down
  bool fine;
  std::int32_t rawMoved;
};

void PrintTo(const WheelCase& c, std::ostream* os) {
  *os << sondrel::RowOf(c.parameter).descriptor.shortLabel << " button " << c.button << (c.fine ? ", fine" : "");
}

class FaceWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(FaceWheel, StepsItsPort) {
  NEEDS_DISPLAY();
  const WheelCase c = GetParam();
  MAKE_FACE(host);
  const std::uint32_t port = PortOf(c.parameter);
  const Point at = CentreOf(host.Widget(port));
  host.MoveTo(at.x, at.y);
  if (c.fine) host.Shift(true);
  host.Click(c.button);
  if (c.fine) host.Shift(false);
  ASSERT_EQ(host.Writes().size(), 1u);
  EXPECT_EQ(host.Writes()[0].port, port);
  EXPECT_EQ(RawOf(c.parameter, host.Writes()[0].value), RowOf(c.parameter).descriptor.defaultValue + c.rawMoved);
}

INSTANTIATE_TEST_SUITE_P(KnobsAndChoices, FaceWheel,
                         ::testing::Values(WheelCase{ParamIndex::Delay, 4, false, kDelayTop / 128},
                                           WheelCase{ParamIndex::Delay, 5, false, -kDelayTop / 128},
                                           WheelCase{ParamIndex::Delay, 4, true, 1},
                                           WheelCase{ParamIndex::Lowpass, 5, false, -1},
                                           WheelCase{ParamIndex::DelayRatio, 4, false, 1},
                                           WheelCase{ParamIndex::ModWaveform, 4, false, 1}));

TEST(FaceClick, FlipsASwitchAndStepsAChoice) {
  NEEDS_DISPLAY();
  MAKE_FACE(host);
  const Point pingpong = CentreOf(host.Widget(PortOf(ParamIndex::Pingpong)));
  host.MoveTo(pingpong.x, pingpong.y);
  host.Click(1);
  const sondrel::ui::WidgetFacts ratio = host.Widget(PortOf(ParamIndex::DelayRatio));
  host.MoveTo(ratio.x + ratio.width / 5, ratio.y + ratio.height * 2 / 3);
  host.Click(1);
  ASSERT_EQ(host.Writes().size(), 2u);
  EXPECT_EQ(host.Writes()[0].port, PortOf(ParamIndex::Pingpong));
  EXPECT_EQ(host.Writes()[0].value, 1.0f);
  EXPECT_EQ(host.Writes()[1].port, PortOf(ParamIndex::DelayRatio));
  EXPECT_EQ(host.Writes()[1].value, 20.0f);
}

// ---- What the host tells it -----------------------------------------------

struct TextCase {
  std::uint32_t port;
  float value;
  std::string text;
};

std::vector<TextCase> TextCases() {
  using enum ParamIndex;
  std::vector<TextCase> cases;
  for (const auto& [p, raw] : std::vector<std::pair<ParamIndex, std::int32_t>>{{Delay, 15951},
                                                                               {Delay, 32768},
                                                                               {Feedback, 0},
                                                                               {Feedback, 100},
                                                                               {ModStereo, 32},
                                                                               {DelayRatio, 28},
                                                                               {Mix, 128},
                                                                               {InPan, 1},
                                                                               {Lowpass, 64},
                                                                               {Pingpong, 1},
                                                                               {ModSpeed, 80}}) {
    cases.push_back({PortOf(p), ValueOf(p, raw), MachineText(p, raw)});
  }
  cases.push_back({sondrel::lv2::kDelaySyncPort, 11.0f, "1/8 dotted"});
  cases.push_back({sondrel::lv2::kTempoPort, 96.5f, "96.5 bpm"});
  return cases;
}

void PrintTo(const TextCase& c, std::ostream* os) { *os << "port " << c.port << " = " << c.value; }

class FacePortEvent : public ::testing::TestWithParam<TextCase> {};

TEST_P(FacePortEvent, ChangesTheTextDrawnAndWritesNothingBack) {
  NEEDS_DISPLAY();
  const TextCase c = GetParam();
  MAKE_FACE(host);
  const std::string before = host.Widget(c.port).drawnText;
  EXPECT_FALSE(before.empty());
  EXPECT_NE(before, c.text);
  host.PortEvent(c.port, c.value);
  host.Pump();
  EXPECT_EQ(host.Widget(c.port).drawnText, c.text);
  EXPECT_TRUE(host.Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, FacePortEvent, ::testing::ValuesIn(TextCases()));

TEST(FacePortEvent, TheSyncShowsItsTimeOnTheDelay) {
  NEEDS_DISPLAY();
  MAKE_FACE(host);
  host.PortEvent(sondrel::lv2::kTempoPort, 96.0f);
  host.PortEvent(sondrel::lv2::kDelaySyncPort, 11.0f);  // 1/8 dotted: 0.1875 of 4 beats at 96 bpm
  host.Pump();
  const double seconds = 0.1875 * 4 * 60 / 96.0;
  const std::int32_t raw = sondrel::NearestRaw(
      sondrel::RealRawOf(*sondrel::FindUnitLaw(RowOf(ParamIndex::Delay), "s"), seconds, kDelayTop), 0, kDelayTop);
  EXPECT_EQ(host.Widget(PortOf(ParamIndex::Delay)).drawnText, MachineText(ParamIndex::Delay, raw));
}

// ---- The pictures -------------------------------------------------------

struct TrainCase {
  const char* name;
  float sampleRate;
  std::vector<std::pair<std::uint32_t, float>> ports;
};

std::vector<TrainCase> TrainCases() {
  using enum ParamIndex;
  const auto port = [](ParamIndex p, std::int32_t raw) { return std::make_pair(PortOf(p), ValueOf(p, raw)); };
  return {
      {"defaults", 48000.0f, {}},
      {"bouncing",
       44100.0f,
       {port(Pingpong, 1), port(InPan, 20), port(Feedback, 110), port(Delay, 20000), port(DelayRatio, 28),
        port(Lowpass, 90), port(LowQ, 1)}},
      {"synced",
       48000.0f,
       {{sondrel::lv2::kTempoPort, 96.0f},
        {sondrel::lv2::kDelaySyncPort, 11.0f},
        port(Highpass, 60),
        port(HighQ, 1),
        port(ModDepth, 40),
        port(ModSpeed, 90),
        port(ModStereo, 64)}},
      {"no feedback, short", 96000.0f, {port(Feedback, 0), port(Delay, 16000), port(Mix, 128)}},
  };
}

void PrintTo(const TrainCase& c, std::ostream* os) { *os << c.name << " at " << c.sampleRate << " Hz"; }

class FaceEchoTrain : public ::testing::TestWithParam<TrainCase> {};

// The plug-in's impulse response from a fresh instance through lilv, as long
// as the face's train.
void ExpectPluginsOwnResponse(const sondrel::ui::EchoTrainFacts& train) {
  const sondrel_lv2_test::Lv2World world;
  ASSERT_NE(world.Plugin(), nullptr) << "the bundle is not on LV2_PATH";
  sondrel_lv2_test::LilvHost plugin(world, train.sampleRate);
  ASSERT_TRUE(plugin.Valid());
  for (std::uint32_t p = sondrel::lv2::kFirstParameterPort; p < sondrel::lv2::kControlPort; ++p) {
    plugin.Control(p) = train.ports[p];
  }
  plugin.Control(sondrel::lv2::kEnabledPort) = 1.0f;
  std::uint64_t differing = 0, first = train.frames;
  for (std::uint64_t done = 0; done < train.frames;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(1024, train.frames - done));
    for (int c = 0; c < 2; ++c) std::fill_n(plugin.In(c), n, 0.0f);
    if (done == 0) plugin.In(0)[0] = plugin.In(1)[0] = 1.0f;
    plugin.Run(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool same =
          std::bit_cast<std::uint32_t>(plugin.Out(0)[i]) == std::bit_cast<std::uint32_t>(train.left[done + i]) &&
          std::bit_cast<std::uint32_t>(plugin.Out(1)[i]) == std::bit_cast<std::uint32_t>(train.right[done + i]);
      if (!same) {
        ++differing;
        first = std::min(first, done + i);
      }
    }
    done += n;
  }
  EXPECT_EQ(differing, 0u) << "first at frame " << first << " of " << train.frames;
}

TEST_P(FaceEchoTrain, IsThePluginsImpulseResponse) {
  NEEDS_DISPLAY();
  const TrainCase c = GetParam();
  MAKE_FACE(host, HostOptions{c.sampleRate, 1.0f});
  for (const auto& [port, value] : c.ports) host.PortEvent(port, value);
  ASSERT_TRUE(host.WaitForTrain());
  sondrel::ui::EchoTrainFacts train{};
  ASSERT_TRUE(host.Train(train));
  EXPECT_EQ(train.sampleRate, c.sampleRate);
  for (const auto& [port, value] : c.ports) EXPECT_EQ(train.ports[port], value) << "port " << port;
  // Echoes after the impulse itself, and never more than the longest train.
  const auto dry = static_cast<std::uint64_t>(c.sampleRate * 0.001);
  ASSERT_GT(train.frames, dry);
  EXPECT_TRUE(std::any_of(train.left + dry, train.left + train.frames, [](float x) { return std::fabs(x) > 1e-4f; }));
  EXPECT_LE(train.frames, static_cast<std::uint64_t>(c.sampleRate * 10.0) + 1);
  ExpectPluginsOwnResponse(train);
}

INSTANTIATE_TEST_SUITE_P(Settings, FaceEchoTrain, ::testing::ValuesIn(TrainCases()), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// The face starts its one instance again for each train: the second train
// is a fresh instance's too, though the first ran with other settings.
TEST(FaceEchoTrain, EachTrainIsAFreshInstances) {
  NEEDS_DISPLAY();
  MAKE_FACE(host);
  host.PortEvent(PortOf(ParamIndex::Infinite), 1.0f);
  host.PortEvent(PortOf(ParamIndex::Delay), ValueOf(ParamIndex::Delay, 14000));
  ASSERT_TRUE(host.WaitForTrain());
  host.PortEvent(PortOf(ParamIndex::Infinite), 0.0f);
  host.PortEvent(PortOf(ParamIndex::Feedback), ValueOf(ParamIndex::Feedback, 120));
  ASSERT_TRUE(host.WaitForTrain());
  sondrel::ui::EchoTrainFacts train{};
  ASSERT_TRUE(host.Train(train));
  EXPECT_EQ(train.ports[PortOf(ParamIndex::Infinite)], 0.0f);
  ExpectPluginsOwnResponse(train);
}

TEST(FaceEchoTrain, TakesTheHostsSampleRateOrElse48kHz) {
  NEEDS_DISPLAY();
  for (const auto& [given, expected] : std::vector<std::pair<std::optional<float>, double>>{
           {std::nullopt, 48000.0}, {44100.0f, 44100.0}, {192000.0f, 192000.0}}) {
    MAKE_FACE(host, HostOptions{given, 1.0f});
    ASSERT_TRUE(host.WaitForTrain());
    sondrel::ui::EchoTrainFacts train{};
    ASSERT_TRUE(host.Train(train));
    EXPECT_EQ(train.sampleRate, expected);
  }
}

struct LoopCase {
  std::int32_t feedback, lowpass, lowQ, highpass, highQ, fbToFx;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << "feedback " << c.feedback << ", lowpass " << c.lowpass << (c.lowQ ? " Q" : "") << ", highpass " << c.highpass
      << (c.highQ ? " Q" : "") << (c.fbToFx ? "" : ", filters beside the loop");
}

class FaceLoopGain : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FaceLoopGain, IsTheLoopGainOfTheWorkingValues) {
  NEEDS_DISPLAY();
  const LoopCase c = GetParam();
  MAKE_FACE(host, HostOptions{44100.0f, 1.0f});
  using enum ParamIndex;
  host.PortEvent(PortOf(Feedback), ValueOf(Feedback, c.feedback));
  host.PortEvent(PortOf(Lowpass), ValueOf(Lowpass, c.lowpass));
  host.PortEvent(PortOf(LowQ), ValueOf(LowQ, c.lowQ));
  host.PortEvent(PortOf(Highpass), ValueOf(Highpass, c.highpass));
  host.PortEvent(PortOf(HighQ), ValueOf(HighQ, c.highQ));
  host.PortEvent(PortOf(FbToFx), ValueOf(FbToFx, c.fbToFx));
  host.Pump();
  const float knob = static_cast<float>(c.feedback) / 128.0f;
  const sondrel::LoopGain expected = sondrel::LoopGain::Of(
      knob * knob, static_cast<float>(c.lowpass) / 128.0f, static_cast<float>(c.lowQ),
      static_cast<float>(c.highpass) / 128.0f, static_cast<float>(c.highQ), static_cast<float>(c.fbToFx), 44100.0);
  for (const double hz : {25.0, 200.0, 900.0, 4000.0, 15000.0}) {
    EXPECT_EQ(host.LoopGainAt(hz), expected.At(hz)) << hz << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, FaceLoopGain,
                         ::testing::Values(LoopCase{80, 128, 0, 0, 0, 1}, LoopCase{128, 60, 1, 40, 1, 1},
                                           LoopCase{127, 20, 0, 90, 0, 1}, LoopCase{100, 60, 1, 40, 1, 0},
                                           LoopCase{0, 128, 0, 0, 0, 1}));

// ---- Its size -------------------------------------------------------------

TEST(FaceSize, FollowsTheHostsScaleFactor) {
  NEEDS_DISPLAY();
  MAKE_FACE(one, HostOptions{48000.0f, 1.0f});
  MAKE_FACE(two, HostOptions{48000.0f, 2.0f});
  ASSERT_GT(one.RequestedWidth(), 200);
  ASSERT_GT(one.RequestedHeight(), 200);
  EXPECT_NEAR(two.RequestedWidth(), 2 * one.RequestedWidth(), 1);
  EXPECT_NEAR(two.RequestedHeight(), 2 * one.RequestedHeight(), 1);
  // The widgets scale with it.
  const sondrel::ui::WidgetFacts small = one.Widget(PortOf(ParamIndex::Delay));
  const sondrel::ui::WidgetFacts large = two.Widget(PortOf(ParamIndex::Delay));
  EXPECT_NEAR(large.width, 2 * small.width, 1);
  EXPECT_NEAR(large.x, 2 * small.x, 1);
}

TEST(FaceSize, ADragAtTwiceTheScaleTakesTwiceTheDistance) {
  NEEDS_DISPLAY();
  MAKE_FACE(host, HostOptions{48000.0f, 2.0f});
  const Point at = CentreOf(host.Widget(PortOf(ParamIndex::Delay)));
  host.DragUp(at.x, at.y, 80, false);
  ASSERT_FALSE(host.Writes().empty());
  EXPECT_EQ(RawOf(ParamIndex::Delay, host.Writes().back().value), 26045 + 6554);
}

}  // namespace
}  // namespace sondrel_ui_test
