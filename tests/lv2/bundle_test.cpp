// The bundle as a host reads it through lilv: found through LV2_PATH in this
// build, every port where the port table puts it, each parameter's port with
// its range and default at the readings of the parameter's raw range and
// default and its labels the machine's own texts; and an instance that
// reports no latency, runs in place, without the URID map, and starts as
// new on a second activation.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "machine/parameter_table.h"
#include "params/ratio_table.h"
#include "params/value_text.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/lilv_host.h"
#include "tests/lv2/port_values.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

class Bundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world = std::make_unique<Lv2World>(); }
  static void TearDownTestSuite() { world.reset(); }

  static const LilvPlugin* Plugin() { return world->Plugin(); }
  static const LilvPort* PortAt(std::uint32_t index) { return lilv_plugin_get_port_by_index(Plugin(), index); }
  static bool PortIs(std::uint32_t index, const char* uri) {
    LilvNode* node = world->Uri(uri);
    const bool is =
        lilv_port_is_a(Plugin(), PortAt(index), node) || lilv_port_has_property(Plugin(), PortAt(index), node);
    lilv_node_free(node);
    return is;
  }
  static std::string PortUri(std::uint32_t index, const char* predicate) {
    LilvNode* p = world->Uri(predicate);
    LilvNode* value = lilv_port_get(Plugin(), PortAt(index), p);
    const std::string s = value != nullptr ? lilv_node_as_string(value) : "";
    lilv_node_free(value);
    lilv_node_free(p);
    return s;
  }
  static std::map<float, std::string> ScalePoints(std::uint32_t index) {
    std::map<float, std::string> points;
    LilvScalePoints* all = lilv_port_get_scale_points(Plugin(), PortAt(index));
    LILV_FOREACH(scale_points, i, all) {
      const LilvScalePoint* p = lilv_scale_points_get(all, i);
      points[lilv_node_as_float(lilv_scale_point_get_value(p))] = lilv_node_as_string(lilv_scale_point_get_label(p));
    }
    lilv_scale_points_free(all);
    return points;
  }

  static std::unique_ptr<Lv2World> world;
};

std::unique_ptr<Lv2World> Bundle::world;

TEST_F(Bundle, IsFoundThroughLv2PathInThisBuild) {
  const char* path = std::getenv("LV2_PATH");
  ASSERT_NE(Plugin(), nullptr) << "no " << kPluginUri << " in LV2_PATH=" << (path != nullptr ? path : "");
  char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(Plugin())), nullptr);
  EXPECT_EQ(std::string(bundle), std::string(SONDREL_LV2_BUNDLE) + "/");
  lilv_free(bundle);
  EXPECT_TRUE(lilv_plugin_verify(Plugin()));
  EXPECT_EQ(lilv_plugin_get_num_ports(Plugin()), kPortCount);
  LilvNode* name = lilv_plugin_get_name(Plugin());
  EXPECT_STREQ(lilv_node_as_string(name), "zk Sondrel");
  lilv_node_free(name);
}

TEST_F(Bundle, AudioAndHostPortsSitWhereTheTableSays) {
  ASSERT_NE(Plugin(), nullptr);
  struct Case {
    std::uint32_t index;
    const char* kind;
    const char* direction;
    const char* designation;  // empty: none
  };
  const Case cases[] = {
      {kInLeft, LV2_CORE__AudioPort, LV2_CORE__InputPort, ""},
      {kInRight, LV2_CORE__AudioPort, LV2_CORE__InputPort, ""},
      {kOutLeft, LV2_CORE__AudioPort, LV2_CORE__OutputPort, ""},
      {kOutRight, LV2_CORE__AudioPort, LV2_CORE__OutputPort, ""},
      {kDelaySyncPort, LV2_CORE__ControlPort, LV2_CORE__InputPort, ""},
      {kTempoPort, LV2_CORE__ControlPort, LV2_CORE__InputPort, LV2_TIME__beatsPerMinute},
      {kControlPort, "http://lv2plug.in/ns/ext/atom#AtomPort", LV2_CORE__InputPort, LV2_CORE__control},
      {kLatencyPort, LV2_CORE__ControlPort, LV2_CORE__OutputPort, LV2_CORE__latency},
      {kEnabledPort, LV2_CORE__ControlPort, LV2_CORE__InputPort, LV2_CORE__enabled},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(PortIs(c.index, c.kind)) << c.index;
    EXPECT_TRUE(PortIs(c.index, c.direction)) << c.index;
    EXPECT_EQ(PortUri(c.index, LV2_CORE__designation), c.designation) << c.index;
  }
  EXPECT_TRUE(PortIs(kControlPort, LV2_CORE__connectionOptional));
  EXPECT_TRUE(PortIs(kEnabledPort, LV2_CORE__toggled));
  std::vector<float> minimum(kPortCount), maximum(kPortCount), fallback(kPortCount);
  lilv_plugin_get_port_ranges_float(Plugin(), minimum.data(), maximum.data(), fallback.data());
  EXPECT_EQ(fallback[kEnabledPort], 1.0f);
  EXPECT_EQ(minimum[kEnabledPort], 0.0f);
  EXPECT_EQ(maximum[kEnabledPort], 1.0f);
  EXPECT_EQ(PortUri(kControlPort, "http://lv2plug.in/ns/ext/atom#supports"), LV2_TIME__Position);
  std::map<float, std::string> notes;
  for (std::int32_t i = 0; i < kNoteValueCount; ++i) notes[static_cast<float>(i)] = kNoteValues[i].label;
  EXPECT_EQ(ScalePoints(kDelaySyncPort), notes);
}

