// A picture of a render: the peak envelopes of input and output, one panel
// per channel, in dBFS over time, drawn with cairo into a PNG file, so that a
// person can see where the echoes fall and how they fade.
#pragma once

#include <string>

#include "tools/envelope.h"

namespace sondrel::render {

struct PlotLabels {
  std::string title;     // "zk Sondrel: out/demo.wav"
  std::string subtitle;  // what was set
};

// Writes the PNG to path (a file that exists and may be overwritten); false
// with why set when cairo could not.
bool DrawEnvelopePlot(const EnvelopeTrace& trace, int sampleRate, const PlotLabels& labels, const std::string& path,
                      std::string& why);

}  // namespace sondrel::render
