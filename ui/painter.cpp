#include "ui/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sondrel::ui {

namespace {

struct Colour {
  double r, g, b;
};

constexpr Colour kBackground{0.114, 0.129, 0.149};
constexpr Colour kPanel{0.165, 0.184, 0.208};
constexpr Colour kPlot{0.082, 0.094, 0.110};
constexpr Colour kGrid{0.235, 0.259, 0.290};
constexpr Colour kText{0.863, 0.882, 0.902};
constexpr Colour kDimText{0.560, 0.600, 0.640};
constexpr Colour kAccent{0.247, 0.741, 0.659};
constexpr Colour kTrack{0.290, 0.318, 0.349};
constexpr Colour kLeft{0.933, 0.659, 0.255};
constexpr Colour kRight{0.365, 0.667, 0.910};
constexpr Colour kRing{0.914, 0.298, 0.302};

constexpr double kPi = 3.14159265358979323846;
constexpr double kFloorDecibels = -80.0;

void Set(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void Font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  return e.x_advance;
}

// Text whose left end (align 0), middle (0.5) or right end (1) lies at x,
// on the baseline y.
void Text(cairo_t* cr, const std::string& text, double x, double y, double align = 0.0) {
  cairo_move_to(cr, x - align * TextWidth(cr, text), y);
  cairo_show_text(cr, text.c_str());
}

// Text centred at x in lines no wider than `width`, broken at blanks; at
// most `lines` of them, from the baseline y down by `pitch`.
void WrappedText(cairo_t* cr, const std::string& text, double x, double y, double width, double pitch, int lines) {
  std::vector<std::string> out;
  std::string line, word;
  const auto flush = [&] {
    if (word.empty()) return;
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(cr, longer) > width) {
      out.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    word.clear();
  };
  for (const char c : text) {
    if (c == ' ') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  if (!line.empty()) out.push_back(line);
  for (int i = 0; i < static_cast<int>(out.size()) && i < lines; ++i) Text(cr, out[i], x, y + i * pitch, 0.5);
}

void RoundedRect(cairo_t* cr, const Rect& r, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, kPi / 2);
  cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A line of one device pixel, whatever the scale.
double Hairline(cairo_t* cr) {
  double x = 1.0, y = 0.0;
  cairo_device_to_user_distance(cr, &x, &y);
  return std::hypot(x, y);
}

double Decibels(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -1e9; }

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double NiceStep(double span, int parts) {
  const double raw = span / parts;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * decade >= raw) return m * decade;
  }
  return 10.0 * decade;
}

std::string TimeText(double seconds, double step) {
  char text[32];
  if (step >= 1.0) {
    std::snprintf(text, sizeof text, "%g s", seconds);
  } else if (step >= 0.1) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    std::snprintf(text, sizeof text, "%g ms", std::round(seconds * 1e4) / 10);
  }
  return text;
}

std::string HertzText(double hz) {
  char text[32];
  if (hz >= 1000.0) {
    std::snprintf(text, sizeof text, "%.3g kHz", hz / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%.3g Hz", hz);
  }
  return text;
}

// The area of a picture inside its frame, with room for its title above and
// its scales beside and below.
Rect PlotOf(const Rect& area) { return {area.x + 34, area.y + 34, area.w - 44, area.h - 54}; }

void PictureFrame(cairo_t* cr, const Rect& area, const Rect& plot, const std::string& title) {
  Set(cr, kPanel);
  RoundedRect(cr, area, 6);
  cairo_fill(cr);
  Set(cr, kPlot);
  cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
  cairo_fill(cr);
  Set(cr, kText);
  Font(cr, 12, true);
  Text(cr, title, area.x + 10, area.y + 16);
}

}  // namespace

