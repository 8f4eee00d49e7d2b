// Time of ProcessStereo on 256-frame blocks at 44,100 Hz, per scenario, for
// one machine and for sixteen side by side. Reports ns per frame and the
// real-time factor (audio seconds per second of wall time).
#include <benchmark/benchmark.h>

#include "bench/frame_counters.h"
#include "bench/scenarios.h"

namespace {

using namespace sondrel_bench;

void BM_ProcessStereo(benchmark::State& state, const Scenario& scenario, int machines) {
  std::vector<std::unique_ptr<DelayEngine>> engines;
  for (int m = 0; m < machines; ++m) engines.push_back(MakeEngine(scenario));
  std::vector<float> input(2 * kBlock);
  std::uint64_t frame = 0;
  Fill(input, !scenario.silentAfterLoud, frame);
  std::vector<float> block = input;
  float sink = 0.0f;
  std::int64_t frames = 0;
  const WallClock clock;
  for (auto _ : state) {
    for (auto& e : engines) {
      e->UpdateParameters(&kRate);
      block = input;
      benchmark::DoNotOptimize(e->ProcessStereo(block.data(), kBlock, 3, &kRate));
      sink += block[0];
    }
    frames += kBlock * machines;
  }
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(sink);
  ReportFrameCounters(state, static_cast<double>(frames), kRate, seconds);
  state.counters["bytes/machine"] = static_cast<double>(sizeof(DelayEngine));
}

const int registered = [] {
  for (const Scenario& s : Scenarios()) {
    for (int machines : {1, 16}) {
      const std::string name = std::string("BM_ProcessStereo/") + s.name + "/256" + (machines > 1 ? "/16machines" : "");
      benchmark::RegisterBenchmark(name.c_str(), [&s, machines](benchmark::State& st) {
        BM_ProcessStereo(st, s, machines);
      })->UseRealTime();
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