// A port's range and default lead back to the parameter's raw range and
// default, its unit is the one its text reads, and its labels are the
// machine's texts of the raw values they stand at.
TEST_F(Bundle, EachParameterPortReadsItsParameterInTheUnitsOfItsText) {
  ASSERT_NE(Plugin(), nullptr);
  RatioTable ratios;
  ratios.Build();
  std::vector<float> minimum(kPortCount), maximum(kPortCount), fallback(kPortCount);
  lilv_plugin_get_port_ranges_float(Plugin(), minimum.data(), maximum.data(), fallback.data());
  const std::map<std::string_view, const char*> lv2Units = {{"units:pc", LV2_UNITS__pc},
                                                            {"units:db", LV2_UNITS__db},
                                                            {"units:hz", LV2_UNITS__hz},
                                                            {"units:ms", LV2_UNITS__ms},
                                                            {"units:degree", LV2_UNITS__degree}};
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRow& row = kParameterRows[i];
    ASSERT_EQ(Index(row.parameter), i);
    const ParameterDescriptor& d = kParameterDescriptors[i];
    const PortKind kind = PortKindOf(row);
    const std::uint32_t at = PortOf(row.parameter);
    LilvNode* name = lilv_port_get_name(Plugin(), PortAt(at));
    EXPECT_STREQ(lilv_node_as_string(name), d.longLabel);
    lilv_node_free(name);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(Plugin(), PortAt(at))), std::string(row.port.symbol).c_str());

    // The raw value the plug-in takes a port value for, by the laws' rule.
    const auto rawOf = [&](float v) {
      if (kind != PortKind::Units) return NearestRaw(v, d.minimum, d.maximum);
      return NearestRaw(RealRawOf(*MainUnit(row), v, d.maximum), d.minimum, d.maximum);
    };
    EXPECT_EQ(rawOf(fallback[at]), d.defaultValue) << d.shortLabel;
    EXPECT_EQ(rawOf(minimum[at]), d.minimum) << d.shortLabel;
    EXPECT_EQ(rawOf(maximum[at]), d.maximum) << d.shortLabel;
    EXPECT_EQ(PortValueOf(row, d.defaultValue), fallback[at]) << d.shortLabel;
    if (kind == PortKind::Units) {
      EXPECT_EQ(PortUri(at, LV2_UNITS__unit), lv2Units.at(row.port.lv2Unit)) << d.shortLabel;
      EXPECT_EQ(PortIs(at, LV2_PORT_PROPS__logarithmic), row.port.logarithmic) << d.shortLabel;
    }
    EXPECT_EQ(PortIs(at, LV2_CORE__toggled), kind == PortKind::Toggle) << d.shortLabel;
    EXPECT_EQ(PortIs(at, LV2_CORE__enumeration), kind == PortKind::Enumeration) << d.shortLabel;
    for (const auto& [value, label] : ScalePoints(at)) {
      EXPECT_EQ(label, ValueText(ratios, i, rawOf(value))) << d.shortLabel << " at " << value;
    }
    if (kind == PortKind::Enumeration) {
      EXPECT_EQ(ScalePoints(at).size(), static_cast<std::size_t>(d.maximum - d.minimum + 1)) << d.shortLabel;
    }
  }
}

