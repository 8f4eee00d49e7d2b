// A fixed amount of run() calls for instruction counting under callgrind:
// the bundle's plug-in loaded straight from its shared object (no host
// library between), at 44,100 Hz with every port at its default and an empty
// atom sequence on the control input, as hosts hand one every cycle; settled
// on the benchmarks' loud signal, then run in blocks of the length asked for.
// Each run takes the next frames of the signal, so that short blocks hear
// what long ones hear. The counts are zeroed just before the measured runs,
// so that loading and settling do not count whatever callgrind collects:
// MeasuredRun for the whole of run(), the engine's tick and ProcessStereo for
// the engine's share (scripts/lv2-run-cost).
//
//   lv2_run_cost BLOCK_FRAMES FRAMES
//   lv2_run_cost knob NAME CHANGES FRAMES
//
// The second form is a row of the table by knob: the knob's port moved by
// one raw step before each of CHANGES runs per block of 256 frames, as a
// host that splits its block at every automation event runs the plug-in;
// NAME "settled" makes the same runs with no port moved.
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/scenarios.h"
#include "laws/unit_laws.h"
#include "lv2/ports.h"
#include "tests/lv2/host_parts.h"
#include "tests/lv2/port_values.h"

namespace {

using namespace sondrel::lv2;

constexpr float kFullScale = static_cast<float>(sondrel::unit_scale::kHostFullScale);

__attribute__((noinline)) void MeasuredRun(const LV2_Descriptor* d, LV2_Handle h, std::uint32_t frames) {
  d->run(h, frames);
}

}  // namespace

int main(int argc, char** argv) {
  const bool byKnob = argc == 5 && std::string(argv[1]) == "knob";
  if (argc < 3 || (argc != 3 && !byKnob)) {
    std::fprintf(stderr, "usage: lv2_run_cost BLOCK_FRAMES FRAMES\n       lv2_run_cost knob NAME CHANGES FRAMES\n");
    return 2;
  }
  const sondrel_bench::Knob* knob = byKnob ? sondrel_bench::FindKnob(argv[2]) : nullptr;
  const int changes = byKnob ? std::atoi(argv[3]) : 0;
  if (byKnob &&
      ((knob == nullptr && std::string(argv[2]) != "settled") || changes < 1 || changes > sondrel_bench::kBlock)) {
    std::fprintf(stderr, "lv2_run_cost knob: a knob of the table or 'settled', and 1 to %d changes\n",
                 sondrel_bench::kBlock);
    return 2;
  }
  const auto block = static_cast<std::uint32_t>(byKnob ? 1 : std::atol(argv[1]));
  const long frames = std::atol(argv[byKnob ? 4 : 2]);
  if (block < 1 || sondrel_bench::kBlock % block != 0 || frames < 1) {
    std::fprintf(stderr, "lv2_run_cost: a block that divides %d frames\n", sondrel_bench::kBlock);
    return 2;
  }
  const char* const path = SONDREL_LV2_PLUGIN;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "lv2_run_cost: %s\n", dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  const LV2_Descriptor* d = entry(0);

  sondrel_lv2_test::UridMap urids;
  const LV2_Feature map = {LV2_URID__map, &urids.map};
  const LV2_Feature* features[] = {&map, nullptr};
  LV2_Handle h = d->instantiate(d, sondrel_bench::kRate, path, features);
  if (h == nullptr) return 1;

  std::vector<float> ports = sondrel_lv2_test::DefaultPortValues();
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].assign(sondrel_bench::kBlock, 0.0f);
    out[c].assign(sondrel_bench::kBlock, 0.0f);
  }
  // An empty sequence in frames, as hosts hand it.
  std::vector<std::uint64_t> sequence(64, 0);
  sondrel_lv2_test::PositionForge(urids).Write(sequence, {});
  float* const inputs[2] = {in[0].data(), in[1].data()};
  float* const outputs[2] = {out[0].data(), out[1].data()};
  sondrel_lv2_test::ConnectPorts(*d, h, ports, inputs, outputs, sequence.data());
  d->activate(h);

  std::vector<float> interleaved(2 * sondrel_bench::kBlock);
  std::uint64_t frame = 0;
  const auto fill = [&] {
    sondrel_bench::Fill(interleaved, true, frame);
    for (int i = 0; i < sondrel_bench::kBlock; ++i) {
      in[0][static_cast<std::size_t>(i)] = interleaved[2 * static_cast<std::size_t>(i)] / kFullScale;
      in[1][static_cast<std::size_t>(i)] = interleaved[2 * static_cast<std::size_t>(i) + 1] / kFullScale;
    }
  };
  for (int b = 0; b < sondrel_bench::kSettleBlocks; ++b) {
    fill();
    d->run(h, sondrel_bench::kBlock);
  }
  fill();
  double sink = 0.0;
  long calls = 0;
  // The runs of a block of the signal: of `block` frames each, or, by knob,
  // where the changes split it.
  std::vector<int> starts;
  if (byKnob) {
    starts = sondrel_bench::CallStarts(changes);
  } else {
    for (int at = 0; at <= sondrel_bench::kBlock; at += static_cast<int>(block)) starts.push_back(at);
  }
  std::uint64_t change = 0;
  CALLGRIND_ZERO_STATS;
  // Each run on the next frames of the signal's block, connected anew and
  // its port moved outside the count.
  for (long done = 0; done < frames; done += sondrel_bench::kBlock) {
    for (std::size_t k = 0; k + 1 < starts.size(); ++k, ++calls) {
      const auto at = static_cast<std::size_t>(starts[k]);
      for (int c = 0; c < 2; ++c) {
        d->connect_port(h, kInLeft + static_cast<std::uint32_t>(c), in[c].data() + at);
        d->connect_port(h, kOutLeft + static_cast<std::uint32_t>(c), out[c].data() + at);
      }
      if (knob != nullptr) {
        const sondrel::ParameterRow& row = sondrel::kParameterRows[sondrel::Index(knob->parameter)];
        ports[PortOf(knob->parameter)] =
            sondrel_lv2_test::PortValueOf(row, sondrel_bench::Sweep(change++, knob->low, knob->high));
      }
      MeasuredRun(d, h, static_cast<std::uint32_t>(starts[k + 1] - starts[k]));
      sink += out[0][0];
    }
  }
  CALLGRIND_DUMP_STATS;
  std::printf("%ld calls, %ld frames (sink %g)\n", calls, frames, sink);
  d->deactivate(h);
  d->cleanup(h);
  dlclose(library);
  return 0;
}
