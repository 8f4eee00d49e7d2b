// sondrel-render: a command-line host for the machine library. It loads the
// library through its two exports with the host stand-in, reads the
// parameters from the description the library reports, and runs audio
// through the machine's stereo work slot block by block, exactly as the music
// host does. See --help.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "host/host.h"
#include "tools/arguments.h"
#include "tools/audio_file.h"
#include "tools/delay_units.h"
#include "tools/echo_report.h"
#include "tools/envelope.h"
#include "tools/errors.h"
#include "tools/listing.h"
#include "tools/machine_library.h"
#include "tools/parameter_names.h"
#include "tools/plot.h"
#include "tools/progress.h"
#include "tools/render_loop.h"
#include "tools/sources.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "sondrel-render";
constexpr double kShortestQuietSeconds = 1.0;  // the automatic tail's silence, at least
constexpr double kQuietMarginSeconds = 0.25;   // beyond the longest echo time
// Frames are counted from a time with this much slack, so that 0.3 s at
// 44,100 Hz is frame 13230 even though 0.3·44100 rounds below it.
constexpr double kFrameSlack = 1e-6;
constexpr const char* kRatioParameterName = "DelayRatio";

bool SamePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

std::string Db(double magnitude) {
  if (!(magnitude > 0.0)) return "-inf dBFS";
  return Fixed(20.0 * std::log10(magnitude / kHostFullScale), 1) + " dBFS";
}

std::string SecondsText(std::int64_t frames, int rate) { return Fixed(static_cast<double>(frames) / rate, 2) + " s"; }

// The longest time an echo can take, from every Delay and DelayRatio value
// the render will use; the ratio is read from the machine's text ("3:2 ...").
double LongestEchoSeconds(const ParameterCatalogue& catalogue, host::Machine& texts,
                          const std::map<int, std::int32_t>& given, const std::vector<ScheduledChange>& changes) {
  const auto valuesOf = [&](std::optional<int> index) {
    std::vector<std::int32_t> values;
    if (!index) return values;
    const auto g = given.find(*index);
    values.push_back(g != given.end() ? g->second : catalogue.Parameter(*index).defaultValue);
    for (const ScheduledChange& c : changes) {
      if (c.index == *index) values.push_back(c.raw);
    }
    return values;
  };
  double delay = 0.0;
  for (std::int32_t raw : valuesOf(catalogue.DelayIndex())) delay = std::max(delay, DelaySeconds(raw));
  double ratio = 1.0;
  const std::optional<int> ratioIndex = catalogue.Find(kRatioParameterName);
  for (std::int32_t raw : valuesOf(ratioIndex)) {
    int p = 0;
    int q = 0;
    if (std::sscanf(texts.ValueText(*ratioIndex, raw), "%d:%d", &p, &q) == 2 && p > 0 && q > 0) {
      ratio = std::max(ratio, static_cast<double>(p) / q);
    }
  }
  return delay * ratio;
}

// A machine as the host makes one: created, then set up with no saved state.
void SetUp(host::Machine& machine, const std::string& path) {
  if (!machine.Valid()) throw InputError("machine library '" + path + "': CreateMachine returned no machine");
  machine.Setup(nullptr);
}

