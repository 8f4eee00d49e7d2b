#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "laws/unit_laws.h"
#include "params/value_text.h"

namespace sondrel::ui {

namespace {

// The cells of the layout, in the face's units.
constexpr double kKnobWidth = 80.0, kKnobHeight = 104.0;
constexpr double kSwitchWidth = 86.0, kSwitchHeight = 24.0, kSwitchPitch = 30.0;
constexpr double kChoiceWidth = 128.0, kChoiceHeight = 42.0, kChoicePitch = 50.0;
constexpr double kPanelPad = 8.0, kPanelTitle = 20.0, kPanelGap = 8.0;
constexpr double kTitleHeight = 30.0, kPictureHeight = 210.0, kMargin = 10.0;

WidgetKind KindOf(const ParameterRow& row) {
  switch (lv2::PortKindOf(row)) {
    case lv2::PortKind::Units: return WidgetKind::Knob;
    case lv2::PortKind::Toggle: return WidgetKind::Switch;
    case lv2::PortKind::Enumeration: return WidgetKind::Choice;
  }
  return WidgetKind::Knob;
}

// A text of the machine's, Windows-1252, in UTF-8; the line break that
// ends a reading of several numbers dropped.
std::string Utf8OfMachineText(const char* text) {
  std::string s;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (b == '\n') continue;
    if (b < 0x80) {
      s += *c;
    } else {  // the degree sign is the only one the texts hold; Latin-1 maps the same
      s += static_cast<char>(0xC0 | (b >> 6));
      s += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return s;
}

// The order of the controls within their panels: the main control of each
// group first.
constexpr std::uint32_t kLayoutOrder[kWidgetCount] = {
    lv2::PortOf(ParamIndex::Delay),       lv2::kTempoPort,
    lv2::PortOf(ParamIndex::DelayRatio),  lv2::kDelaySyncPort,
    lv2::PortOf(ParamIndex::Feedback),    lv2::PortOf(ParamIndex::Dynamics),
    lv2::PortOf(ParamIndex::Pingpong),    lv2::PortOf(ParamIndex::Invert),
    lv2::PortOf(ParamIndex::FbToFx),      lv2::PortOf(ParamIndex::Silence),
    lv2::PortOf(ParamIndex::Infinite),    lv2::PortOf(ParamIndex::Mix),
    lv2::PortOf(ParamIndex::DryToFx),     lv2::PortOf(ParamIndex::InLevel),
    lv2::PortOf(ParamIndex::InPan),       lv2::PortOf(ParamIndex::Lowpass),
    lv2::PortOf(ParamIndex::Highpass),    lv2::PortOf(ParamIndex::LowQ),
    lv2::PortOf(ParamIndex::HighQ),       lv2::PortOf(ParamIndex::ModSpeed),
    lv2::PortOf(ParamIndex::ModDepth),    lv2::PortOf(ParamIndex::ModStereo),
    lv2::PortOf(ParamIndex::ModWaveform), lv2::PortOf(ParamIndex::ModDisable),
};

double CellWidth(WidgetKind k) { return k == WidgetKind::Switch ? kSwitchWidth : kChoiceWidth; }
double CellPitch(WidgetKind k) { return k == WidgetKind::Switch ? kSwitchPitch : kChoicePitch; }
double CellHeight(WidgetKind k) { return k == WidgetKind::Switch ? kSwitchHeight : kChoiceHeight; }

}  // namespace

double Widget::Position() const {
  const std::int32_t span = law.maximum - law.minimum;
  return span > 0 ? static_cast<double>(Raw() - law.minimum) / span : 0.0;
}

float Widget::ValueOfRaw(std::int32_t raw) const {
  const std::int32_t held = std::clamp(raw, law.minimum, law.maximum);
  if (law.law == nullptr) return static_cast<float>(held);
  return static_cast<float>(lv2::FlooredReading(ReadingOfRaw(*law.law, held, law.maximum)));
}

std::int32_t Widget::RawAt(double position) const {
  return NearestRaw(law.minimum + std::clamp(position, 0.0, 1.0) * (law.maximum - law.minimum), law.minimum,
                    law.maximum);
}

std::string LabelOf(const Widget& w) {
  if (w.row != nullptr) return w.row->descriptor.shortLabel;
  return w.port == lv2::kDelaySyncPort ? "Sync" : "Tempo";
}

std::string ValueTextOf(const Widget& w, const RatioTable& ratios) {
  if (w.row != nullptr) return Utf8OfMachineText(ValueText(ratios, Index(w.row->parameter), w.Raw()));
  if (w.port == lv2::kDelaySyncPort) return std::string(lv2::kNoteValues[w.Raw()].label);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f bpm", std::isnan(w.value) ? kDefaultBeatsPerMinute : w.value);
  return text;
}

std::string_view GroupName(PortGroup group) {
  for (const lv2::GroupFacts& g : lv2::kPortGroups) {
    if (g.group == group) return g.name;
  }
  return "";
}

std::int32_t WheelStep(const Widget& w, bool fine) {
  if (fine || w.kind != WidgetKind::Knob || w.row == nullptr) return 1;
  return std::max<std::int32_t>(1, (w.law.maximum - w.law.minimum) / kByteTop);
}

void Face::Build() {
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRow& row = kParameterRows[i];
    widgets[i] = {lv2::PortOf(row.parameter),
                  KindOf(row),
                  lv2::GroupOf(row.parameter),
                  &row,
                  lv2::LawOf(row),
                  row.descriptor.defaultValue,
                  {},
                  0.0f};
  }
  widgets[kParameterCount] = {
      lv2::kDelaySyncPort, WidgetKind::Choice, PortGroup::Delay, nullptr, kSyncLaw, 0, {}, 0.0f};
  widgets[kParameterCount + 1] = {lv2::kTempoPort,
                                  WidgetKind::Knob,
                                  PortGroup::Delay,
                                  nullptr,
                                  kTempoLaw,
                                  static_cast<std::int32_t>(kDefaultBeatsPerMinute),
                                  {},
                                  0.0f};
  for (Widget& w : widgets) w.value = w.ValueOfRaw(w.defaultRaw);

