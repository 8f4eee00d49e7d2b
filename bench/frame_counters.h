// The two figures every benchmark prints beside its time, as plain numbers:
// nanoseconds per stereo frame, and the real-time factor (seconds of audio
// per second of wall time). Both come from the frames a run processed and
// the wall time its timed loop took. Google Benchmark's rate counters would
// divide by the run's time themselves, but print a unit with the figure
// ("/s", or "s" when inverted) that neither figure has.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace sondrel_bench {

// Wall time since it was made, the clock that UseRealTime reads.
class WallClock {
 public:
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline void ReportFrameCounters(benchmark::State& state, double frames, double sampleRate, double seconds) {
  if (frames <= 0.0 || seconds <= 0.0) return;
  state.counters["ns_per_frame"] = seconds * 1e9 / frames;
  state.counters["x_realtime"] = frames / sampleRate / seconds;
}

}  // namespace sondrel_bench
