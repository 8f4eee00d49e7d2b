// Time of ProcessStereo on 256-frame blocks at 44,100 Hz, per scenario, for
// one machine and for sixteen side by side, each run twice: as the machine
// runs (in sub-pieces as long as its reads allow) and with every frame on a
// sub-piece of its own, the two giving the same bits. Reports ns per frame,
// the real-time factor (audio seconds per second of wall time) and the share
// of frames that ran on sub-pieces of more than one frame.
#include <benchmark/benchmark.h>

#include "bench/engine_loop.h"

namespace {

using namespace sondrel_bench;

void BM_ProcessStereo(benchmark::State& state, const Scenario& scenario, int machines, bool stages) {
  std::vector<std::unique_ptr<DelayMachine>> all;
  for (int m = 0; m < machines; ++m) {
    all.push_back(MakeMachine(scenario));
    if (!stages) all.back()->engine.longestSubPiece = 1;
  }
  const sondrel::FlowPaths before = all[0]->engine.paths;
  TimeMachines(state, all, scenario);
  const double together = static_cast<double>(all[0]->engine.paths.framesInPieces - before.framesInPieces);
  const double alone = static_cast<double>(all[0]->engine.paths.framesAlone - before.framesAlone);
  state.counters["in_pieces"] = together + alone > 0.0 ? together / (together + alone) : 0.0;
  state.counters["bytes/machine"] = static_cast<double>(sizeof(DelayMachine));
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
