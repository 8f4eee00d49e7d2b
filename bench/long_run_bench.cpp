// Ten minutes of audio at each sample rate, through the machine library as
// the host loads it: ten seconds of loud noise into a loop with high
// feedback, then silent input while the echoes die away, the noise of every
// read goes round and the filter and follower states decay. Every output
// sample must stay finite (the case fails otherwise), and the time per frame
// must not grow as the signal decays: `slowdown` is the last minute's time
// per frame over the first minute's, near 1 when nothing turns subnormal.
// One iteration per rate; not a timed test, never part of `make test`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/frame_counters.h"
#include "host/host.h"

namespace {

constexpr std::int32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000, 384000};
constexpr int kBlock = 256;
constexpr int kLoudSeconds = 10;
constexpr int kSilentMinutes = 10;

const host::Library& Library() {
  static host::Library library;
  static const bool loaded = library.Load(SONDREL_MACHINE_PATH);
  (void)loaded;
  return library;
}

int ParameterAt(const host::DescriptionInfo& d, const char* name) {
  for (int i = 0; i < d.parameterCount; ++i) {
    if (d.parameters[static_cast<std::size_t>(i)].shortLabel == name) return i;
  }
  return -1;
}

// Blocks of the given input through the machine, a tick without values
// before each; false once an output sample is not finite.
bool Run(host::Machine& m, std::vector<float>& block, const std::vector<float>& input, std::int64_t frames,
         float& sink) {
  for (std::int64_t done = 0; done < frames; done += kBlock) {
    block = input;
    m.TickAbsent();
    m.Work(block.data(), kBlock, 3);
    for (float s : block) {
      if (!std::isfinite(s)) return false;
    }
    sink += block[0];
  }
  return true;
}

void BM_LongRun(benchmark::State& state, std::int32_t rate) {
  if (!Library().Error().empty()) {
    state.SkipWithError(Library().Error().c_str());
    return;
  }
  const host::DescriptionInfo description = host::ReadDescription(Library().GetInfo());
  const host::ValueLayout layout = host::LayoutOf(description);
  std::vector<float> loud(2 * kBlock);
  std::uint32_t noise = 12345;
  for (float& x : loud) {
    noise = noise * 1664525u + 1013904223u;
    x = 32768.0f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
  }
  const std::vector<float> silent(2 * kBlock, 0.0f);
  std::vector<float> block(2 * kBlock);
  float sink = 0.0f;
  double firstMinute = 0.0;
  double lastMinute = 0.0;
  const std::int64_t minute = std::int64_t{rate} * 60;

  const sondrel_bench::WallClock clock;
  for (auto _ : state) {
    host::Machine m(Library(), rate);
    m.recording = false;
    m.Setup(nullptr);
    std::uint8_t values[host::Machine::kValueBytes];
    host::DefaultValues(description, values);
    host::PutValue(layout, values, ParameterAt(description, "Feedback"), 124);
    host::PutValue(layout, values, ParameterAt(description, "Mix"), 100);
    m.Tick(values);
    if (!Run(m, block, loud, std::int64_t{rate} * kLoudSeconds, sink)) {
      state.SkipWithError("output not finite during the loud part");
      return;
    }
    for (int i = 0; i < kSilentMinutes; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!Run(m, block, silent, minute, sink)) {
        state.SkipWithError(("output not finite in silent minute " + std::to_string(i + 1)).c_str());
        return;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (i == 0) firstMinute = seconds;
      lastMinute = seconds;
    }
  }
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(sink);
  const double frames = static_cast<double>(minute) * kSilentMinutes + static_cast<double>(rate) * kLoudSeconds;
  sondrel_bench::ReportFrameCounters(state, frames, rate, seconds);
  state.counters["slowdown"] = firstMinute > 0.0 ? lastMinute / firstMinute : 0.0;
}

const int registered = [] {
  for (std::int32_t rate : kRates) {
    const std::string name = "BM_LongRun/silent-after-loud/" + std::to_string(rate) + "/600s";
    benchmark::RegisterBenchmark(name.c_str(), [rate](benchmark::State& st) { BM_LongRun(st, rate); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
