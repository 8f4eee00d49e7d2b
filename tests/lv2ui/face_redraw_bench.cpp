// How long the face takes to show new settings: for the defaults and each
// factory preset, the settings sent as port events (as a host sends a
// preset), then the time from the face's request to its finished echo train
// and the time of the draw that shows it, as the face measures them. Run on
// its own, never part of make test: build/native/tests/lv2ui/lv2ui_redraw_bench
#include <cstdio>
#include <optional>
#include <string>

#include "lv2/ports.h"
#include "lv2/preset_ports.h"
#include "tests/lv2/port_values.h"
#include "tests/lv2ui/ui_host.h"
#include "tests/lv2ui/virtual_display.h"

namespace sondrel_ui_test {
VirtualDisplay& TheDisplay() {
  static VirtualDisplay display;
  return display;
}
}  // namespace sondrel_ui_test

int main() {
  using namespace sondrel_ui_test;
  if (!TheDisplay().Started()) {
    std::fprintf(stderr, "Xvfb is not installed: no virtual display\n");
    return 1;
  }
  for (const float rate : {48000.0f, 96000.0f, 192000.0f}) {
    UiHost host(HostOptions{rate, 1.0f});
    if (!host.Valid()) {
      std::fprintf(stderr, "%s\n", host.Problem().c_str());
      return 1;
    }
    std::printf("at %g Hz          train ms   draw ms   train s\n", rate);
    const auto measure = [&](const char* name) {
      for (int round = 0; round < 3; ++round) {
        if (!host.WaitForTrain()) return;
        host.Pump();
      }
      double trainMs = 0.0, drawMs = 0.0;
      host.Timings(trainMs, drawMs);
      sondrel::ui::EchoTrainFacts facts{};
      host.Train(facts);
      std::printf("%-24s %8.1f %9.2f %9.2f\n", name, trainMs, drawMs, static_cast<double>(facts.frames) / rate);
    };
    measure("defaults");
    for (const sondrel::presets::FactoryPreset& p : sondrel::presets::kFactoryPresets) {
      for (const sondrel::ParameterRow& row : sondrel::kParameterRows) {
        const std::optional<std::int32_t> raw = sondrel::lv2::PresetRaw(p, row);
        host.PortEvent(sondrel::lv2::PortOf(row.parameter),
                       sondrel_lv2_test::PortValueOf(row, raw.value_or(row.descriptor.defaultValue)));
      }
      host.PortEvent(sondrel::lv2::kDelaySyncPort, static_cast<float>(sondrel::lv2::PresetNote(p).value_or(0)));
      measure(std::string(p.name).c_str());
    }
  }
  return 0;
}
