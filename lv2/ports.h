// The LV2 plug-in's ports: stereo audio in and out, one control port per
// parameter of the machine in parameter order, then the tempo sync, the
// host's tempo, the host's time messages, the latency report and the bypass
// (each new port comes last, so that no port's index moves); the groups a
// host's generic editor draws the control ports in. The glue
// that reads the ports and the writer of the bundle's Turtle take each
// parameter's port from its row (laws/parameter_rows.h), so that the
// description a host reads and the values the glue resolves are the same. A
// parameter's port is in the main unit of its row, or in raw values for the
// switches and the enumerations, whose labels are the machine's own texts.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "laws/parameter_rows.h"

namespace sondrel::lv2 {

inline constexpr const char* kPluginUri = "urn:zk:sondrel";
inline constexpr const char* kUiUri = "urn:zk:sondrel:ui";  // the plug-in's own face, an X11 UI

enum Port : std::uint32_t {
  kInLeft = 0,
  kInRight = 1,
  kOutLeft = 2,
  kOutRight = 3,
  kFirstParameterPort = 4,  // then every parameter, in ParamIndex order
  kDelaySyncPort = kFirstParameterPort + kParameterCount,
  kTempoPort,    // a control port designated time:beatsPerMinute
  kControlPort,  // the atom input that takes time:Position messages
  kLatencyPort,  // the control output designated lv2:latency
  kEnabledPort,  // a control port designated lv2:enabled: 1 processes, 0 bypasses
  kPortCount,
};

constexpr std::uint32_t PortOf(ParamIndex p) { return kFirstParameterPort + static_cast<std::uint32_t>(Index(p)); }

enum class PortKind {
  Units,        // a number in the row's main unit; the nearest raw value is taken
  Toggle,       // 0 or 1
  Enumeration,  // a raw value, each labelled by the machine's text for it
};

constexpr PortKind PortKindOf(const ParameterRow& row) {
  if (row.descriptor.kind == Toggle) return PortKind::Toggle;
  return row.units.empty() ? PortKind::Enumeration : PortKind::Units;
}

// The note values of the tempo sync, in whole notes (a dotted note lasts half
// again as long, a triplet two thirds); index 0 leaves the Delay to its port.
struct NoteValue {
  std::string_view label;
  double wholeNotes;
};

// The labels are none of them the start of another ("1/8 straight", not
// "1/8" beside "1/8 dotted"): hosts that keep scale points in natural order
// take such a pair for one point and drop the other.
inline constexpr NoteValue kNoteValues[] = {
    {"Off", 0.0},
    {"1/1 straight", 1.0},
    {"1/1 dotted", 1.5},
    {"1/1 triplet", 2.0 / 3.0},
    {"1/2 straight", 0.5},
    {"1/2 dotted", 0.75},
    {"1/2 triplet", 1.0 / 3.0},
    {"1/4 straight", 0.25},
    {"1/4 dotted", 0.375},
    {"1/4 triplet", 1.0 / 6.0},
    {"1/8 straight", 0.125},
    {"1/8 dotted", 0.1875},
    {"1/8 triplet", 1.0 / 12.0},
    {"1/16 straight", 0.0625},
    {"1/16 dotted", 0.09375},
    {"1/16 triplet", 1.0 / 24.0},
    {"1/32 straight", 0.03125},
    {"1/32 dotted", 0.046875},
    {"1/32 triplet", 1.0 / 48.0},
};
inline constexpr std::int32_t kNoteValueCount = static_cast<std::int32_t>(std::size(kNoteValues));

// The groups of the control ports (PortGroup, each parameter's in its row),
// their symbols and names; the tempo sync and the host's tempo are the
// Delay's.
struct GroupFacts {
  PortGroup group;
  std::string_view symbol, name;
};

inline constexpr GroupFacts kPortGroups[] = {
    {PortGroup::Input, "input", "Input"},
    {PortGroup::Tone, "tone", "Tone"},
    {PortGroup::Modulation, "modulation", "Modulation"},
    {PortGroup::Feedback, "feedback", "Feedback"},
    {PortGroup::Delay, "delay", "Delay"},
    {PortGroup::Output, "output", "Output"},
};

constexpr PortGroup GroupOf(ParamIndex p) { return RowOf(p).port.group; }

// The level ports' floor: the level law reads -inf dB at raw 0, which no port
// range can hold; In Level and Feedback end here instead, where the nearest
// raw value is still 0.
inline constexpr double kSilentDecibels = -90.0;

// A law's reading as a port holds it: -inf dB at the floor, any other as it is.
inline double FlooredReading(double reading) {
  return std::isinf(reading) && reading < 0.0 ? kSilentDecibels : reading;
}

}  // namespace sondrel::lv2
