#include "tools/plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "tools/audio_file.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 720;
constexpr double kMarginLeft = 72.0;
constexpr double kMarginRight = 24.0;
constexpr double kMarginTop = 64.0;
constexpr double kMarginBottom = 44.0;
constexpr double kPanelGap = 36.0;
constexpr double kFloorDb = -96.0;  // 16-bit noise floor: below it nothing a listener hears
constexpr double kCeilingDb = 6.0;  // room above full scale for what a float file keeps
constexpr double kDbStep = 12.0;
constexpr double kOnsetDb = -60.0;  // the input's first sound, for the echo marks
constexpr int kMostSubtitleLines = 3;
constexpr double kSubtitleLineHeight = 14.0;

// Components run from 0 to 1, as cairo takes them.
struct Colour {
  double r, g, b;
};
constexpr Colour kInputColour = {0.62, 0.62, 0.62};
// Indexed by channel: left blue, right red.
constexpr Colour kOutputColours[2] = {{0.12, 0.38, 0.78}, {0.80, 0.22, 0.16}};

// The negated test sends zero and NaN to the floor before the logarithm sees them. A peak at full
// scale gives 0 dB, half of it -6.02; the clamp keeps louder and quieter peaks inside the panel.
double Db(float peak) {
  if (!(peak > 0.0f)) return kFloorDb;
  return std::clamp(20.0 * std::log10(peak / kHostFullScale), kFloorDb, kCeilingDb);
}

// A tick spacing that gives at most about a dozen ticks over the length.
double TimeStep(double seconds) {
  // Must stay in rising order, since the first step that fits is taken: for 30 s, 2 would give 15
  // intervals, so 5 is chosen with 6. Lengths above 12 hours get the fallback below.
  const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
  for (double s : steps) {
    if (seconds / s <= 12.0) return s;
  }
  return 7200.0;
}

// The step, not the time, picks the format, so the labels along one axis match: at a step of 60 or
// more 120 reads "2:00", at 0.05 a half second reads "0.50 s".
std::string TimeLabel(double seconds, double step) {
  char text[32];
  if (step >= 60.0) {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
  } else {
    std::snprintf(text, sizeof text, step < 0.1 ? "%.2f s" : step < 1 ? "%.1f s" : "%.0f s", seconds);
  }
  return text;
}

// Cairo's y grows downwards, so the ceiling maps to y and the floor to y + height. In a panel 288
// high, 0 dB lies 6 / 102 * 288 = 16.9 below the top.
struct Panel {
  double x, y, width, height;
  double X(double fraction) const { return x + fraction * width; }
  double Y(double db) const { return y + (kCeilingDb - db) / (kCeilingDb - kFloorDb) * height; }
};

// The envelope as a step outline across the panel, filled down to the floor.
void Envelope(cairo_t* cr, const Panel& p, const std::vector<EnvelopeTrace::Peaks>& buckets, int which,
              std::int64_t bucketFrames, std::int64_t frames) {
  // This builds the path without painting it; the caller fills or strokes it. It starts and ends
  // on the floor so that the fill covers the area beneath the peaks.
  cairo_move_to(cr, p.X(0), p.Y(kFloorDb));
  const double total = static_cast<double>(frames);
  std::int64_t start = 0;
  for (const EnvelopeTrace::Peaks& b : buckets) {
    // The last bucket may be partly full: with 1000 frames a bucket and 2500 in all, the steps end
    // at 1000, 2000 and 2500.
    const std::int64_t end = std::min(frames, start + bucketFrames);
    const double y = p.Y(Db(b[which]));
    cairo_line_to(cr, p.X(static_cast<double>(start) / total), y);
    cairo_line_to(cr, p.X(static_cast<double>(end) / total), y);
    start = end;
  }
  cairo_line_to(cr, p.X(static_cast<double>(start) / total), p.Y(kFloorDb));
  cairo_close_path(cr);
}

// y is the baseline. alignX is the share of the text's advance that goes left of x: 0 starts
// there, 0.5 centres, 1 ends there. The font size in force at the call sets the width.
void Text(cairo_t* cr, double x, double y, const std::string& text, double alignX = 0.0) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - alignX * e.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

constexpr int kLabelRows = 4;  // rows of change labels in a panel, stacked upwards
constexpr double kLabelRowHeight = 12.0;
constexpr double kLabelGap = 6.0;  // pixels between two labels in a row
constexpr int kMostListed = 24;    // changes listed beside the plot

}  // namespace

// Labels are placed from left to right, whatever order they come in, and the result keeps the
// caller's order. With two rows, gap 6 and widths of 50, lefts of 0, 20, 60 and 70 get rows 0, 1,
// 0 and -1: row 0 is free from 56 and then from 116, row 1 from 76.
std::vector<int> StackLabels(const std::vector<double>& lefts, const std::vector<double>& widths, int rows,
                             double gap) {
  std::vector<int> row(lefts.size(), -1);
  std::vector<double> freeFrom(static_cast<std::size_t>(rows), -1e300);  // where each row is free again
  std::vector<std::size_t> order(lefts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lefts[a] < lefts[b]; });
  for (std::size_t i : order) {
    for (int r = 0; r < rows; ++r) {
      if (lefts[i] >= freeFrom[static_cast<std::size_t>(r)]) {
        row[i] = r;
        freeFrom[static_cast<std::size_t>(r)] = lefts[i] + widths[i] + gap;
        break;
      }
    }
  }
  return row;
}