  // Two rows of panels: what shapes the echoes above, what feeds and colours
  // them below; in each panel the knobs first, then the switches and the
  // choices in columns.
  using enum PortGroup;
  constexpr PortGroup kRows[2][3] = {{Delay, Feedback, Output}, {Input, Tone, Modulation}};
  const double top = kTitleHeight + kPictureHeight + kMargin;
  const double rowHeight = kPanelTitle + kKnobHeight + kPanelPad;
  double rowWidth[2] = {};
  int panel = 0;
  for (int r = 0; r < 2; ++r) {
    double x = kMargin;
    const double y = top + r * (rowHeight + kPanelGap);
    for (const PortGroup g : kRows[r]) {
      double cx = x + kPanelPad;
      const double cy = y + kPanelTitle;
      for (const std::uint32_t port : kLayoutOrder) {
        Widget& w = *WidgetOfPort(port);
        if (w.group != g || w.kind != WidgetKind::Knob) continue;
        w.rect = {cx, cy, kKnobWidth, kKnobHeight};
        cx += kKnobWidth;
      }
      double columnY = cy, columnWidth = 0.0;
      for (const std::uint32_t port : kLayoutOrder) {
        Widget& w = *WidgetOfPort(port);
        if (w.group != g || w.kind == WidgetKind::Knob) continue;
        if (columnY + CellHeight(w.kind) > cy + kKnobHeight) {
          cx += columnWidth + kPanelPad;
          columnY = cy;
          columnWidth = 0.0;
        }
        if (columnWidth == 0.0) cx += kPanelPad;
        w.rect = {cx, columnY + (kKnobHeight - 3 * kSwitchPitch) / 2, CellWidth(w.kind), CellHeight(w.kind)};
        if (w.kind == WidgetKind::Choice) w.rect.y = columnY + 4;
        columnY += CellPitch(w.kind);
        columnWidth = std::max(columnWidth, CellWidth(w.kind));
      }
      cx += columnWidth + kPanelPad;
      panels[panel++] = {g, {x, y, cx - x, rowHeight}};
      x = cx + kPanelGap;
    }
    rowWidth[r] = x - kPanelGap;
  }
  width = std::max(rowWidth[0], rowWidth[1]) + kMargin;
  // The shorter row's last panel reaches the longer row's end.
  for (int r = 0; r < 2; ++r) {
    GroupPanel& last = panels[3 * r + 2];
    last.rect.w += width - kMargin - rowWidth[r];
  }
  height = top + 2 * rowHeight + kPanelGap + kMargin;
  titleArea = {0.0, 0.0, width, kTitleHeight};
  const double pictures = width - 3 * kMargin;
  echoArea = {kMargin, kTitleHeight, std::round(pictures * 0.6), kPictureHeight};
  loopArea = {echoArea.x + echoArea.w + kMargin, kTitleHeight, pictures - echoArea.w, kPictureHeight};
}

Widget* Face::WidgetOfPort(std::uint32_t port) {
  for (Widget& w : widgets) {
    if (w.port == port) return &w;
  }
  return nullptr;
}

const Widget* Face::WidgetOfPort(std::uint32_t port) const {
  for (const Widget& w : widgets) {
    if (w.port == port) return &w;
  }
  return nullptr;
}

Widget* Face::WidgetAt(double x, double y) {
  for (Widget& w : widgets) {
    if (w.rect.Contains(x, y)) return &w;
  }
  return nullptr;
}

}  // namespace sondrel::ui
