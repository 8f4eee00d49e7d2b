// A picture of a render: the peak envelopes of input and output, one panel
// per channel, in dBFS over time, drawn with cairo into a PNG, SVG or PDF
// file, so that a person can see where the echoes fall and how they fade.
// The input lies beneath the output; the changes of --at are marked where
// they land, and the echo times of the settings after the first sound.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/envelope.h"

namespace sondrel::render {

enum class PlotKind { Png, Svg, Pdf };

// By the file's extension; nothing for any other (a .jpg, a name without one).
std::optional<PlotKind> PlotKindOf(const std::string& path);

struct PlotLabels {
  std::string title;                                   // "zk Sondrel: out/demo.wav"
  std::string subtitle;                                // what was set, as the machine reads it
  std::vector<std::pair<double, std::string>> events;  // seconds, what changed then
  double echoSeconds[2] = {0.0, 0.0};                  // each channel's echo time; 0: none marked
};

// Writes the picture to path (a file that exists and may be overwritten);
// false with why set when cairo could not.
bool DrawEnvelopePlot(const EnvelopeTrace& trace, int sampleRate, const PlotLabels& labels, const std::string& path,
                      PlotKind kind, std::string& why);

}  // namespace sondrel::render
