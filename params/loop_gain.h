// What one trip round the feedback loop does to a steady sine: the loop's
// gain per repeat over frequency, from the working values as the tick takes
// them. A sample read from the line goes back in scaled by the feedback law,
// through the saturator (whose small-signal slope is 0.999996) and, with
// Fb->fx on, through the lowpass stage and the highpass cascade with their
// gains; with Fb->fx off the echoes pass beside the filters. The allpass
// read keeps every amplitude, and the dynamics only ever turn the feedback
// down once the input has gone, so a gain of 1 or more at some frequency
// means that the loop rings on there and grows from any sound, its own noise
// included, until the saturator holds it. Infinite and Silence replace the
// loop (the lines hold, or are silent) and the aux loop puts other machines
// in it; neither is this law's to tell. For the tools: the audio path never
// evaluates it.
#pragma once

#include "filters/cascade_filter.h"
#include "params/filter_retune.h"

namespace sondrel {

struct LoopGain {
  double sampleRate;
  double feedback;  // FeedbackGain of the working value, times the saturator's slope
  bool filtered;    // Fb->fx on: the filters are in the loop
  LowpassDesign lowpass;
  CascadeFilter highpass;  // designed
  double highpassGain;

  // From the working values of Feedback (the squared knob), Lowpass, LowQ,
  // Highpass, HighQ and Fb->fx, at a sample rate in hertz.
  static LoopGain Of(float feedback, float lowpass, float lowQ, float highpass, float highQ, float feedbackToFx,
                     double sampleRate);

  // The linear gain per repeat at hz, 0 < hz < sampleRate / 2.
  double At(double hz) const;
};

struct LoopPeak {
  double gain;  // linear, per repeat
  double hz;    // where it is largest (the first such frequency of a flat loop)
};

// The largest gain per repeat between 1 Hz and just below half the sample
// rate, and where it lies: on a logarithmic grid of 2,048 points, then
// narrowed by golden sections around the largest, to a few parts in 10^6 of
// the frequency.
LoopPeak PeakOf(const LoopGain& loop);

}  // namespace sondrel
