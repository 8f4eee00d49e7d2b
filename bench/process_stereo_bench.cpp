// Time of ProcessStereo on 256-frame blocks at 44,100 Hz, per scenario, for
// one machine and for sixteen side by side, each run twice: as the machine
// runs (stage by stage wherever it may) and with every frame one by one, the
// two paths giving the same bits. Reports ns per frame, the real-time factor
// (audio seconds per second of wall time) and the share of frames that ran
// in stages.
#include <benchmark/benchmark.h>

#include "bench/engine_loop.h"

namespace {

using namespace sondrel_bench;

void BM_ProcessStereo(benchmark::State& state, const Scenario& scenario, int machines, bool stages) {
  std::vector<std::unique_ptr<DelayEngine>> engines;
  for (int m = 0; m < machines; ++m) {
    engines.push_back(MakeEngine(scenario));
    engines.back()->stagesAllowed = stages;
  }
  const sondrel::FlowPaths before = engines[0]->paths;
  TimeEngines(state, engines, scenario);
  const double staged = static_cast<double>(engines[0]->paths.framesInStages - before.framesInStages);
  const double single = static_cast<double>(engines[0]->paths.framesOneByOne - before.framesOneByOne);
  state.counters["in_stages"] = staged + single > 0.0 ? staged / (staged + single) : 0.0;
  state.counters["bytes/machine"] = static_cast<double>(sizeof(DelayEngine));
}

const int registered = [] {
  for (const Scenario& s : Scenarios()) {
    for (int machines : {1, 16}) {
      for (const bool stages : {true, false}) {
        const std::string name = std::string("BM_ProcessStereo/") + s.name + "/256" + (stages ? "" : "/one_by_one") +
                                 (machines > 1 ? "/16machines" : "");
        benchmark::RegisterBenchmark(name.c_str(), [&s, machines, stages](benchmark::State& st) {
          BM_ProcessStereo(st, s, machines, stages);
        })->UseRealTime();
      }
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
