// The render loop: one machine, driven through its exported tables as the
// host drives it. The first tick carries every parameter (its default or the
// value given for the whole render); every later tick carries only the
// changes that fall in its block, the rest as absent values. Between ticks
// one work call processes one block in place. Before the input, silence may
// run through the machine unheard, so that its smoothed parameters have come
// to rest as in a song that has been open for a while; after the input,
// silence runs for a fixed time or until the output has stayed quiet.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tools/audio_file.h"
#include "tools/echo_report.h"
#include "tools/envelope.h"
#include "tools/progress.h"
#include "tools/sources.h"

namespace sondrel::render {

inline constexpr double kQuietDb = -90.0;  // dBFS: the automatic tail's silence
// dBFS: a tail cut while the echoes stand above this still rings, and is warned of.
inline constexpr double kRingingDb = -60.0;

struct ScheduledChange {
  std::int64_t frame;  // of the input: the change lands in the tick of the block that holds it
  int index;
  std::int32_t raw;
};

struct RenderPlan {
  int block = 256;
  int mode = 3;
  std::int64_t settleFrames = 0;                       // unheard silence before the input; a whole number of blocks
  std::vector<std::pair<int, std::int32_t>> settings;  // for the first tick, over the defaults
  std::vector<ScheduledChange> changes;                // by frame
  bool automaticTail = false;
  std::int64_t tailFrames = 0;   // a fixed tail, or the bound of an automatic one
  std::int64_t quietFrames = 0;  // how long an automatic tail waits in silence
};

// Where the blocks go; any may be null.
struct RenderSinks {
  AudioWriter* writer = nullptr;
  EnvelopeTrace* envelope = nullptr;
  EchoFinder* echoes = nullptr;
  ProgressBar* progress = nullptr;
};

struct RenderResult {
  std::int64_t inputFrames = 0;
  std::int64_t totalFrames = 0;
  std::int64_t ticks = 0;
  float peak = 0.0f;     // the largest output magnitude at the host's scale
  float endPeak = 0.0f;  // ... over about the last quietFrames, where the last echoes are
  bool stoppedWhenQuiet = false;
  // Input and output samples that are not finite numbers, and the frame of the first of each.
  std::int64_t nonFiniteInput = 0, firstNonFiniteInput = -1;
  std::int64_t nonFiniteOutput = 0, firstNonFiniteOutput = -1;
};

// machine: created at the source's sample rate and set up, not yet ticked.
RenderResult Render(host::Machine& machine, const host::DescriptionInfo& description, FrameSource& source,
                    const RenderPlan& plan, const RenderSinks& sinks);

}  // namespace sondrel::render