double InputOnsetSeconds(const EnvelopeTrace& trace, int channel, int sampleRate) {
  std::vector<EnvelopeTrace::Peaks> buckets = trace.buckets;
  if (trace.openFrames > 0) buckets.push_back(trace.open);
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    if (Db(buckets[b][static_cast<std::size_t>(channel)]) > kOnsetDb) {
      return static_cast<double>(static_cast<std::int64_t>(b) * trace.bucketFrames) / sampleRate;
    }
  }
  return -1.0;
}

std::vector<std::string> WrapText(const std::string& text, const std::string& separator, double width, int mostLines,
                                  const std::function<double(const std::string&)>& measure) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t next = text.find(separator, at);
    pieces.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + separator.size();
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool more = i + 1 < pieces.size();
    std::string& line = lines.empty() ? lines.emplace_back() : lines.back();
    const std::string joined = line.empty() ? pieces[i] : line + separator + pieces[i];
    if (line.empty() || measure(joined + (more ? separator : "")) <= width) {
      line = joined;
    } else if (static_cast<int>(lines.size()) < mostLines) {
      lines.back() += separator.substr(0, separator.find_last_not_of(' ') + 1);
      lines.push_back(pieces[i]);
    } else {
      // The last line takes what fits of the rest, and says that more was cut.
      const std::string ellipsis = "\u2026";
      std::string cut = joined;
      while (!cut.empty() && measure(cut + ellipsis) > width) {
        cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
      }
      line = cut + ellipsis;
      return lines;
    }
  }
  return lines;
}

std::optional<PlotKind> PlotKindOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory, as in "out.d/demo", and the
  // file has no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  const std::string extension = Lowercase(path.substr(dot + 1));
  if (extension == "png") return PlotKind::Png;
  if (extension == "svg") return PlotKind::Svg;
  if (extension == "pdf") return PlotKind::Pdf;
  return std::nullopt;
}

