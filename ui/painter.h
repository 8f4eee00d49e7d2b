// Drawing the face with cairo, in the face's own units (the caller's
// transformation scales them to the screen): one function per kind of
// widget, the panels, and the two pictures of the sound. Nothing here keeps
// state; every function draws what it is handed.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "ui/echo_train.h"
#include "ui/loop_picture.h"
#include "ui/widgets.h"

namespace sondrel::ui {

// The echoes found in a train, for its labels: where each side's peaks lie
// and how loud they are.
struct EchoPeak {
  double seconds;
  double decibels;  // of the sample peak, 0 dB the full-scale impulse
};
struct EchoMarks {
  std::vector<EchoPeak> side[2];  // left, right; the dry impulse at 0 not among them
};
EchoMarks FindEchoes(const EchoTrain& train);

// What a widget shows besides its value: its label, its text, and whether
// it stands unused (the Delay's knob while the tempo sync sets the time).
struct WidgetLook {
  std::string label, text;
  bool unused;
};

void DrawFaceBackground(cairo_t* cr, const Face& face, const std::string& rateNote);
void DrawKnob(cairo_t* cr, const Widget& w, const WidgetLook& look);
void DrawSwitch(cairo_t* cr, const Widget& w, const WidgetLook& look);
void DrawChoice(cairo_t* cr, const Widget& w, const WidgetLook& look);
void DrawWidget(cairo_t* cr, const Widget& w, const WidgetLook& look);

// The echo train's picture: each side's peaks over time in dB (-80 to 0),
// the left above the middle line and the right below it; null while the
// first train is being computed.
void DrawEchoTrain(cairo_t* cr, const Rect& area, const EchoTrain* train, const EchoMarks& marks);

// The loop's gain per repeat over frequency, its 0 dB line and where it
// rings on.
void DrawLoopGain(cairo_t* cr, const Rect& area, const LoopPicture& loop);

}  // namespace sondrel::ui
