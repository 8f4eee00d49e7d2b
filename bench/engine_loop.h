// The timed loop of the machine's benchmarks: every machine ticked and
// handed the next frames of the same block in turn, the scenario's loud
// square or the silence after it, as a host hands each machine its block;
// each machine's automation moves at the start of every 256-frame block. ns
// per frame and the real-time factor over the frames of all of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/frame_counters.h"
#include "bench/scenarios.h"

namespace sondrel_bench {

inline void TimeMachines(benchmark::State& state, std::vector<std::unique_ptr<DelayMachine>>& machines,
                         const Scenario& scenario, int frames = kBlock) {
  std::vector<float> input(2 * kBlock);
  std::uint64_t frame = 0;
  Fill(input, !scenario.silentAfterLoud, frame);
  std::vector<float> block = input;
  std::vector<Driver> drivers(machines.size(), Driver{scenario});
  float sink = 0.0f;
  std::int64_t done = 0;
  int at = 0;  // where the calls stand in the 256-frame block
  const WallClock clock;
  for (auto _ : state) {
    for (std::size_t k = 0; k < machines.size(); ++k) {
      DelayMachine& m = *machines[k];
      if (at == 0) drivers[k].BeforeTick(m);
      m.UpdateParameters(kRate);
      Driver::AfterTick(m);
      std::copy_n(input.begin() + 2 * at, 2 * frames, block.begin());
      benchmark::DoNotOptimize(m.ProcessStereo(block.data(), frames, 3, kRate));
      sink += block[0];
    }
    done += frames * static_cast<std::int64_t>(machines.size());
    at = (at + frames) % kBlock;
  }
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(sink);
  ReportFrameCounters(state, static_cast<double>(done), kRate, seconds);
}

}  // namespace sondrel_bench