EchoMarks FindEchoes(const EchoTrain& train) {
  EchoMarks marks;
  const double rate = train.sampleRate;
  if (rate <= 0.0) return marks;
  const EchoTimes times = EchoTimesOf(train.ports);
  // A peak is an echo when nothing louder lies within 40 % of the shorter
  // echo time around it; the dry impulse at 0 is left out.
  const double shortest = std::max(0.0005, std::min(times.left, times.right));
  const auto reach = static_cast<std::int64_t>(std::max(1.0, 0.4 * shortest * rate));
  const auto skip = static_cast<std::int64_t>(std::min(0.5 * shortest * rate, 0.002 * rate)) + 1;
  const std::vector<float>* sides[2] = {&train.left, &train.right};
  for (int s = 0; s < 2; ++s) {
    const std::vector<float>& x = *sides[s];
    const auto n = static_cast<std::int64_t>(x.size());
    for (std::int64_t i = skip; i < n && marks.side[s].size() < 64;) {
      const float a = std::fabs(x[i]);
      if (a < kTrainFloor) {
        ++i;
        continue;
      }
      std::int64_t best = i;
      for (std::int64_t j = i; j < std::min(n, i + reach); ++j) {
        if (std::fabs(x[j]) > std::fabs(x[best])) best = j;
      }
      marks.side[s].push_back({static_cast<double>(best) / rate, Decibels(std::fabs(x[best]))});
      i = best + reach;
    }
  }
  return marks;
}

void DrawFaceBackground(cairo_t* cr, const Face& face, const std::string& rateNote) {
  Set(cr, kBackground);
  cairo_paint(cr);
  Set(cr, kText);
  Font(cr, 15, true);
  Text(cr, "zk Sondrel", face.titleArea.x + 12, face.titleArea.y + 20);
  Font(cr, 11);
  Set(cr, kDimText);
  Text(cr, "stereo delay", face.titleArea.x + 104, face.titleArea.y + 20);
  Text(cr, rateNote, face.titleArea.x + face.titleArea.w - 12, face.titleArea.y + 20, 1.0);
  for (const GroupPanel& p : face.panels) {
    Set(cr, kPanel);
    RoundedRect(cr, p.rect, 6);
    cairo_fill(cr);
    Set(cr, kDimText);
    Font(cr, 11, true);
    Text(cr, std::string(GroupName(p.group)), p.rect.x + 10, p.rect.y + 14);
  }
}

void DrawKnob(cairo_t* cr, const Widget& w, const WidgetLook& look) {
  const Rect& r = w.rect;
  const double cx = r.x + r.w / 2, cy = r.y + 40, radius = 20;
  const double start = 0.75 * kPi, sweep = 1.5 * kPi;
  const double at = start + sweep * w.Position();
  Set(cr, look.unused ? kDimText : kText);
  Font(cr, 11);
  Text(cr, look.label, cx, r.y + 11, 0.5);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Set(cr, kTrack);
  cairo_arc(cr, cx, cy, radius, start, start + sweep);
  cairo_stroke(cr);
  Set(cr, look.unused ? kTrack : kAccent);
  cairo_arc(cr, cx, cy, radius, start, std::max(at, start + 1e-3));
  cairo_stroke(cr);
  Set(cr, kPlot);
  cairo_arc(cr, cx, cy, radius - 6, 0, 2 * kPi);
  cairo_fill(cr);
  Set(cr, look.unused ? kDimText : kText);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, cx + (radius - 14) * std::cos(at), cy + (radius - 14) * std::sin(at));
  cairo_line_to(cr, cx + (radius - 6) * std::cos(at), cy + (radius - 6) * std::sin(at));
  cairo_stroke(cr);
  Font(cr, 10);
  Set(cr, look.unused ? kDimText : kText);
  WrappedText(cr, look.text, cx, r.y + 76, r.w - 2, 11.5, 3);
}

