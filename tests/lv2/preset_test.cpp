// The factory presets as a host loads them through lilv: each is among the
// plug-in's related resources with its label, and sets every control input
// but the host's tempo and the bypass; restored into an instance, each
// renders bit for bit what an instance gives with its ports set to the raw
// values its settings give (presets/factory_presets.h through the laws'
// rule). The renderer, which takes the same presets by name, takes each to
// the same raw values.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lv2/ports.h"
#include "lv2/preset_ports.h"
#include "presets/factory_presets.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/lilv_host.h"
#include "tests/lv2/port_values.h"

namespace sondrel_lv2_test {
namespace {

using namespace sondrel;
using namespace sondrel::lv2;

constexpr double kRate = 48000.0;

// The port values a preset's state gives, by symbol.
struct Restored {
  UridMap* urids;
  std::map<std::string, float> values;

  static void Set(const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type) {
    auto* r = static_cast<Restored*>(self);
    float v = std::nanf("");
    if (type == (*r->urids)(LV2_ATOM__Float) && size == sizeof(float)) v = *static_cast<const float*>(value);
    if (type == (*r->urids)(LV2_ATOM__Double) && size == sizeof(double)) {
      v = static_cast<float>(*static_cast<const double*>(value));
    }
    if (type == (*r->urids)(LV2_ATOM__Int) && size == sizeof(std::int32_t)) {
      v = static_cast<float>(*static_cast<const std::int32_t*>(value));
    }
    r->values[symbol] = v;
  }
};

// A phrase of pulses and tones, both channels of each block in order.
std::vector<float> Render(LilvHost& host) {
  std::vector<float> out;
  std::uint32_t frame = 0;
  for (int b = 0; b < 120; ++b) {
    constexpr std::uint32_t kFrames = 800;
    for (std::uint32_t i = 0; i < kFrames; ++i, ++frame) {
      const bool on = frame % 12000 < 3000;
      host.In(0)[i] = on ? 0.3f * static_cast<float>(std::sin(0.037 * frame)) : 0.0f;
      host.In(1)[i] = on && frame % 2 == 0 ? 0.2f : 0.0f;
    }
    host.Run(kFrames);
    for (int ch = 0; ch < 2; ++ch) out.insert(out.end(), host.Out(ch), host.Out(ch) + kFrames);
  }
  return out;
}

std::string PortSymbol(const LilvPlugin* plugin, std::uint32_t port) {
  return lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, port)));
}

TEST(FactoryPresets, EachLoadsThroughLilvAndRendersAsItsSettingsSay) {
  const Lv2World world;
  ASSERT_NE(world.Plugin(), nullptr);
  LilvNode* presetClass = world.Uri(LV2_PRESETS__Preset);
  LilvNodes* related = lilv_plugin_get_related(world.Plugin(), presetClass);
  EXPECT_EQ(lilv_nodes_size(related), std::size(presets::kFactoryPresets));
  lilv_nodes_free(related);
  lilv_node_free(presetClass);

  // Every control input a preset sets: the parameters and the tempo sync.
  std::set<std::string> expected;
  for (const ParameterRow& row : kParameterRows) expected.insert(std::string(row.port.symbol));
  expected.insert(PortSymbol(world.Plugin(), kDelaySyncPort));

  UridMap urids;
  for (const presets::FactoryPreset& p : presets::kFactoryPresets) {
    LilvNode* uri = world.Uri(PresetUri(p).c_str());
    lilv_world_load_resource(world.World(), uri);
    LilvState* state = lilv_state_new_from_world(world.World(), &urids.map, uri);
    lilv_node_free(uri);
    ASSERT_NE(state, nullptr) << p.name;
    EXPECT_STREQ(lilv_state_get_label(state), std::string(p.label).c_str());
    Restored restored{&urids, {}};
    lilv_state_emit_port_values(state, &Restored::Set, &restored);
    lilv_state_free(state);
    std::set<std::string> set;
    for (const auto& [symbol, value] : restored.values) set.insert(symbol);
    EXPECT_EQ(set, expected) << p.name;

    LilvHost loaded(world, kRate), direct(world, kRate);
    ASSERT_TRUE(loaded.Valid() && direct.Valid());
    for (std::uint32_t port = 0; port < kPortCount; ++port) {
      const auto v = restored.values.find(PortSymbol(world.Plugin(), port));
      if (v != restored.values.end()) loaded.Control(port) = v->second;
    }
    for (const ParameterRow& row : kParameterRows) {
      const std::optional<std::int32_t> raw = PresetRaw(p, row);
      ASSERT_TRUE(raw.has_value()) << p.name << ": " << row.descriptor.shortLabel;
      direct.Control(PortOf(row.parameter)) = PortValueOf(row, *raw);
    }
    direct.Control(kDelaySyncPort) = static_cast<float>(*PresetNote(p));
    EXPECT_TRUE(SameBits(Render(loaded), Render(direct))) << p.name;
  }
}

#ifdef SONDREL_RENDER
// The renderer's --list with a preset: every parameter's raw value as the
// renderer takes it, from the column headed "given" (empty where the value
// is the default).
std::map<std::string, std::int32_t> RendererRaws(const std::string& preset) {
  const std::string command = std::string(SONDREL_RENDER) + " --list --preset " + preset + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::map<std::string, std::int32_t> raws;
  if (pipe == nullptr) return raws;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) return raws;
  // The columns where the header's words begin.
  std::size_t name = std::string::npos, description = 0, given = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (name == std::string::npos) {
      if (line.find(" name ") == std::string::npos) continue;
      name = line.find("name");
      description = line.find("description");
      given = line.find("given");
      continue;
    }
    if (line.empty()) break;
    std::string n = line.substr(name, description - name);
    n.erase(n.find_last_not_of(' ') + 1);
    // The columns are aligned by characters, and a text before "given" may
    // hold more bytes than characters ("0.0°").
    std::size_t at = 0;
    for (std::size_t column = 0; at < line.size() && column < given; ++at) {
      if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80) ++column;
    }
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    // A raw value is written "raw:73 (...)", a switch's or a choice's "1 (On)".
    std::string_view value = std::string_view(line).substr(at);
    if (value.starts_with("raw:")) value.remove_prefix(4);
    raws[n] = value.empty() ? -1 : std::atoi(std::string(value).c_str());
  }
  return raws;
}

TEST(FactoryPresets, TheRendererTakesEachToTheSameRawValues) {
  for (const presets::FactoryPreset& p : presets::kFactoryPresets) {
    const std::map<std::string, std::int32_t> raws = RendererRaws(std::string(p.name));
    ASSERT_EQ(raws.size(), static_cast<std::size_t>(kParameterCount)) << p.name;
    for (const ParameterRow& row : kParameterRows) {
      const std::string name = row.descriptor.shortLabel;
      ASSERT_EQ(raws.count(name), 1u) << p.name << ": " << name;
      const std::int32_t renderer = raws.at(name);
      const std::int32_t ours = *PresetRaw(p, row);
      EXPECT_EQ(renderer < 0 ? row.descriptor.defaultValue : renderer, ours) << p.name << ": " << name;
    }
  }
}
#endif

}  // namespace
}  // namespace sondrel_lv2_test