// Hosts that keep scale points in natural order take a label that begins
// another ("1/8" and "1/8 dotted") for the same point and drop one of them.
TEST_F(Bundle, NoScalePointLabelIsTheStartOfAnother) {
  ASSERT_NE(Plugin(), nullptr);
  for (std::uint32_t port = 0; port < kPortCount; ++port) {
    std::vector<std::string> labels;
    for (const auto& [value, label] : ScalePoints(port)) labels.push_back(label);
    for (const std::string& a : labels) {
      for (const std::string& b : labels) {
        EXPECT_FALSE(&a != &b && b.starts_with(a)) << "port " << port << ": '" << a << "' begins '" << b << "'";
      }
    }
  }
}

// The control inputs lie in the six groups a generic editor draws, each
// described as a group with a symbol and a label; the tempo sync and the
// host's tempo beside the Delay.
TEST_F(Bundle, EveryControlInputIsInOneOfTheSixGroups) {
  ASSERT_NE(Plugin(), nullptr);
  std::map<std::string, std::vector<std::uint32_t>> members;
  for (std::uint32_t port = 0; port < kPortCount; ++port) {
    if (!PortIs(port, LV2_CORE__ControlPort) || !PortIs(port, LV2_CORE__InputPort) || port == kEnabledPort) continue;
    const std::string group = PortUri(port, LV2_PORT_GROUPS__group);
    EXPECT_FALSE(group.empty()) << "port " << port << " is in no group";
    members[group].push_back(port);
  }
  std::vector<std::string> symbols;
  for (const auto& [uri, ports] : members) {
    LilvNode* group = world->Uri(uri.c_str());
    LilvNode* type = world->Uri(LILV_NS_RDF "type");
    LilvNode* groupClass = world->Uri(LV2_PORT_GROUPS__Group);
    LilvNode* symbol = world->Uri(LV2_CORE__symbol);
    LilvNode* label = world->Uri(LILV_NS_RDFS "label");
    EXPECT_TRUE(lilv_world_ask(world->World(), group, type, groupClass)) << uri;
    LilvNode* s = lilv_world_get(world->World(), group, symbol, nullptr);
    LilvNode* l = lilv_world_get(world->World(), group, label, nullptr);
    EXPECT_NE(l, nullptr) << uri;
    if (s != nullptr) symbols.push_back(lilv_node_as_string(s));
    for (LilvNode* n : {group, type, groupClass, symbol, label, s, l}) lilv_node_free(n);
  }
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"delay", "feedback", "input", "modulation", "output", "tone"}));
  const std::string delay = PortUri(PortOf(ParamIndex::Delay), LV2_PORT_GROUPS__group);
  EXPECT_EQ(PortUri(kDelaySyncPort, LV2_PORT_GROUPS__group), delay);
  EXPECT_EQ(PortUri(kTempoPort, LV2_PORT_GROUPS__group), delay);
}

TEST_F(Bundle, ARateThatIsNoneIsRefused) {
  ASSERT_NE(Plugin(), nullptr);
  for (const double rate : {0.0, -44100.0, std::nan(""), 1e12}) {
    LilvInstance* instance = lilv_plugin_instantiate(Plugin(), rate, nullptr);
    EXPECT_EQ(instance, nullptr) << rate;
    if (instance != nullptr) lilv_instance_free(instance);
  }
}

// Settings that keep every part of the machine busy.
void Busy(LilvHost& host) {
  host.Control(PortOf(ParamIndex::Delay)) = 30.0f;
  host.Control(PortOf(ParamIndex::Feedback)) = -1.0f;
  host.Control(PortOf(ParamIndex::ModDepth)) = 20.0f;
  host.Control(PortOf(ParamIndex::ModSpeed)) = 3.0f;
  host.Control(PortOf(ParamIndex::Dynamics)) = 40.0f;
  host.Control(PortOf(ParamIndex::HighQ)) = 1.0f;
}

