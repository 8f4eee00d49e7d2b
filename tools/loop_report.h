// What the feedback loop does to the echoes, told from the raw values the
// renderer sends: the loop's largest gain a repeat over frequency
// (params/loop_gain.h: the feedback law and the saturator's slope times both
// filters' response), where it lies, and what it makes of the echoes: a
// decay, a very long ring, or growth from any sound until the saturator
// holds it. Infinite and Silence are told by what they do, the loop itself
// then being no law's to tell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/parameter_names.h"

namespace sondrel::render {

// The raw value a parameter has at one time, by its index.
using RawOf = std::function<std::int32_t(int index)>;

// The parameters whose values move the loop, by their indices in the
// description; a parameter the description lacks is -1.
struct LoopParameters {
  int feedback = -1, lowpass = -1, lowQ = -1, highpass = -1, highQ = -1, fbToFx = -1, infinite = -1, silence = -1,
      delay = -1;

  static LoopParameters Of(const ParameterCatalogue& catalogue);
  bool Moves(int index) const;
};

// The loop, in one line, with these values at this sample rate ("-12.30 dB a
// repeat at its loudest (at 1.23 kHz), ..."); empty where the description
// has no Feedback of the machine's.
std::string LoopText(const ParameterCatalogue& catalogue, const LoopParameters& p, const RawOf& raw, int sampleRate);

// The impulse through the loop's filters passes times, as these values make
// them at this rate (the lowpass stage and its gain, then the highpass
// cascade and its gain, each pass as the machine runs them), frames long;
// the shape an echo that went round so often has.
std::vector<float> LoopShape(const LoopParameters& p, const RawOf& raw, int sampleRate, int passes, std::size_t frames);

// A gain in decibels as the loop line writes it: two decimals, with a sign,
// and as many as show the first two digits of one nearer 0 ("-0.000035 dB").
std::string LoopDecibels(double db);

}  // namespace sondrel::render