void DrawSwitch(cairo_t* cr, const Widget& w, const WidgetLook& look) {
  const bool on = w.Raw() != 0;
  RoundedRect(cr, w.rect, 4);
  Set(cr, on ? kAccent : kTrack);
  cairo_fill(cr);
  Set(cr, on ? kPlot : kText);
  Font(cr, 11, on);
  Text(cr, look.label, w.rect.x + w.rect.w / 2, w.rect.y + w.rect.h / 2 + 4, 0.5);
}

void DrawChoice(cairo_t* cr, const Widget& w, const WidgetLook& look) {
  const Rect& r = w.rect;
  Set(cr, kText);
  Font(cr, 11);
  Text(cr, look.label, r.x + 2, r.y + 10);
  const Rect box{r.x, r.y + 16, r.w, r.h - 16};
  Set(cr, kPlot);
  RoundedRect(cr, box, 4);
  cairo_fill(cr);
  const bool first = w.Raw() <= w.law.minimum, last = w.Raw() >= w.law.maximum;
  const double mid = box.y + box.h / 2;
  for (int side = 0; side < 2; ++side) {
    const double x = side == 0 ? box.x + 8 : box.x + box.w - 8;
    const double dx = side == 0 ? 4 : -4;
    Set(cr, (side == 0 ? first : last) ? kTrack : kAccent);
    cairo_move_to(cr, x, mid);
    cairo_line_to(cr, x + dx, mid - 5);
    cairo_line_to(cr, x + dx, mid + 5);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  Set(cr, kText);
  Font(cr, 11);
  Text(cr, look.text, box.x + box.w / 2, mid + 4, 0.5);
}

void DrawWidget(cairo_t* cr, const Widget& w, const WidgetLook& look) {
  switch (w.kind) {
    case WidgetKind::Knob: DrawKnob(cr, w, look); break;
    case WidgetKind::Switch: DrawSwitch(cr, w, look); break;
    case WidgetKind::Choice: DrawChoice(cr, w, look); break;
  }
}

void DrawEchoTrain(cairo_t* cr, const Rect& area, const EchoTrain* train, const EchoMarks& marks) {
  const Rect plot = PlotOf(area);
  PictureFrame(cr, area, plot, "Echoes of an impulse");
  const double middle = plot.y + plot.h / 2, half = plot.h / 2;
  const double line = Hairline(cr);
  cairo_set_line_width(cr, line);
  // The dB scale of each side, 0 dB at the outer edge, -80 dB at the middle.
  Font(cr, 9);
  for (const double db : {0.0, -20.0, -40.0, -60.0}) {
    const double off = half * (db - kFloorDecibels) / -kFloorDecibels;
    Set(cr, kGrid);
    for (const double y : {middle - off, middle + off}) {
      cairo_move_to(cr, plot.x, y);
      cairo_line_to(cr, plot.x + plot.w, y);
    }
    cairo_stroke(cr);
    char text[16];
    std::snprintf(text, sizeof text, "%g", db);
    Set(cr, kDimText);
    Text(cr, text, plot.x - 4, middle - off + 3, 1.0);
    Text(cr, text, plot.x - 4, middle + off + 3, 1.0);
  }
  Set(cr, kLeft);
  Font(cr, 11, true);
  Text(cr, "L", plot.x + plot.w - 6, plot.y + 13, 1.0);
  Set(cr, kRight);
  Text(cr, "R", plot.x + plot.w - 6, plot.y + plot.h - 5, 1.0);
  if (train == nullptr || train->left.empty()) {
    Set(cr, kDimText);
    Font(cr, 11);
    Text(cr, "computing...", plot.x + plot.w / 2, middle - 6, 0.5);
    return;
  }
  const double rate = train->sampleRate;
  const double frames = static_cast<double>(train->left.size());
  const double span =
      std::min(frames / rate, std::max(0.05, static_cast<double>(train->lastLoudFrame) / rate * 1.08 + 0.01));

  // The time scale, from a little before 0, so that the dry impulse shows.
  const double lead = span * 0.015;
  const auto xOf = [&](double t) { return plot.x + plot.w * (t + lead) / (span + lead); };
  const double step = NiceStep(span, 6);
  Font(cr, 9);
  for (double t = 0.0; t <= span * 1.0001; t += step) {
    const double x = xOf(t);
    Set(cr, kGrid);
    cairo_move_to(cr, x, plot.y);
    cairo_line_to(cr, x, plot.y + plot.h);
    cairo_stroke(cr);
    Set(cr, kDimText);
    Text(cr, TimeText(t, step), x, plot.y + plot.h + 12, 0.5);
  }

  // Each device pixel's column: the largest sample of its frames.
  double px = 1.0, py = 0.0;
  cairo_user_to_device_distance(cr, &px, &py);
  const double x0 = xOf(0.0), width = plot.x + plot.w - x0;
  const int columns = std::max(1, static_cast<int>(std::lround(width * px)));
  const std::vector<float>* sides[2] = {&train->left, &train->right};
  for (int s = 0; s < 2; ++s) {
    Set(cr, s == 0 ? kLeft : kRight);
    const double sign = s == 0 ? -1.0 : 1.0;
    for (int c = 0; c < columns; ++c) {
      const auto from = static_cast<std::size_t>(span * rate * c / columns);
      const auto to = std::min(sides[s]->size(), static_cast<std::size_t>(span * rate * (c + 1) / columns) + 1);
      float peak = 0.0f;
      for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs((*sides[s])[i]));
      const double level = std::clamp((Decibels(peak) - kFloorDecibels) / -kFloorDecibels, 0.0, 1.0);
      if (level <= 0.0) continue;
      const double x = x0 + width * c / columns;
      cairo_rectangle(cr, x, middle, width / columns, sign * level * half);
    }
    cairo_fill(cr);
  }
  Set(cr, kGrid);
  cairo_move_to(cr, plot.x, middle);
  cairo_line_to(cr, plot.x + plot.w, middle);
  cairo_stroke(cr);

  // The first echo of each side and what a repeat takes from it.
  Font(cr, 10);
  for (int s = 0; s < 2; ++s) {
    const std::vector<EchoPeak>& peaks = marks.side[s];
    std::string text = s == 0 ? "L: " : "R: ";
    char part[96];
    if (peaks.empty()) {
      text += "no echo above -80 dB";
    } else {
      std::snprintf(part, sizeof part, "first %s, %.1f dB", TimeText(peaks[0].seconds, 0.01).c_str(),
                    peaks[0].decibels);
      text += part;
      if (peaks.size() > 1) {
        std::snprintf(part, sizeof part, "; %zu echoes above -80 dB to %s", peaks.size(),
                      TimeText(peaks.back().seconds, peaks.back().seconds >= 1.0 ? 0.1 : 0.01).c_str());
        text += part;
      }
    }
    Set(cr, s == 0 ? kLeft : kRight);
    Text(cr, text, area.x + area.w - 10, area.y + (s == 0 ? 14 : 27), 1.0);
  }
}