// A few blocks with sound, both channels of each after one another.
std::vector<float> Render(LilvHost& host, int blocks) {
  std::vector<float> out;
  std::uint32_t frame = 0;
  for (int b = 0; b < blocks; ++b) {
    const std::uint32_t frames = 700 + 13 * static_cast<std::uint32_t>(b);
    for (std::uint32_t i = 0; i < frames; ++i, ++frame) {
      host.In(0)[i] = frame % 5000 < 200 ? 0.3f * static_cast<float>((frame % 40) < 20 ? 1 : -1) : 0.0f;
      host.In(1)[i] = -0.5f * host.In(0)[i];
    }
    host.Run(frames);
    out.insert(out.end(), host.Out(0), host.Out(0) + frames);
    out.insert(out.end(), host.Out(1), host.Out(1) + frames);
  }
  return out;
}

TEST_F(Bundle, AnInstanceReportsNoLatencyAndGivesTheSameInPlaceAndWithoutTheMap) {
  ASSERT_NE(Plugin(), nullptr);
  LilvHost plain(*world, 48000.0);
  LilvHost inPlace(*world, 48000.0, true, true);
  LilvHost unmapped(*world, 48000.0, false);
  ASSERT_TRUE(plain.Valid() && inPlace.Valid() && unmapped.Valid());
  for (LilvHost* h : {&plain, &inPlace, &unmapped}) Busy(*h);
  const std::vector<float> reference = Render(plain, 40);
  EXPECT_EQ(plain.Latency(), 0.0f);
  bool sound = false;
  for (const float v : reference) sound = sound || v != 0.0f;
  EXPECT_TRUE(sound);
  EXPECT_TRUE(SameBits(Render(inPlace, 40), reference));
  EXPECT_TRUE(SameBits(Render(unmapped, 40), reference));
}

// A host may break its ports' ranges: a value beyond an end is held at that
// end (before the law's inverse, which has no answer above 0 dB), and NaN
// leaves the port's last value standing.
TEST_F(Bundle, PortValuesBeyondTheRangeAreHeldAtItsEndsAndNaNKeepsTheLastValue) {
  ASSERT_NE(Plugin(), nullptr);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::uint32_t port;
    float wild, tame;  // the tame value stands for the wild one from the fourth block on
  };
  const Case cases[] = {
      {PortOf(ParamIndex::Delay), 1e9f, 5000.0f},
      {PortOf(ParamIndex::Delay), kInf, 5000.0f},
      {PortOf(ParamIndex::Delay), -1.0f, 0.0f},
      {PortOf(ParamIndex::Delay), -kInf, 0.01f},
      {PortOf(ParamIndex::InLevel), 6.0f, 0.0f},
      {PortOf(ParamIndex::Feedback), 3.0f, 0.0f},
      {PortOf(ParamIndex::Lowpass), 1.0f, 40.0f},
      {PortOf(ParamIndex::Mix), 150.0f, 100.0f},
      {PortOf(ParamIndex::DelayRatio), 99.0f, 42.0f},
      {PortOf(ParamIndex::ModWaveform), -3.0f, 0.0f},
      {PortOf(ParamIndex::Feedback), kNaN, -1.0f},  // -1 dB: the value Busy sets
      {kDelaySyncPort, kNaN, 0.0f},
      {kDelaySyncPort, 40.0f, static_cast<float>(kNoteValueCount - 1)},
  };
  for (const Case& c : cases) {
    LilvHost wild(*world, 44100.0), tame(*world, 44100.0);
    ASSERT_TRUE(wild.Valid() && tame.Valid());
    Busy(wild);
    Busy(tame);
    std::vector<float> a = Render(wild, 3), b = Render(tame, 3);
    wild.Control(c.port) = c.wild;
    tame.Control(c.port) = c.tame;
    const std::vector<float> more = Render(wild, 12), tamer = Render(tame, 12);
    a.insert(a.end(), more.begin(), more.end());
    b.insert(b.end(), tamer.begin(), tamer.end());
    EXPECT_TRUE(SameBits(a, b)) << "port " << c.port << " at " << c.wild;
  }
}

// LV2 asks an activation after a deactivation to forget all history: the
// lines, the filters, the smoothers and the noise start again.
TEST_F(Bundle, ASecondActivationStartsAsNew) {
  ASSERT_NE(Plugin(), nullptr);
  LilvHost host(*world, 44100.0);
  ASSERT_TRUE(host.Valid());
  Busy(host);
  const std::vector<float> first = Render(host, 30);
  host.Deactivate();
  host.Activate();
  EXPECT_TRUE(SameBits(Render(host, 30), first));
}

}  // namespace
}  // namespace sondrel_lv2_test
