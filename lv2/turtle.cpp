// Writes the bundle's Turtle, manifest.ttl, the plug-in's description and
// its factory presets, into the folder named on the command line; run by the
// build, which names the files of the bundle (SONDREL_LV2_BINARY,
// SONDREL_LV2_DESCRIPTION, SONDREL_LV2_PRESETS) and gives the project's
// minor and micro versions (SONDREL_LV2_MINOR_VERSION,
// SONDREL_LV2_MICRO_VERSION). The description is written
// from the parameter rows and the port table: each port's symbol, comment
// and unit are its row's, its range and default the readings of its
// parameter's raw range and default in the row's main unit, and the labels
// of its scale points are the machine's own texts, so that nothing in it is a
// second copy of what the machine says. Each preset sets every control input
// but the host's tempo and the bypass, at the readings of the raw values
// that presets/factory_presets.h gives (lv2/preset_ports.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "laws/parameter_rows.h"
#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "lv2/preset_ports.h"
#include "params/ratio_table.h"
#include "params/value_text.h"

namespace sondrel::lv2 {
namespace {

constexpr std::string_view kPrefixes =
    "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix param:  <http://lv2plug.in/ns/ext/parameters#> .\n"
    "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix time:   <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui:     <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n\n";

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "sondrel-lv2-ttl: %s\n", why.c_str());
  std::exit(1);
}

// A number as Turtle reads it back to the same double.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string Quoted(std::string_view text) {
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

// A text of the machine's, which is Windows-1252; the texts used as labels
// are plain ASCII, and anything else would be a fault of this writer.
std::string MachineText(const char* text) {
  std::string s;
  for (const char* c = text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) >= 0x80 || *c == '\n')
      Fail("a label that is not plain ASCII: " + std::string(text));
    s += *c;
  }
  return s;
}

// Every factory preset names parameters of the machine and a note value of
// the tempo sync: checked where the table is read, so that a slip fails the build.
constexpr bool PresetsNameWhatThereIs() {
  for (const presets::FactoryPreset& p : presets::kFactoryPresets) {
    if (!NamesOnlyParameters(p) || !PresetNote(p)) return false;
  }
  return true;
}
static_assert(PresetsNameWhatThereIs());

std::string GroupUri(PortGroup group) {
  for (const GroupFacts& g : kPortGroups) {
    if (g.group == group) return "<" + std::string(kPluginUri) + ":group:" + std::string(g.symbol) + ">";
  }
  Fail("a port group without its facts");
}

std::string InGroup(PortGroup group) { return "        pg:group " + GroupUri(group) + " ;\n"; }

// One more object onto a list of them, as Turtle separates them.
void AddObject(std::string& list, const std::string& object) { list += (list.empty() ? "" : " , ") + object; }

std::string ScalePoint(const std::string& label, double value) {
  return "[ rdfs:label " + Quoted(label) + " ; rdf:value " + Number(value) + " ]";
}

class DescriptionWriter {
 public:
  DescriptionWriter() { ratios_.Build(); }

  std::string Plugin() const {
    std::string s(kPrefixes);
    s += "<" + std::string(kPluginUri) + ">\n";
    s += "    a lv2:Plugin , lv2:DelayPlugin ;\n";
    s += "    doap:name \"zk Sondrel\" ;\n";
    s += "    rdfs:comment " + Quoted(kPluginComment) + " ;\n";
    s += "    doap:license <http://opensource.org/licenses/isc> ;\n";
    s += "    lv2:minorVersion " + std::to_string(SONDREL_LV2_MINOR_VERSION) + " ;\n    lv2:microVersion " +
         std::to_string(SONDREL_LV2_MICRO_VERSION) + " ;\n";
    s += "    lv2:optionalFeature lv2:hardRTCapable , urid:map ;\n";
    s += "    lv2:port ";
    std::string ports;
    const auto add = [&](const std::string& port) { AddObject(ports, port); };
    add(AudioPort(kInLeft, "lv2:InputPort", "in_l", "In L"));
    add(AudioPort(kInRight, "lv2:InputPort", "in_r", "In R"));
    add(AudioPort(kOutLeft, "lv2:OutputPort", "out_l", "Out L"));
    add(AudioPort(kOutRight, "lv2:OutputPort", "out_r", "Out R"));
    for (const ParameterRow& row : kParameterRows) add(ParameterPortText(row));
    add(SyncPort());
    add(TempoPort());
    add(ControlPort());
    add(LatencyPort());
    add(EnabledPort());
    s += ports + " .\n";
    for (const GroupFacts& g : kPortGroups) {
      // Hosts label a group by its lv2:name; rdfs:label for the readers of RDF.
      s += "\n" + GroupUri(g.group) + "\n    a pg:Group ;\n    lv2:symbol " + Quoted(g.symbol) + " ;\n    lv2:name " +
           Quoted(g.name) + " ;\n    rdfs:label " + Quoted(g.name) + " .\n";
    }
    return s + Face();
  }

