// The host's tempo, as the tempo sync reads it. Hosts tell it in two ways:
// a control port designated time:beatsPerMinute, which speaks when its value
// changes, and time:Position messages on the atom input. The port is read
// once at the start of each run and the messages after it, in their order,
// so that the latest wins and a message wins over the port within one run.
// A tempo or beat unit that is not a positive finite number changes nothing.
#pragma once

#include <cmath>
#include <limits>

#include "laws/unit_laws.h"
#include "lv2/ports.h"

namespace sondrel::lv2 {

struct HostTempo {
  double beatsPerMinute = kDefaultBeatsPerMinute;
  double beatUnit = kQuarterNoteBeats;                            // the note value of a beat: 4 for quarter notes
  float lastPortValue = std::numeric_limits<float>::quiet_NaN();  // the port before this run; NaN: not read yet

  static bool Usable(double v) { return std::isfinite(v) && v > 0.0; }

  // The tempo port at the start of a run: taken when it differs from the
  // last run's, and at the first run.
  void FromPort(float value) {
    if (value == lastPortValue) return;
    lastPortValue = value;
    if (Usable(value)) beatsPerMinute = value;
  }

  // A time:Position message: its tempo and its beat unit, each when it has one.
  void FromMessage(const double* messageBeatsPerMinute, const double* messageBeatUnit) {
    if (messageBeatsPerMinute != nullptr && Usable(*messageBeatsPerMinute)) beatsPerMinute = *messageBeatsPerMinute;
    if (messageBeatUnit != nullptr && Usable(*messageBeatUnit)) beatUnit = *messageBeatUnit;
  }

  // The seconds of a note value at this tempo: a whole note lasts beatUnit beats.
  double SecondsOf(const NoteValue& note) const { return NoteSeconds(note.wholeNotes, beatUnit, beatsPerMinute); }
};

}  // namespace sondrel::lv2
