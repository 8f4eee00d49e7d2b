// The timed loop of the engine's benchmarks: every engine ticked and handed
// the same block in turn, the scenario's loud square or the silence after
// it, as a host hands each machine its block; ns per frame and the
// real-time factor over the frames of all of them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/frame_counters.h"
#include "bench/scenarios.h"

namespace sondrel_bench {

inline void TimeEngines(benchmark::State& state, std::vector<std::unique_ptr<DelayEngine>>& engines,
                        const Scenario& scenario) {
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
    frames += kBlock * static_cast<std::int64_t>(engines.size());
  }
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(sink);
  ReportFrameCounters(state, static_cast<double>(frames), kRate, seconds);
}

}  // namespace sondrel_bench