  // The plug-in, its face where the bundle holds one, and where its presets
  // are described.
  static std::string Manifest() {
    std::string s = std::string(kPrefixes) + "<" + kPluginUri + ">\n    a lv2:Plugin ;\n    lv2:binary <" +
                    SONDREL_LV2_BINARY + "> ;\n    rdfs:seeAlso <" + SONDREL_LV2_DESCRIPTION + "> .\n";
#ifdef SONDREL_LV2_UI_BINARY
    s += "\n<" + std::string(kUiUri) + ">\n    a ui:X11UI ;\n    ui:binary <" + SONDREL_LV2_UI_BINARY +
         "> ;\n    rdfs:seeAlso <" + SONDREL_LV2_DESCRIPTION + "> .\n";
#endif
    for (const presets::FactoryPreset& p : presets::kFactoryPresets) {
      s += "\n<" + PresetUri(p) + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + kPluginUri +
           "> ;\n    rdfs:seeAlso <" + SONDREL_LV2_PRESETS + "> .\n";
    }
    return s;
  }

  // Each factory preset with the value of every control input it sets.
  static std::string Presets() {
    std::string s(kPrefixes);
    for (const presets::FactoryPreset& p : presets::kFactoryPresets) {
      s += "<" + PresetUri(p) + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + kPluginUri + "> ;\n";
      s += "    rdfs:label " + Quoted(p.label) + " ;\n    rdfs:comment " + Quoted(p.comment) + " ;\n    lv2:port ";
      std::string values;
      const auto value = [&](std::string_view symbol, double v) {
        AddObject(values,
                  "[\n        lv2:symbol " + Quoted(symbol) + " ;\n        pset:value " + Number(v) + "\n    ]");
      };
      for (const ParameterRow& row : kParameterRows) {
        const std::optional<std::int32_t> raw = PresetRaw(p, row);
        if (!raw) Fail("preset " + std::string(p.name) + ": no value for " + row.descriptor.shortLabel);
        value(row.port.symbol, PortValue(row, *raw));
      }
      value(kSyncSymbol, *PresetNote(p));
      s += values + " .\n\n";
    }
    return s;
  }

 private:
  static constexpr std::string_view kPluginComment =
      "A stereo delay of up to 5 s a channel, the right one's time a ratio of the left one's, with modulation, "
      "feedback dynamics, saturation, resonant tone filters in the loop, ping-pong, invert and freeze.";

  static constexpr std::string_view kSyncSymbol = "delay_sync";

  RatioTable ratios_;

  // The plug-in's face: an X11 UI that the host embeds in its parent window
  // and drives by its idle call; it scales to the host's factor and tells
  // the host its size where the host listens, learns the sample rate from
  // the options, and says which control the musician holds where the host
  // wants to know. None without its shared object.
  static std::string Face() {
#ifdef SONDREL_LV2_UI_BINARY
    return "\n<" + std::string(kPluginUri) + ">\n    ui:ui <" + kUiUri + "> .\n\n<" + kUiUri +
           ">\n    a ui:X11UI ;\n    lv2:requiredFeature ui:idleInterface ;\n"
           "    lv2:optionalFeature ui:parent , ui:resize , ui:touch , urid:map , opts:options ;\n"
           "    lv2:extensionData ui:idleInterface ;\n"
           "    opts:supportedOption ui:scaleFactor , param:sampleRate .\n";
#else
    return "";
#endif
  }

  static std::string Head(std::uint32_t index, std::string_view kinds, std::string_view symbol, std::string_view name) {
    return "[\n        a " + std::string(kinds) + " ;\n        lv2:index " + std::to_string(index) +
           " ;\n        lv2:symbol " + Quoted(symbol) + " ;\n        lv2:name " + Quoted(name) + " ;\n";
  }

  // A control input's head and what it does, for hosts that show it beside the port.
  static std::string ControlInput(std::uint32_t index, std::string_view symbol, std::string_view name,
                                  std::string_view comment) {
    return Head(index, "lv2:ControlPort , lv2:InputPort", symbol, name) + "        rdfs:comment " + Quoted(comment) +
           " ;\n";
  }

  static std::string AudioPort(std::uint32_t index, std::string_view direction, std::string_view symbol,
                               std::string_view name) {
    return Head(index, "lv2:AudioPort , " + std::string(direction), symbol, name) + "    ]";
  }

  static std::string Range(double minimum, double maximum, double fallback) {
    return "        lv2:default " + Number(fallback) + " ;\n        lv2:minimum " + Number(minimum) +
           " ;\n        lv2:maximum " + Number(maximum) + " ;\n";
  }

  static std::string ScalePoints(const std::string& points) {
    return points.empty() ? "" : "        lv2:scalePoint " + points + " ;\n";
  }

  // A raw value's reading in the port's unit, as the port holds it.
  static double PortReading(const UnitLaw& law, std::int32_t raw, std::int32_t top) {
    return FlooredReading(ReadingOfRaw(law, raw, top));
  }

  // What a parameter's port holds for a raw value: its reading in the main
  // unit, or the raw value of a switch or a choice.
  static double PortValue(const ParameterRow& row, std::int32_t raw) {
    const UnitLaw* law = MainUnit(row);
    return law != nullptr ? PortReading(*law, raw, row.descriptor.maximum) : raw;
  }

