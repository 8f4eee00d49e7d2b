#include "tools/render_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/block_math.h"

namespace sondrel::render {

RenderResult Render(host::Machine& machine, const host::DescriptionInfo& description, FrameSource& source,
                    const RenderPlan& plan, const RenderSinks& sinks) {
  machine.recording = false;  // a long render keeps no record of its calls
  const host::ValueLayout layout = host::LayoutOf(description);
  std::uint8_t first[host::Machine::kValueBytes];
  std::memset(first, 0xFF, sizeof first);
  host::DefaultValues(description, first);
  for (const auto& [index, raw] : plan.settings) host::PutValue(layout, first, index, raw);
  std::uint8_t absent[host::Machine::kValueBytes];
  std::memset(absent, 0xFF, sizeof absent);
  host::AbsentValues(description, absent);

  const std::size_t samples = 2 * static_cast<std::size_t>(plan.block);
  std::vector<float> input(samples, 0.0f);
  std::vector<float> output(samples, 0.0f);
  const float quiet = static_cast<float>(kHostFullScale * std::pow(10.0, kQuietDb / 20.0));

  RenderResult result;
  // The input's end, once known: a pipe's only when it runs dry.
  constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::max() / 2;
  std::int64_t inputEnd = source.frames >= 0 ? source.frames : kUnknown;
  const std::int64_t lastChange = plan.changes.empty() ? 0 : plan.changes.back().frame;
  auto change = plan.changes.begin();
  std::int64_t quietRun = 0;
  bool sourceSpent = false;
  // The level at the end: the peaks of the last stretches of the output, a
  // ring of kEndStretches that spans about the automatic tail's quiet time.
  constexpr std::int64_t kEndStretches = 16;
  const std::int64_t stretch = std::max<std::int64_t>(plan.block, plan.quietFrames / kEndStretches);
  std::vector<float> recentPeaks(kEndStretches + 1, 0.0f);
  NonFinite nonFiniteOutput;  // of the heard blocks, numbered by the stereo samples from the input's start

  // Frames before 0 are the unheard settling; blocks stay aligned to the input.
  for (std::int64_t at = -plan.settleFrames; at < inputEnd + plan.tailFrames; at += plan.block) {
    const bool heard = at >= 0;

    // Input, then silence once the source is spent.
    std::int64_t got = 0;
    if (heard && !sourceSpent) {
      const std::int64_t wanted = std::min<std::int64_t>(plan.block, inputEnd - at);
      got = wanted > 0 ? source.Read(input.data(), wanted) : 0;
      if (got < wanted || at + got >= inputEnd) {
        sourceSpent = true;  // ended, or shorter than it said: silence on
        inputEnd = at + got;
      }
    }
    const std::int64_t n = std::min<std::int64_t>(plan.block, inputEnd + plan.tailFrames - at);
    if (n <= 0) break;
    std::fill(input.begin() + 2 * got, input.begin() + 2 * n, 0.0f);

    // The tick of this block.
    std::uint8_t values[host::Machine::kValueBytes];
    std::memcpy(values, at == -plan.settleFrames ? first : absent, sizeof values);
    for (; heard && change != plan.changes.end() && change->frame < at + n; ++change) {
      host::PutValue(layout, values, change->index, change->raw);
    }
    machine.Tick(values);

    std::copy(input.begin(), input.begin() + 2 * n, output.begin());
    machine.Work(output.data(), static_cast<std::int32_t>(n), plan.mode);
    ++result.ticks;
    if (sinks.progress != nullptr) sinks.progress->Update(at + n + plan.settleFrames);
    if (!heard) continue;

    const BlockScan scan = ScanBlock(output.data(), 2 * n, nonFiniteOutput, 2 * at);
    const float blockPeak = scan.peak;
    const bool hasNaN = scan.hasNaN;
    result.peak = std::max(result.peak, blockPeak);
    if (sourceSpent && at >= inputEnd) {  // the tail's alone
      float& recent = recentPeaks[static_cast<std::size_t>(at / stretch % (kEndStretches + 1))];
      recent = at % stretch < n ? blockPeak : std::max(recent, blockPeak);  // a new stretch starts afresh
    }
    const bool blockQuiet = blockPeak < quiet && !hasNaN;
    if (sinks.writer != nullptr) sinks.writer->WriteStereo(output.data(), n);
    if (sinks.envelope != nullptr) sinks.envelope->Add(input.data(), output.data(), n);
    if (sinks.echoes != nullptr) sinks.echoes->Add(output.data(), n);
    result.totalFrames = at + n;

    quietRun = blockQuiet ? quietRun + n : 0;
    if (plan.automaticTail && sourceSpent && at + n > lastChange && quietRun >= plan.quietFrames) {
      result.stoppedWhenQuiet = true;
      break;
    }
  }
  result.inputFrames = inputEnd == kUnknown ? 0 : inputEnd;
  // Counted where the samples were made at the host's scale: the input as
  // the source read it, the output as the scan of each heard block found it.
  result.nonFiniteInput = source.nonFinite.count;
  result.firstNonFiniteInput = source.nonFinite.first < 0 ? -1 : source.nonFinite.first / 2;
  result.nonFiniteOutput = nonFiniteOutput.count;
  result.firstNonFiniteOutput = nonFiniteOutput.first < 0 ? -1 : nonFiniteOutput.first / 2;
  result.endPeak = *std::max_element(recentPeaks.begin(), recentPeaks.end());
  if (sinks.echoes != nullptr) sinks.echoes->Finish();
  if (sinks.progress != nullptr) sinks.progress->Finish();
  return result;
}

}  // namespace sondrel::render
