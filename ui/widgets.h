// The face's controls: one widget per control input of the plug-in, built
// from the parameter rows and the port table, laid out in the port groups. A
// widget is a plain struct: its port, its kind, its rectangle, the value the
// port holds (as port_event told it, or as the face itself wrote it), and the
// port's law to and from raw values (lv2/port_law.h), by which a drag, a step
// or the wheel lands on a raw value and writes that raw value's reading. The
// raw value, its text and the knob's position all follow from the value; no
// second copy of it is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "laws/parameter_rows.h"
#include "lv2/port_law.h"
#include "lv2/ports.h"
#include "params/ratio_table.h"

namespace sondrel::ui {

// The tempo sync's port holds a note value's index, the tempo port whole bpm.
inline constexpr lv2::PortLaw kSyncLaw{nullptr, 0.0, lv2::kNoteValueCount - 1.0, 0, lv2::kNoteValueCount - 1};
inline constexpr lv2::PortLaw kTempoLaw{nullptr, kSlowestBeatsPerMinute, kFastestBeatsPerMinute,
                                        static_cast<std::int32_t>(kSlowestBeatsPerMinute),
                                        static_cast<std::int32_t>(kFastestBeatsPerMinute)};

// In the face's own units: pixels at a scale factor of 1.
struct Rect {
  double x, y, w, h;

  bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool Meets(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

enum class WidgetKind {
  Knob,    // a value in the row's main unit, dragged, stepped by the wheel
  Switch,  // on or off, a button
  Choice,  // one of a few labelled raw values, stepped: ◀ text ▶
};

struct Widget {
  std::uint32_t port;
  WidgetKind kind;
  PortGroup group;
  const ParameterRow* row;  // null for the tempo sync and the host's tempo
  lv2::PortLaw law;
  std::int32_t defaultRaw;
  Rect rect;
  float value;  // what the port holds

  // The raw value the port's value names (the default for one that names none).
  std::int32_t Raw() const { return lv2::Resolve(law, value, defaultRaw); }
  // Where the raw value lies between the port's ends, 0 to 1.
  double Position() const;
  // What the port takes for a raw value: its reading in the main unit, or
  // the raw value itself.
  float ValueOfRaw(std::int32_t raw) const;
  // The raw value nearest to a position, held to the ends.
  std::int32_t RawAt(double position) const;
};

// The widget's label: the parameter's name, or the port's.
std::string LabelOf(const Widget& w);

// The widget's value as the machine writes it: the row's value text of the
// raw value (in UTF-8, its line break dropped), the note value's label, the
// tempo in bpm.
std::string ValueTextOf(const Widget& w, const RatioTable& ratios);

inline constexpr int kWidgetCount = kParameterCount + 2;  // every parameter, the tempo sync, the host's tempo

// The title of a port group, as the Turtle names it.
std::string_view GroupName(PortGroup group);

struct GroupPanel {
  PortGroup group;
  Rect rect;
};

// The face: every widget in its group's panel, the panels, the two
// pictures' places, and the face's whole size. Every value at its port's
// default.
struct Face {
  Widget widgets[kWidgetCount];
  GroupPanel panels[std::size(lv2::kPortGroups)];
  Rect echoArea, loopArea, titleArea;
  double width, height;

  void Build();

  Widget* WidgetOfPort(std::uint32_t port);
  const Widget* WidgetOfPort(std::uint32_t port) const;
  Widget* WidgetAt(double x, double y);
};

// The raw wheel step of a knob: a 128th of its range (a step of a byte
// parameter), or one raw value when fine.
std::int32_t WheelStep(const Widget& w, bool fine);

}  // namespace sondrel::ui