int Run(int argc, char** argv) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
  if (parsed.exitCode) {
    if (*parsed.exitCode == kExitSuccess) {
      std::fputs(parsed.message.c_str(), stdout);
    } else {
      std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, parsed.message.c_str());
    }
    return *parsed.exitCode;
  }
  const RenderOptions& o = parsed.options;
  RemoveTemporariesOnInterrupt();

  // The machine, as the host finds it.
  const std::string machinePath = o.machine.empty() ? DefaultMachinePath() : o.machine;
  host::Library library;
  host::DescriptionInfo description;
  LoadMachineLibrary(machinePath, library, description);
  const ParameterCatalogue catalogue(description);

  std::vector<Assignment> settings;
  std::map<int, std::int32_t> given;
  for (const std::string& text : o.settings) {
    settings.push_back(catalogue.Resolve(text));
    given[settings.back().index] = settings.back().raw;
  }

  if (o.list) {
    host::Machine machine(library, o.sampleRate);
    SetUp(machine, machinePath);
    std::fputs(FormatParameterList(description, catalogue, machine, given).c_str(), stdout);
    return kExitSuccess;
  }

  // What goes in.
  std::unique_ptr<FrameSource> source;
  if (o.demo) {
    source = std::make_unique<DemoSource>(o.sampleRate);
  } else if (o.impulse) {
    source = std::make_unique<ImpulseSource>(o.sampleRate);
  } else {
    source = std::make_unique<FileSource>(o.input);
  }
  const int rate = source->sampleRate;
  // One machine at the input's rate renders, and gives the value texts (which change no state).
  host::Machine machine(library, rate);
  SetUp(machine, machinePath);

  RenderPlan plan;
  plan.block = o.block;
  plan.mode = o.mode;
  for (const auto& [index, raw] : given) plan.settings.emplace_back(index, raw);
  const std::int64_t settle = o.settleSeconds ? std::llround(*o.settleSeconds * rate) : kDefaultSettleFrames;
  plan.settleFrames = (settle + o.block - 1) / o.block * o.block;
  plan.automaticTail = o.tail.automatic;
  plan.tailFrames = std::llround((o.tail.automatic ? kLongestAutomaticTail : o.tail.seconds) * rate);
  const std::int64_t end = source->frames + plan.tailFrames;

  std::vector<std::pair<double, Assignment>> changes;
  for (const auto& [when, text] : o.changes) {
    double seconds = 0.0;
    if (!ParseNumber(when, seconds) || seconds < 0.0) {
      throw InputError("--at " + when + ": not a time in seconds from 0");
    }
    const Assignment a = catalogue.Resolve(text);
    const auto frame = static_cast<std::int64_t>(std::floor(seconds * rate + kFrameSlack));
    if (frame >= end) {
      throw InputError("--at " + when + ": " + Fixed(seconds, 3) + " s is beyond the end of the render, " +
                       SecondsText(end, rate) + " (" + SecondsText(source->frames, rate) + " of input and " +
                       SecondsText(plan.tailFrames, rate) +
                       (o.tail.automatic ? " of automatic tail at most)" : " of tail)"));
    }
    plan.changes.push_back({frame, a.index, a.raw});
    changes.emplace_back(seconds, a);
  }
  std::stable_sort(plan.changes.begin(), plan.changes.end(),
                   [](const ScheduledChange& a, const ScheduledChange& b) { return a.frame < b.frame; });
  const double quietSeconds = std::max(
      kShortestQuietSeconds, LongestEchoSeconds(catalogue, machine, given, plan.changes) + kQuietMarginSeconds);
  plan.quietFrames = std::llround(quietSeconds * rate);

  // What comes out: checked and created before anything is rendered.
  if (SamePath(o.input, o.output)) throw InputError("output '" + o.output + "' is the input file");
  if (SamePath(o.input, o.plot)) throw InputError("plot '" + o.plot + "' is the input file");
  if (SamePath(o.output, o.plot)) throw InputError("plot '" + o.plot + "' is the output file");
  OutputFormat format;
  AudioWriter writer;
  if (!o.output.empty()) {
    format = ChooseOutputFormat(o.output, o.bits);
    writer.Open(o.output, format, rate);
  } else if (o.bits != 0) {
    throw InputError("--bits needs an output file");
  }
  PendingFile plotFile;
  if (!o.plot.empty()) plotFile.Open(o.plot);

  EnvelopeTrace envelope;
  EchoFinder echoes(rate);
  ProgressBar progress(!o.quiet, end, rate);
  RenderSinks sinks;
  sinks.writer = o.output.empty() ? nullptr : &writer;
  sinks.envelope = o.plot.empty() ? nullptr : &envelope;
  sinks.echoes = o.impulse ? &echoes : nullptr;
  sinks.progress = &progress;
  const RenderResult result = Render(machine, description, *source, plan, sinks);

  // Both files are complete before either takes its name.
  if (!o.plot.empty()) {
    PlotLabels labels;
    labels.title = description.fullName + ": " + (o.output.empty() ? "impulse response" : o.output);
    labels.subtitle = source->description + "; block " + std::to_string(o.block) + ", mode " + std::to_string(o.mode);
    for (const Assignment& a : settings) labels.subtitle += "; " + a.written;
    for (const auto& [seconds, a] : changes) labels.subtitle += "; at " + Fixed(seconds, 2) + " s " + a.written;
    std::string why;
    if (!DrawEnvelopePlot(envelope, rate, labels, plotFile.TemporaryPath(), why)) {
      throw InputError("cannot write plot '" + o.plot + "': " + why);
    }
  }
  if (!o.output.empty()) writer.Commit();
  if (!o.plot.empty()) plotFile.Commit();

  if (format.bits != 0 && writer.clippedSamples > 0) {
    std::fprintf(stderr, "%s: %lld samples clipped in %d-bit PCM\n", kProgram,
                 static_cast<long long>(writer.clippedSamples), format.bits);
  }

  if (o.impulse) {
    std::printf("Impulse response of %s at %d Hz, block %d, mode %d\n", description.fullName.c_str(), rate, o.block,
                o.mode);
    if (const std::optional<int> d = catalogue.DelayIndex()) {
      const auto g = given.find(*d);
      const std::int32_t raw = g != given.end() ? g->second : catalogue.Parameter(*d).defaultValue;
      std::printf(
          "Delay %s: %s ms (%s frames) on the delay curve\n"
          "  (the machine's smoothed Delay settles a hair below the value sent: echoes may come a little sooner)\n",
          RawWithText(machine, *d, raw).c_str(), Fixed(DelaySeconds(raw) * 1000.0, 3).c_str(),
          Fixed(DelaySeconds(raw) * rate, 2).c_str());
    }
    if (const std::optional<int> r = catalogue.Find(kRatioParameterName)) {
      const auto g = given.find(*r);
      const std::int32_t raw = g != given.end() ? g->second : catalogue.Parameter(*r).defaultValue;
      std::printf("DelayRatio %s, on the right channel\n", RawWithText(machine, *r, raw).c_str());
    }
    const std::vector<Arrival> arrivals = echoes.Arrivals();
    if (arrivals.empty()) {
      std::printf("nothing reached %s dBFS in %s\n", Fixed(kEchoThresholdDb, 0).c_str(),
                  SecondsText(result.totalFrames, rate).c_str());
    } else {
      std::printf("first arrivals above %s dBFS (the one at 0 ms is the dry impulse):\n",
                  Fixed(kEchoThresholdDb, 0).c_str());
      std::fputs(FormatEchoTable(arrivals, rate).c_str(), stdout);
    }
  }

  if (!o.quiet) {
    std::printf("%s: %s from %s, %d Hz, blocks of %d frames, work mode %d\n", kProgram, description.fullName.c_str(),
                machinePath.c_str(), rate, o.block, o.mode);
    std::printf("  settle   %s of silence before the input, not written\n",
                SecondsText(plan.settleFrames, rate).c_str());
    std::printf("  input    %s\n", source->description.c_str());
    for (const Assignment& a : settings) {
      std::printf("  set      %s: %s\n", a.written.c_str(), RawWithText(machine, a.index, a.raw).c_str());
    }
    for (const auto& [seconds, a] : changes) {
      const auto frame = static_cast<std::int64_t>(std::floor(seconds * rate + kFrameSlack));
      std::printf("  at       %s s (the tick of block %lld, from frame %lld): %s: %s\n", Fixed(seconds, 3).c_str(),
                  static_cast<long long>(frame / o.block), static_cast<long long>(frame / o.block * o.block),
                  a.written.c_str(), RawWithText(machine, a.index, a.raw).c_str());
    }
    const std::int64_t tail = result.totalFrames - std::min(result.totalFrames, result.inputFrames);
    if (o.tail.automatic) {
      std::printf("  tail     %s of silence, %s\n", SecondsText(tail, rate).c_str(),
                  result.stoppedWhenQuiet ? ("until the output had stayed below " + Fixed(kQuietDb, 0) + " dBFS for " +
                                             Fixed(quietSeconds, 2) + " s")
                                                .c_str()
                                          : "the longest automatic tail (the output never went quiet)");
    } else {
      std::printf("  tail     %s of silence\n", SecondsText(tail, rate).c_str());
    }
    std::printf("  ticks    %lld, output peak %s\n", static_cast<long long>(result.ticks), Db(result.peak).c_str());
    if (!o.output.empty()) {
      std::printf("  wrote    %s: %s, %s stereo\n", o.output.c_str(), SecondsText(result.totalFrames, rate).c_str(),
                  format.name.c_str());
      if (!format.note.empty()) std::printf("           (%s)\n", format.note.c_str());
      if (format.bits != 0) {
        std::printf("  clipped  %lld samples\n", static_cast<long long>(writer.clippedSamples));
      }
    }
    if (!o.plot.empty()) std::printf("  plot     %s\n", o.plot.c_str());
  }
  return kExitSuccess;
}

}  // namespace

}  // namespace sondrel::render

int main(int argc, char** argv) {
  using namespace sondrel::render;
  try {
    return Run(argc, argv);
  } catch (const InputError& e) {
    std::fprintf(stderr, "sondrel-render: %s\n", e.what());
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sondrel-render: internal fault: %s\n", e.what());
    return kExitInternalFault;
  } catch (...) {
    std::fprintf(stderr, "sondrel-render: internal fault\n");
    return kExitInternalFault;
  }
}
