// The cost of a frame inside an LV2 host next to the engine's own: run() of
// the bundle's plug-in through lilv, on blocks of 1, 16, 64 and 256 frames
// at 44,100 Hz (hosts split blocks at automation events, and some run short
// cycles), and ProcessStereo with its tick on the engine alone on the same
// blocks, per scenario of the benchmarks (those without the aux loop, which
// the plug-in does not have), both settled on the same loud signal first;
// each block takes the next frames of the signal. Reports ns per frame and
// the real-time factor. Run on its own: LV2_PATH=build/native/lib/lv2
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

constexpr int kBlockLengths[] = {1, 16, 64, 256};

void BM_Lv2Run(benchmark::State& state, const Scenario& scenario, const Lv2World& world, int frames) {
  LilvHost host(world, kRate);
  if (!host.Valid()) {
    state.SkipWithError("the plug-in is not found: set LV2_PATH to the build's lib/lv2");
    return;
  }
  for (const auto& [p, v] : scenario.settings) {
    host.Control(sondrel::lv2::PortOf(p)) = sondrel_lv2_test::PortValueOf(sondrel::RowOf(p), v);
  }
  std::uint64_t frame = 0;
  for (int b = 0; b < kSettleBlocks; ++b) {
    FillHost(host, true, frame);
    host.Run(kBlock);
  }
  FillHost(host, !scenario.silentAfterLoud, frame);
  const std::vector<float> left(host.In(0), host.In(0) + kBlock), right(host.In(1), host.In(1) + kBlock);
  float sink = 0.0f;
  std::int64_t done = 0;
  const WallClock clock;
  for (auto _ : state) {
    const auto at = static_cast<std::ptrdiff_t>(done % kBlock);
    std::copy_n(left.begin() + at, frames, host.In(0));
    std::copy_n(right.begin() + at, frames, host.In(1));
    host.Run(static_cast<std::uint32_t>(frames));
    sink += host.Out(0)[0];
    done += frames;
  }
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(sink);
  ReportFrameCounters(state, static_cast<double>(done), kRate, seconds);
}

// The machine's own loop, as bench/ times it.
void BM_Engine(benchmark::State& state, const Scenario& scenario, int frames) {
  std::vector<std::unique_ptr<DelayMachine>> machines;
  machines.push_back(MakeMachine(scenario));
  TimeMachines(state, machines, scenario, frames);
}

const int registered = [] {
  static const Lv2World world;
  for (const Scenario& s : Scenarios()) {
    if (s.loop) continue;
    for (const int frames : kBlockLengths) {
      const std::string suffix = std::string(s.name) + "/" + std::to_string(frames);
      benchmark::RegisterBenchmark(("BM_Engine/" + suffix).c_str(), [&s, frames](benchmark::State& st) {
        BM_Engine(st, s, frames);
      })->UseRealTime();
      benchmark::RegisterBenchmark(("BM_Lv2Run/" + suffix).c_str(), [&s, &world = world, frames](benchmark::State& st) {
        BM_Lv2Run(st, s, world, frames);
      })->UseRealTime();
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
