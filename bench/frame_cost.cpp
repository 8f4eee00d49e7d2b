// A fixed amount of work per scenario for instruction counting under
// callgrind: only MeasuredBlock is collected (--toggle-collect), so setting up
// and settling the machine do not count.
//
//   frame_cost SCENARIO FRAMES [SKIP_FRAMES [BLOCK_FRAMES]]
//   frame_cost knob NAME CHANGES FRAMES
//
// The second form is a row of the table by knob: the defaults settled, then
// the knob NAME moved one raw step before each of CHANGES work calls per
// block of 256 frames, the host splitting the block at every change; NAME
// "settled" makes the same calls with no change.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/scenarios.h"

namespace {

using namespace sondrel_bench;

__attribute__((noinline)) bool MeasuredBlock(DelayMachine& m, float* block, int frames) {
  m.UpdateParameters(kRate);
  return m.ProcessStereo(block, frames, 3, kRate);
}

void PrintShare(const char* name, long frames, long skip, const sondrel::FlowPaths& before, const DelayMachine& m,
                double sink) {
  const double together = static_cast<double>(m.engine.paths.framesInPieces - before.framesInPieces);
  const double alone = static_cast<double>(m.engine.paths.framesAlone - before.framesAlone);
  std::printf("%s: %ld frames measured after %ld, %.1f %% on pieces of more than one frame (sink %g)\n", name, frames,
              skip, 100.0 * together / (together + alone), sink);
}

int KnobRow(const std::string& name, int changes, long frames) {
  const Knob* knob = FindKnob(name);
  if ((knob == nullptr && name != "settled") || changes < 1 || changes > kBlock) {
    std::fprintf(stderr, "frame_cost knob: a knob of the table or 'settled', and 1 to %d changes\n", kBlock);
    return 2;
  }
  auto m = MakeMachine(Scenarios().front());
  std::vector<float> input(2 * kBlock), block(2 * kBlock);
  std::uint64_t frame = 0;
  Fill(input, true, frame);
  const std::vector<int> starts = CallStarts(changes);
  std::uint64_t change = 0;
  double sink = 0.0;
  const sondrel::FlowPaths before = m->engine.paths;
  for (long done = 0; done < frames; done += kBlock) {
    block = input;
    for (int c = 0; c < changes; ++c) {
      if (knob != nullptr) Put(*m, knob->parameter, Sweep(change++, knob->low, knob->high));
      MeasuredBlock(*m, block.data() + 2 * starts[c], starts[c + 1] - starts[c]);
      Driver::AfterTick(*m);
    }
    sink += block[0];
  }
  PrintShare(name.c_str(), frames, 0, before, *m, sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "knob") return KnobRow(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: frame_cost SCENARIO FRAMES [SKIP_FRAMES [BLOCK_FRAMES]]\n"
                 "       frame_cost knob NAME CHANGES FRAMES\n");
    return 2;
  }
  const std::string name = argv[1];
  const long frames = std::atol(argv[2]);
  const long skip = argc > 3 ? std::atol(argv[3]) : 0;
  // Shorter blocks, as hosts split theirs at automation events: each block
  // of kBlock frames goes in several work calls, each after a tick.
  const int blockFrames = argc > 4 ? std::atoi(argv[4]) : kBlock;
  if (blockFrames < 1 || blockFrames > kBlock || kBlock % blockFrames != 0) {
    std::fprintf(stderr, "block frames: a divisor of %d\n", kBlock);
    return 2;
  }
  for (const Scenario& s : Scenarios()) {
    if (name != s.name) continue;
    auto m = MakeMachine(s);
    std::vector<float> input(2 * kBlock), block(2 * kBlock);
    std::uint64_t frame = 0;
    Fill(input, !s.silentAfterLoud, frame);
    for (long done = 0; done < skip; done += kBlock) {
      block = input;
      m->UpdateParameters(kRate);
      m->ProcessStereo(block.data(), kBlock, 3, kRate);
    }
    double sink = 0.0;
    Driver driver{s};
    const sondrel::FlowPaths before = m->engine.paths;
    for (long done = 0; done < frames; done += kBlock) {
      block = input;
      for (int at = 0; at < kBlock; at += blockFrames) {
        if (at == 0) driver.BeforeTick(*m);
        MeasuredBlock(*m, block.data() + 2 * at, blockFrames);
        Driver::AfterTick(*m);
      }
      sink += block[0];
    }
    PrintShare(s.name, frames, skip, before, *m, sink);
    return 0;
  }
  std::fprintf(stderr, "unknown scenario '%s'\n", name.c_str());
  return 2;
}