  std::string ParameterPortText(const ParameterRow& row) const {
    const int index = Index(row.parameter);
    const ParameterDescriptor& d = row.descriptor;
    std::string s = ControlInput(PortOf(row.parameter), row.port.symbol, d.longLabel, row.port.comment);
    s += InGroup(GroupOf(row.parameter));
    std::string points;
    const auto point = [&](std::int32_t raw, double value) {
      AddObject(points, ScalePoint(MachineText(ValueText(ratios_, index, raw)), value));
    };
    switch (PortKindOf(row)) {
      case PortKind::Units: {
        const UnitLaw& law = *MainUnit(row);
        const ReadingSpan span = ReadingRange(law, d.minimum, d.maximum);
        s += Range(FlooredReading(span.low), FlooredReading(span.high), PortValue(row, d.defaultValue));
        s += "        units:unit " + std::string(row.port.lv2Unit) + " ;\n";
        if (row.port.logarithmic) s += "        lv2:portProperty pprops:logarithmic ;\n";
        for (const FixedText& fixed : row.text.fixed) {
          if (fixed.text != nullptr) point(fixed.raw, PortReading(law, fixed.raw, d.maximum));
        }
        break;
      }
      case PortKind::Toggle:
        s += Range(d.minimum, d.maximum, d.defaultValue);
        s += "        lv2:portProperty lv2:toggled ;\n";
        break;
      case PortKind::Enumeration:
        s += Range(d.minimum, d.maximum, d.defaultValue);
        s += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
        for (std::int32_t raw = d.minimum; raw <= d.maximum; ++raw) point(raw, raw);
        break;
    }
    return s + ScalePoints(points) + "    ]";
  }

  static std::string SyncPort() {
    std::string s = ControlInput(kDelaySyncPort, kSyncSymbol, "Delay tempo sync",
                                 "The Delay as a note value at the host's tempo, through the same curve as the Delay "
                                 "port; Off leaves the Delay to its port.");
    s += InGroup(PortGroup::Delay);
    s += Range(0, kNoteValueCount - 1, 0);
    s += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
    std::string points;
    for (std::int32_t i = 0; i < kNoteValueCount; ++i) {
      AddObject(points, ScalePoint(std::string(kNoteValues[i].label), i));
    }
    return s + ScalePoints(points) + "    ]";
  }

  static std::string TempoPort() {
    std::string s = ControlInput(kTempoPort, "tempo", "Host tempo",
                                 "The host's tempo for the tempo sync, where the host fills it; a time:Position "
                                 "message on the control input wins over it.");
    s += InGroup(PortGroup::Delay);
    s += "        lv2:designation time:beatsPerMinute ;\n";
    s += Range(kSlowestBeatsPerMinute, kFastestBeatsPerMinute, kDefaultBeatsPerMinute);
    s += "        units:unit units:bpm ;\n";
    return s + "    ]";
  }

  static std::string ControlPort() {
    std::string s = Head(kControlPort, "atom:AtomPort , lv2:InputPort", "control", "Control");
    s += "        rdfs:comment " + Quoted("The host's time:Position messages, for the tempo sync.") + " ;\n";
    s += "        atom:bufferType atom:Sequence ;\n        atom:supports time:Position ;\n";
    s += "        lv2:designation lv2:control ;\n        lv2:portProperty lv2:connectionOptional ;\n";
    return s + "    ]";
  }

  static std::string LatencyPort() {
    std::string s = Head(kLatencyPort, "lv2:ControlPort , lv2:OutputPort", "latency", "Latency");
    s += "        rdfs:comment " +
         Quoted("Always 0: without the aux bus the loop stays open and the output is not late.") + " ;\n";
    s += "        lv2:designation lv2:latency ;\n";
    s += "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n";
    s += "        units:unit units:frame ;\n        lv2:minimum 0 ;\n        lv2:maximum 0 ;\n";
    return s + "    ]";
  }

  // The host's bypass, which it draws itself.
  static std::string EnabledPort() {
    std::string s = ControlInput(kEnabledPort, "enabled", "Enabled",
                                 "Off bypasses the plug-in: its output crossfades to the dry input over 10 ms while "
                                 "the delay runs on, so that its echoes are there when it comes back.");
    s += "        lv2:designation lv2:enabled ;\n";
    s += Range(0, 1, 1);
    s += "        lv2:portProperty lv2:toggled , pprops:notOnGUI ;\n";
    return s + "    ]";
  }
};

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace
}  // namespace sondrel::lv2

int main(int argc, char** argv) {
  using namespace sondrel::lv2;
  if (argc != 2) {
    std::fprintf(stderr, "usage: sondrel-lv2-ttl BUNDLE_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const DescriptionWriter writer;
  if (!WriteFile(folder + "/manifest.ttl", DescriptionWriter::Manifest()) ||
      !WriteFile(folder + "/" + SONDREL_LV2_DESCRIPTION, writer.Plugin()) ||
      !WriteFile(folder + "/" + SONDREL_LV2_PRESETS, DescriptionWriter::Presets())) {
    std::fprintf(stderr, "sondrel-lv2-ttl: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