namespace {

// Where cairo's bytes go: a descriptor, and the error of the write that failed.
struct PlotSink {
  int fd;
  int error = 0;
};

cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PlotSink*>(closure);
  while (length > 0) {
    const ssize_t n = write(sink->fd, data, length);
    if (n <= 0) {
      sink->error = n < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool DrawEnvelopePlot(const EnvelopeTrace& trace, int sampleRate, const PlotLabels& labels, int fd, PlotKind kind,
                      std::string& why, int& error) {
  PlotSink sink{fd};
  cairo_surface_t* surface =
      kind == PlotKind::Svg   ? cairo_svg_surface_create_for_stream(WriteToSink, &sink, kWidth, kHeight)
      : kind == PlotKind::Pdf ? cairo_pdf_surface_create_for_stream(WriteToSink, &sink, kWidth, kHeight)
                              : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  std::vector<EnvelopeTrace::Peaks> buckets = trace.buckets;
  if (trace.openFrames > 0) buckets.push_back(trace.open);
  const std::int64_t frames = std::max<std::int64_t>(1, trace.Frames());
  const double seconds = static_cast<double>(frames) / sampleRate;
  const double step = TimeStep(seconds);

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_font_size(cr, 17);
  Text(cr, kMarginLeft, 26, labels.title);
  // The settings in as many lines as they take, the panels below them.
  cairo_set_font_size(cr, 12);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  const std::vector<std::string> subtitle = WrapText(labels.subtitle, "; ", kWidth - kMarginLeft - kMarginRight,
                                                     kMostSubtitleLines, [cr](const std::string& line) {
                                                       cairo_text_extents_t e;
                                                       cairo_text_extents(cr, line.c_str(), &e);
                                                       return e.x_advance;
                                                     });
  for (std::size_t i = 0; i < subtitle.size(); ++i) {
    Text(cr, kMarginLeft, 46 + kSubtitleLineHeight * static_cast<double>(i), subtitle[i]);
  }
  const double top =
      kMarginTop + kSubtitleLineHeight * static_cast<double>(std::max<std::size_t>(subtitle.size(), 1) - 1);

  const double panelHeight = (kHeight - top - kMarginBottom - kPanelGap) / 2;
  for (int ch = 0; ch < 2; ++ch) {
    const Panel p{kMarginLeft, top + ch * (panelHeight + kPanelGap), kWidth - kMarginLeft - kMarginRight, panelHeight};
    // Grid: every 12 dB and every time step.
    cairo_set_line_width(cr, 1);
    cairo_set_font_size(cr, 11);
    for (double db = kFloorDb; db <= kCeilingDb - 6.0; db += kDbStep) {
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
      cairo_move_to(cr, p.X(0), std::round(p.Y(db)) + 0.5);
      cairo_line_to(cr, p.X(1), std::round(p.Y(db)) + 0.5);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
      Text(cr, p.x - 6, p.Y(db) + 4, std::to_string(static_cast<int>(db)), 1.0);
    }
    for (double t = 0; t <= seconds + 1e-9; t += step) {
      const double x = std::round(p.X(t / seconds)) + 0.5;
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
      cairo_move_to(cr, x, p.y);
      cairo_line_to(cr, x, p.y + p.height);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
      Text(cr, x, p.y + p.height + 14, TimeLabel(t, step), 0.5);
    }

    // The input beneath, in grey; the output over it, its fill light enough
    // that the input shows through, its outline in full.
    Envelope(cr, p, buckets, ch, trace.bucketFrames, frames);
    cairo_set_source_rgb(cr, kInputColour.r, kInputColour.g, kInputColour.b);
    cairo_fill(cr);
    const Colour c = kOutputColours[ch];
    Envelope(cr, p, buckets, 2 + ch, trace.bucketFrames, frames);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.25);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);

    // The echo times of the input's sound: small marks along the top.
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    for (const double t : labels.echoTimes[ch]) {
      if (t >= seconds) continue;
      const double x = p.X(t / seconds);
      cairo_move_to(cr, x - 4, p.y + 1);
      cairo_line_to(cr, x + 4, p.y + 1);
      cairo_line_to(cr, x, p.y + 8);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    if (!labels.echoLegend[ch].empty()) {
      cairo_set_font_size(cr, 10);
      Text(cr, p.x + 60, p.y + 16, "\u25BC " + labels.echoLegend[ch]);
    }
    // The changes, where they land; their labels stacked in the upper
    // panel, and those that do not fit listed beside the panels.
    std::vector<double> lefts, widths;
    cairo_set_font_size(cr, 10);
    for (const auto& [when, what] : labels.events) {
      cairo_text_extents_t e;
      cairo_text_extents(cr, what.c_str(), &e);
      lefts.push_back(std::round(p.X(when / seconds)) + 3.5);
      widths.push_back(e.x_advance);
    }
    const std::vector<int> rows = StackLabels(lefts, widths, kLabelRows, kLabelGap);
    for (std::size_t i = 0; i < labels.events.size(); ++i) {
      const auto& [when, what] = labels.events[i];
      if (when > seconds) continue;
      const double x = lefts[i] - 3.0;
      cairo_set_source_rgb(cr, 0.2, 0.55, 0.2);
      const double dash[] = {2.0, 2.0};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_move_to(cr, x, p.y);
      cairo_line_to(cr, x, p.y + p.height);
      cairo_stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0);
      if (ch == 0 && rows[i] >= 0) Text(cr, lefts[i], p.y + p.height - 6 - rows[i] * kLabelRowHeight, what);
    }
    if (ch == 1) {
      int listed = 0;
      std::size_t unlisted = 0;
      for (std::size_t i = 0; i < labels.events.size(); ++i) {
        if (rows[i] >= 0) continue;
        if (listed == kMostListed) {
          ++unlisted;
          continue;
        }
        cairo_set_source_rgb(cr, 0.2, 0.55, 0.2);
        Text(cr, p.X(1) - 8, p.y + 30 + listed * kLabelRowHeight,
             Fixed(labels.events[i].first, 3) + " s  " + labels.events[i].second, 1.0);
        ++listed;
      }
      if (unlisted > 0) {
        Text(cr, p.X(1) - 8, p.y + 30 + listed * kLabelRowHeight, "and " + std::to_string(unlisted) + " more changes",
             1.0);
      }
    }

    // Frame, full-scale line, labels.
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, p.x + 0.5, p.y + 0.5, p.width, p.height);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.85, 0.3, 0.3);
    const double zero[] = {4.0, 3.0};
    cairo_set_dash(cr, zero, 2, 0);
    cairo_move_to(cr, p.X(0), std::round(p.Y(0)) + 0.5);
    cairo_line_to(cr, p.X(1), std::round(p.Y(0)) + 0.5);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);

    cairo_set_font_size(cr, 12);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, p.x + 8, p.y + 16, ch == 0 ? "left" : "right");
    cairo_save(cr);
    cairo_translate(cr, 18, p.y + p.height / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    cairo_set_font_size(cr, 11);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    Text(cr, 0, 0, "dBFS", 0.5);
    cairo_restore(cr);

    // Legend.
    const double lx = p.X(1) - 170;
    const double ly = p.y + 10;
    cairo_set_source_rgba(cr, kInputColour.r, kInputColour.g, kInputColour.b, 0.55);
    cairo_rectangle(cr, lx, ly, 14, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, lx + 20, ly + 9, "input");
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, lx + 80, ly, 14, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, lx + 100, ly + 9, "output");
  }

  cairo_destroy(cr);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (kind == PlotKind::Png) {
    status = cairo_surface_write_to_png_stream(surface, WriteToSink, &sink);
  } else {
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  }
  cairo_surface_destroy(surface);
  // The font caches go too, so that a leak checker sees nothing left behind;
  // the picture is drawn once, at the end.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    error = sink.error;
    why = sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace sondrel::render
