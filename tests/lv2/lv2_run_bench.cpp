// The cost of a frame inside an LV2 host next to the engine's own: run() of
// the bundle's plug-in through lilv, on blocks of 256 frames at 44,100 Hz,
// and ProcessStereo with its tick on the engine alone, per scenario of the
// benchmarks (those without the aux loop, which the plug-in does not have),
// both settled on the same loud signal first. Reports ns per frame and the
// real-time factor. Run on its own: LV2_PATH=build/native/lib/lv2
// build/native/tests/lv2/lv2_run_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/engine_loop.h"
#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "tests/lv2/lilv_host.h"
#include "tests/lv2/port_values.h"

namespace {

using namespace sondrel_bench;
using sondrel_lv2_test::LilvHost;
using sondrel_lv2_test::Lv2World;

// The host's ±1 at the machine's scale, a power of two: exact.
constexpr float kFullScale = static_cast<float>(sondrel::unit_scale::kHostFullScale);

void FillHost(LilvHost& host, bool loud, std::uint64_t& frame) {
  std::vector<float> block(2 * kBlock);
  Fill(block, loud, frame);
  for (int i = 0; i < kBlock; ++i) {
    host.In(0)[i] = block[2 * static_cast<std::size_t>(i)] / kFullScale;
    host.In(1)[i] = block[2 * static_cast<std::size_t>(i) + 1] / kFullScale;
  }
}

void BM_Lv2Run(benchmark::State& state, const Scenario& scenario, const Lv2World& world) {
  LilvHost host(world, kRate);
  if (!host.Valid()) {
    state.SkipWithError("the plug-in is not found: set LV2_PATH to the build's lib/lv2");
    return;
  }
  for (const auto& [p, v] : scenario.settings) {
    host.Control(sondrel::lv2::PortOf(p)) =
        sondrel_lv2_test::PortValueOf(sondrel::lv2::kParameterPorts[sondrel::Index(p)], v);
  }
  std::uint64_t frame = 0;
  for (int b = 0; b < kSettleBlocks; ++b) {
    FillHost(host, true, frame);
    host.Run(kBlock);
  }
  FillHost(host, !scenario.silentAfterLoud, frame);
  const std::vector<float> left(host.In(0), host.In(0) + kBlock), right(host.In(1), host.In(1) + kBlock);
  float sink = 0.0f;
  std::int64_t frames = 0;
  const WallClock clock;
  for (auto _ : state) {
    std::copy(left.begin(), left.end(), host.In(0));
    std::copy(right.begin(), right.end(), host.In(1));
    host.Run(kBlock);
    sink += host.Out(0)[0];
    frames += kBlock;
  }
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(sink);
  ReportFrameCounters(state, static_cast<double>(frames), kRate, seconds);
}

// The engine's own loop, as bench/ times it.
void BM_Engine(benchmark::State& state, const Scenario& scenario) {
  std::vector<std::unique_ptr<DelayEngine>> engines;
  engines.push_back(MakeEngine(scenario));
  TimeEngines(state, engines, scenario);
}

const int registered = [] {
  static const Lv2World world;
  for (const Scenario& s : Scenarios()) {
    if (s.loop) continue;
    benchmark::RegisterBenchmark((std::string("BM_Engine/") + s.name + "/256").c_str(), [&s](benchmark::State& st) {
      BM_Engine(st, s);
    })->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Lv2Run/") + s.name + "/256").c_str(), [&s](benchmark::State& st) {
      BM_Lv2Run(st, s, world);
    })->UseRealTime();
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
