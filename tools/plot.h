// A picture of a render: the peak envelopes of input and output, one panel
// per channel, in dBFS over time, drawn with cairo into a PNG, SVG or PDF
// file, so that a person can see where the echoes fall and how they fade.
// The input lies beneath the output; the changes of --at are marked where
// they land, and the echo times of the settings after the first sound.
#pragma once

#include <functional>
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
  std::string subtitle;                                // what was set, as the machine reads it, "; " between
  std::vector<std::pair<double, std::string>> events;  // seconds, what changed then
  std::vector<double> echoTimes[2];                    // each channel's echoes, in seconds; none: no marks
  std::string echoLegend[2];                           // what the marks are, beside them
};

// The first time the input reaches -60 dBFS on a channel, where its echoes
// start; negative when it never does.
double InputOnsetSeconds(const EnvelopeTrace& trace, int channel, int sampleRate);

// A text of pieces with separator between them, as lines no wider than width
// (by measure), a piece never split; at most mostLines, the last one cut
// with an ellipsis where the rest does not fit.
std::vector<std::string> WrapText(const std::string& text, const std::string& separator, double width, int mostLines,
                                  const std::function<double(const std::string&)>& measure);

// Where the label of each change goes: stacked in rows above the bottom of
// the panel, each in the lowest row where it clears the labels already
// there, by the order of their places; -1 for one that fits in no row, which
// the plot then lists beside the panels instead. lefts and widths in pixels.
std::vector<int> StackLabels(const std::vector<double>& lefts, const std::vector<double>& widths, int rows, double gap);

// Writes the picture into fd, an empty file open for writing; false with why
// set when cairo or the file could not take it (and error to errno's value
// of a write that failed).
bool DrawEnvelopePlot(const EnvelopeTrace& trace, int sampleRate, const PlotLabels& labels, int fd, PlotKind kind,
                      std::string& why, int& error);

}  // namespace sondrel::render
