// What the loop does to a steady sine on each trip round it, for the face's
// curve: the loop's gain per repeat over frequency (params/loop_gain.h) from
// the working values the ports give, by the machine's own parameter update
// (the port's value to the nearest raw value, the raw value to its working
// value), with its peak and the switches that replace the loop.
#pragma once

#include "params/loop_gain.h"
#include "ui/widgets.h"

namespace sondrel::ui {

struct LoopPicture {
  LoopGain gain;
  LoopPeak peak;
  bool infinite;  // the lines loop unchanged: no gain per repeat applies
  bool silent;    // the echoes are muted
};

LoopPicture LoopPictureOf(const Face& face, double sampleRate);

}  // namespace sondrel::ui