void DrawLoopGain(cairo_t* cr, const Rect& area, const LoopPicture& loop) {
  const Rect plot = PlotOf(area);
  PictureFrame(cr, area, plot, "Loop gain per repeat");
  constexpr double kTop = 6.0, kBottom = -42.0;
  const double low = 20.0, high = std::min(20000.0, loop.gain.sampleRate * 0.4999);
  const auto xOf = [&](double hz) { return plot.x + plot.w * std::log(hz / low) / std::log(high / low); };
  const auto yOf = [&](double db) { return plot.y + plot.h * (kTop - db) / (kTop - kBottom); };
  const double line = Hairline(cr);
  cairo_set_line_width(cr, line);
  Font(cr, 9);
  for (double db = 0.0; db >= kBottom; db -= 12.0) {
    Set(cr, kGrid);
    cairo_move_to(cr, plot.x, yOf(db));
    cairo_line_to(cr, plot.x + plot.w, yOf(db));
    cairo_stroke(cr);
    char text[16];
    std::snprintf(text, sizeof text, "%g", db);
    Set(cr, kDimText);
    Text(cr, text, plot.x - 4, yOf(db) + 3, 1.0);
  }
  for (const double hz : {20.0, 100.0, 1000.0, 10000.0}) {
    if (hz > high) continue;
    Set(cr, kGrid);
    cairo_move_to(cr, xOf(hz), plot.y);
    cairo_line_to(cr, xOf(hz), plot.y + plot.h);
    cairo_stroke(cr);
    Set(cr, kDimText);
    Text(cr, HertzText(hz), xOf(hz), plot.y + plot.h + 12, hz == 20.0 ? 0.0 : 0.5);
  }

  // The curve, filled down from it, and red where the loop gains.
  double px = 1.0, py = 0.0;
  cairo_user_to_device_distance(cr, &px, &py);
  const int columns = std::max(2, static_cast<int>(std::lround(plot.w * px)));
  std::vector<double> db(columns + 1);
  for (int c = 0; c <= columns; ++c) {
    const double hz = low * std::pow(high / low, static_cast<double>(c) / columns);
    db[c] = std::clamp(Decibels(loop.gain.At(hz)), kBottom - 1.0, kTop + 1.0);
  }
  cairo_save(cr);
  cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
  cairo_clip(cr);
  const bool replaced = loop.infinite || loop.silent;
  cairo_move_to(cr, plot.x, plot.y + plot.h);
  for (int c = 0; c <= columns; ++c) cairo_line_to(cr, plot.x + plot.w * c / columns, yOf(db[c]));
  cairo_line_to(cr, plot.x + plot.w, plot.y + plot.h);
  cairo_close_path(cr);
  Set(cr, kAccent, replaced ? 0.08 : 0.22);
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_rectangle(cr, plot.x, plot.y, plot.w, yOf(0.0) - plot.y);
  cairo_clip(cr);
  Set(cr, kRing, 0.55);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_new_path(cr);
  for (int c = 0; c <= columns; ++c) cairo_line_to(cr, plot.x + plot.w * c / columns, yOf(db[c]));
  Set(cr, replaced ? kDimText : kAccent);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  cairo_restore(cr);

  // The 0 dB line: above it each repeat is louder than the last.
  Set(cr, kText, 0.8);
  cairo_set_line_width(cr, 1.5 * line);
  const double dash = 4.0;
  cairo_set_dash(cr, &dash, 1, 0);
  cairo_move_to(cr, plot.x, yOf(0.0));
  cairo_line_to(cr, plot.x + plot.w, yOf(0.0));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

  char text[128];
  const double peakDb = Decibels(loop.peak.gain);
  Font(cr, 10);
  if (loop.infinite) {
    Set(cr, kText);
    std::snprintf(text, sizeof text, "Infinite: the lines loop unchanged");
  } else if (loop.silent) {
    Set(cr, kText);
    std::snprintf(text, sizeof text, "Silence: the echoes are muted");
  } else if (loop.peak.gain <= 0.0) {
    Set(cr, kDimText);
    std::snprintf(text, sizeof text, "no feedback: one echo");
  } else if (loop.peak.gain >= 1.0) {
    Set(cr, kRing);
    std::snprintf(text, sizeof text, "rings on at %s: %+.2f dB a repeat", HertzText(loop.peak.hz).c_str(), peakDb);
    const double x = xOf(std::clamp(loop.peak.hz, low, high)), y = yOf(std::min(peakDb, kTop));
    cairo_arc(cr, x, y, 4, 0, 2 * kPi);
    cairo_fill(cr);
  } else {
    Set(cr, kText);
    std::snprintf(text, sizeof text, "at most %.1f dB a repeat (%s)", peakDb, HertzText(loop.peak.hz).c_str());
  }
  Text(cr, text, area.x + area.w - 10, area.y + 14, 1.0);
}

}  // namespace sondrel::ui
