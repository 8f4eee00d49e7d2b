// sondrel-render: a command-line host for the machine library. It loads the
// library through its two exports with the host stand-in, reads the
// parameters from the description the library reports, and runs audio
// through the machine's stereo work slot block by block, exactly as the music
// host does. See --help.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/host.h"
#include "laws/laws.h"
#include "params/parameters.h"
#include "tools/arguments.h"
#include "tools/audio_file.h"
#include "tools/batch.h"
#include "tools/echo_report.h"
#include "tools/echo_times.h"
#include "tools/envelope.h"
#include "tools/errors.h"
#include "tools/listing.h"
#include "tools/loop_report.h"
#include "tools/machine_library.h"
#include "tools/parameter_names.h"
#include "tools/plot.h"
#include "tools/preset.h"
#include "tools/progress.h"
#include "tools/render_loop.h"
#include "tools/sources.h"
#include "tools/text.h"
#include "tools/times.h"
#include "tools/units.h"

namespace sondrel::render {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "sondrel-render";
constexpr double kShortestQuietSeconds = 1.0;  // the automatic tail's silence, at least
constexpr double kQuietMarginSeconds = 0.25;   // beyond the longest echo time
// Frames are counted from a time with this much slack, so that 0.3 s at
// 44,100 Hz is frame 13230 even though 0.3·44100 rounds below it.
constexpr double kFrameSlack = 1e-6;
// Far beyond any render's length, and still a whole number of frames in an int64.
constexpr double kMostFrames = 0x1p62;
constexpr std::size_t kMostEchoMarks = 64;  // on each channel of a plot

std::string Db(double magnitude) {
  if (!(magnitude > 0.0)) return "-inf dBFS";
  const double db = 20.0 * std::log10(magnitude / kHostFullScale);
  return (db > 0.0 ? "+" : "") + Fixed(db, 1) + " dBFS";
}

std::string SecondsText(std::int64_t frames, int rate) { return Fixed(static_cast<double>(frames) / rate, 2) + " s"; }

std::string Shown(const std::string& path) { return path == kStandardStream ? "standard output" : path; }

float RingingMagnitude() { return static_cast<float>(kHostFullScale * std::pow(10.0, kRingingDb / 20.0)); }

std::int64_t TailFrames(const RenderResult& r) { return r.totalFrames - std::min(r.totalFrames, r.inputFrames); }

// How long the tail was, and why it ended there; beyond, the last change of
// --at when it lies beyond the input (the automatic tail runs on to it).
std::string TailText(const RenderOptions& o, const RenderResult& r, double quietSeconds, int rate,
                     const std::string& beyond) {
  const std::string length = SecondsText(TailFrames(r), rate) + " of silence after the input, ";
  const std::string ringing = r.endPeak > RingingMagnitude() ? ", the echoes still at " + Db(r.endPeak) : "";
  if (r.stoppedWhenQuiet) {
    return length + (beyond.empty() ? "" : "on to " + beyond + " and then ") + "until the output had stayed below " +
           Fixed(kQuietDb, 0) + " dBFS for " + Fixed(quietSeconds, 2) + " s";
  }
  if (o.tail.automatic) return length + "cut at the cap of --tail-cap (the output never went quiet)" + ringing;
  return length + "as --tail asked" + ringing;
}

// The ratio p/q of a DelayRatio value, from the machine's text ("3:2 (1.50x)"); 1 where it gives none.
double RatioOf(const ParameterCatalogue& catalogue, int index, std::int32_t raw) {
  return RatioAtStart(catalogue.Text(index, raw)).value_or(1.0);
}

// Created, then set up with no saved state, as the host does.
void SetUp(host::Machine& machine, const std::string& path) {
  if (!machine.Valid()) throw InputError("machine library '" + path + "': CreateMachine returned no machine");
  machine.Setup(nullptr);
}

// Where a warning goes: a line of its own on stderr, the render goes on.
void Warn(const std::string& what) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, what.c_str()); }
void Note(const std::string& what) { std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str()); }

// The exit status of body, which returns one or throws: what it throws is
// said in one line on stderr, bad input as such and anything else as a fault.
template <class Body>
int ReportedExit(Body&& body) {
  try {
    return body();
  } catch (const InputError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal fault: %s\n", kProgram, e.what());
    return kExitInternalFault;
  } catch (...) {
    std::fprintf(stderr, "%s: internal fault\n", kProgram);
    return kExitInternalFault;
  }
}

// Everything that the renders of one command line share.
struct Session {
  const RenderOptions& o;
  std::string machinePath;
  const host::DescriptionInfo& description;
  host::Library& library;
  const ParameterCatalogue& catalogue;
  // The machine that answers for the catalogue's value texts: the one that
  // renders, or for --list and a batch's first process the one made for them.
  host::Machine*& textMachine;
  std::vector<Assignment> settings;  // from the presets, then --set
  std::map<int, std::int32_t> given;
  std::vector<std::pair<std::string, std::size_t>> presets;  // each file loaded, and how many settings it gave
  // The summary and the echo table go to stdout, unless the audio or the preset does.
  FILE* report = stdout;
};

// One input (or the demo, or the impulse) into one output.
struct Job {
  std::string input;   // empty for the demo and the impulse
  std::string output;  // may be empty for the impulse
};

// A change of --at, with the frame its time falls on.
struct TimedChange {
  std::string when;  // the time as written, for messages
  double seconds;
  std::int64_t frame;
  Assignment a;
  std::string reading;  // how a time in bars and beats was read
};

std::int32_t ValueOf(const Session& s, int index) {
  const auto g = s.given.find(index);
  return g != s.given.end() ? g->second : s.catalogue.Parameter(index).defaultValue;
}

// Every value a parameter takes during the render: its setting, then its changes.
std::vector<std::int32_t> ValuesOf(const Session& s, std::optional<int> index,
                                   const std::vector<ScheduledChange>& changes) {
  std::vector<std::int32_t> values;
  if (!index) return values;
  values.push_back(ValueOf(s, *index));
  for (const ScheduledChange& c : changes) {
    if (c.index == *index) values.push_back(c.raw);
  }
  return values;
}

// The longest echo time of any Delay and DelayRatio value the render uses.
double LongestEchoSeconds(const Session& s, const std::vector<ScheduledChange>& changes) {
  double delay = 0.0;
  for (std::int32_t raw : ValuesOf(s, s.catalogue.IndexOf(ParamIndex::Delay), changes)) {
    delay = std::max(delay, DelaySeconds(raw));
  }
  double ratio = 1.0;
  const std::optional<int> ratioIndex = s.catalogue.IndexOf(ParamIndex::DelayRatio);
  for (std::int32_t raw : ValuesOf(s, ratioIndex, changes))
    ratio = std::max(ratio, RatioOf(s.catalogue, *ratioIndex, raw));
  return delay * ratio;
}

// How a time of --at was read, before "beyond the end": nothing for seconds,
// which the message quotes as they were typed.
std::string TimeRead(const TimedChange& c) {
  if (!c.reading.empty()) return c.reading + ", " + Fixed(c.seconds, 3) + " s, is ";
  if (c.when.find(':') != std::string::npos) return Fixed(c.seconds, 3) + " s is ";
  return "";
}

// A setting as written, with how a bare number or a note value in it was read.
std::string WrittenAndRead(const Assignment& a) {
  return a.reading.empty() ? a.written : a.written + " (read as " + a.reading + ")";
}

// Whether a note value or a time in bars and beats reads the tempo.
bool UsesTempo(const Session& s, const std::vector<TimedChange>& changes) {
  const auto tempo = [](const std::string& reading) { return reading.ends_with(" bpm"); };
  return std::any_of(s.settings.begin(), s.settings.end(), [&](const Assignment& a) { return tempo(a.reading); }) ||
         std::any_of(changes.begin(), changes.end(),
                     [&](const TimedChange& c) { return tempo(c.a.reading) || tempo(c.reading); });
}

// The changes of --at by the frame they land on, those of one frame as written.
std::vector<const TimedChange*> ByFrame(const std::vector<TimedChange>& changes) {
  std::vector<const TimedChange*> order;
  for (const TimedChange& c : changes) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(),
                   [](const TimedChange* a, const TimedChange* b) { return a->frame < b->frame; });
  return order;
}

// The loop as the render goes: its line from the first frame (the
// settings, and the changes that land on the first tick), then one for each
// later --at change that moves it, up to a few, each from the change's time.
constexpr std::size_t kMostLoopLines = 8;
std::vector<std::string> LoopLines(const Session& s, const std::vector<TimedChange>& changes, int block, int rate) {
  const LoopParameters loop = LoopParameters::Of(s.catalogue);
  std::map<int, std::int32_t> now = s.given;
  const RawOf rawOf = [&](int index) {
    const auto v = now.find(index);
    return v != now.end() ? v->second : s.catalogue.Parameter(index).defaultValue;
  };
  const std::vector<const TimedChange*> order = ByFrame(changes);
  std::size_t next = 0;
  for (; next < order.size() && order[next]->frame < block; ++next) now[order[next]->a.index] = order[next]->a.raw;
  std::vector<std::string> lines;
  std::string last = LoopText(s.catalogue, loop, rawOf, rate);
  if (last.empty()) return lines;
  lines.push_back(last);
  std::size_t more = 0;
  while (next < order.size()) {
    // Every change that lands on one tick, then the loop they leave.
    const std::int64_t tick = order[next]->frame / block;
    const double seconds = order[next]->seconds;
    bool moved = false;
    for (; next < order.size() && order[next]->frame / block == tick; ++next) {
      now[order[next]->a.index] = order[next]->a.raw;
      moved = moved || loop.Moves(order[next]->a.index);
    }
    if (!moved) continue;
    if (lines.size() == kMostLoopLines) {
      ++more;
      continue;
    }
    const std::string text = LoopText(s.catalogue, loop, rawOf, rate);
    if (text != last) lines.push_back("from " + Fixed(seconds, 3) + " s: " + text);
    last = text;
  }
  if (more > 0) lines.push_back("and " + std::to_string(more) + " more changes of the loop after these");
  return lines;
}

// The settings that place the echoes over the render, from its first tick
// (settleSeconds before the input) and from every tick that changes Delay,
// DelayRatio, Pingpong or the oscillator's depth, waveform or hold; empty
// where the description has no Delay of the machine's.
std::vector<DelaySpan> DelayCourse(const Session& s, const std::vector<TimedChange>& changes, int block, int rate,
                                   double settleSeconds) {
  const std::optional<int> delay = s.catalogue.IndexOf(ParamIndex::Delay);
  if (!delay) return {};
  const auto indexOf = [&](ParamIndex p) { return s.catalogue.IndexOf(p).value_or(-1); };
  const int ratio = indexOf(ParamIndex::DelayRatio), pingpong = indexOf(ParamIndex::Pingpong),
            depth = indexOf(ParamIndex::ModDepth), waveform = indexOf(ParamIndex::ModWaveform),
            disable = indexOf(ParamIndex::ModDisable);
  std::map<int, std::int32_t> now = s.given;
  const auto raw = [&](int index, std::int32_t fallback) {
    if (index < 0) return fallback;
    const auto v = now.find(index);
    return v != now.end() ? v->second : s.catalogue.Parameter(index).defaultValue;
  };
  const auto span = [&](double from) {
    return DelaySpan{from,
                     WorkingOf(ParamIndex::Delay, static_cast<std::uint32_t>(raw(*delay, 0))).value,
                     0.0,
                     ModDepthCube(WorkingOf(ParamIndex::ModDepth, static_cast<std::uint32_t>(raw(depth, 0))).value),
                     raw(waveform, 0) != 0,
                     raw(disable, 0) != 0,
                     ratio >= 0 ? RatioOf(s.catalogue, ratio, raw(ratio, 0)) : 1.0,
                     raw(pingpong, 0) != 0};
  };
  // The first tick starts the smoothed Delay from 0.
  std::vector<DelaySpan> course = {span(-settleSeconds)};
  const std::vector<const TimedChange*> order = ByFrame(changes);
  for (std::size_t next = 0; next < order.size();) {
    const std::int64_t tick = order[next]->frame / block;
    bool moved = false;
    for (; next < order.size() && order[next]->frame / block == tick; ++next) {
      const int i = order[next]->a.index;
      now[i] = order[next]->a.raw;
      moved = moved || i == *delay || i == ratio || i == pingpong || i == depth || i == waveform || i == disable;
    }
    if (moved) course.push_back(span(static_cast<double>(tick * block) / rate));
  }
  JoinGlides(course, rate);
  return course;
}

// Whether Infinite is on at the first frame heard: the lines then hold the
// settle's silence and never take in the input.
bool InfiniteFromTheFirstFrame(const Session& s, const std::vector<TimedChange>& changes, int block) {
  const std::optional<int> index = s.catalogue.IndexOf(ParamIndex::Infinite);
  if (!index) return false;
  std::int32_t raw = ValueOf(s, *index);
  std::int64_t at = -1;  // the latest change of the first tick wins, as the tick takes them
  for (const TimedChange& c : changes) {
    if (c.a.index == *index && c.frame < block && c.frame >= at) {
      raw = c.a.raw;
      at = c.frame;
    }
  }
  return raw != 0;
}

// Where the impulse's echoes are to be looked for on each channel, and the
// shapes their polarity is told against: the dry impulse where it was sent,
// then every echo the settings place, up to the render's longest end.
// Nothing where they cannot be placed: a delay below a millisecond, whose
// echoes are no longer apart.
constexpr std::size_t kMostExpectedEchoes = 4096;  // a channel's; the envelope finds any after them
constexpr double kShortestPlacedDelay = 0.001;
void ExpectEchoes(const Session& s, const std::vector<TimedChange>& changes, const RenderPlan& plan, int rate,
                  EchoFinder& finder) {
  const std::vector<DelaySpan> course =
      DelayCourse(s, changes, plan.block, rate, static_cast<double>(plan.settleFrames) / rate);
  if (course.empty()) return;
  for (const DelaySpan& span : course) {
    for (int ch = 0; ch < 2; ++ch) {
      // The delays the heard render reads at: from the input's start on.
      for (const double t : {std::max(span.from, 0.0), std::max(span.from, 0.0) + 3600.0}) {
        if (DelayAt(span, t, ch, true, rate) < kShortestPlacedDelay) return;
      }
    }
  }
  const auto valueAt = [&](ParamIndex p, std::int32_t fallback) {
    const std::optional<int> i = s.catalogue.IndexOf(p);
    return i ? ValueOf(s, *i) : fallback;
  };
  // The impulse's sides, and what the pan and In Level let into the lines.
  const int mask = s.o.side == ImpulseSide::Left ? 1 : s.o.side == ImpulseSide::Right ? 2 : 3;
  const bool heard = valueAt(ParamIndex::InLevel, kByteTop) != 0;
  const std::int32_t pan = valueAt(ParamIndex::InPan, kByteTop / 2);
  const double onset[2] = {(mask & 1) != 0 && heard && pan != kByteTop ? 0.0 : -1.0,
                           (mask & 2) != 0 && heard && pan != 0 ? 0.0 : -1.0};
  // With Fb->fx off the echoes pass beside the filters: all of them went through once.
  const bool filtered = valueAt(ParamIndex::FbToFx, 1) != 0;
  // Without feedback an impulse comes back once; silenced or frozen from the
  // start, not at all.
  const bool frozen = InfiniteFromTheFirstFrame(s, changes, plan.block) || valueAt(ParamIndex::Silence, 0) != 0;
  const int mostReads = frozen ? 0 : valueAt(ParamIndex::Feedback, 1) == 0 ? 1 : std::numeric_limits<int>::max();
  const double end = static_cast<double>(plan.tailFrames + 1) / rate;
  const LoopParameters loop = LoopParameters::Of(s.catalogue);
  const std::map<int, std::int32_t> given = s.given;
  const Session* session = &s;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<ExpectedEcho> expected;
    if ((mask & (1 << ch)) != 0 && heard) expected.push_back({0, 0, 0});
    for (const EchoArrival& e : EchoArrivals(course, rate, onset, ch, end, kMostExpectedEchoes)) {
      if (e.reads > mostReads) continue;
      expected.push_back({static_cast<std::int64_t>(std::floor(e.earliest * rate)),
                          static_cast<std::int64_t>(std::ceil(e.latest * rate)), filtered ? e.reads : 1});
    }
    finder.Expect(ch, expected, [loop, given, session, rate](int passes, std::size_t frames) {
      const RawOf raw = [&](int index) {
        const auto v = given.find(index);
        return v != given.end() ? v->second : session->catalogue.Parameter(index).defaultValue;
      };
      return LoopShape(loop, raw, rate, passes, frames);
    });
  }
}

// The settings as a preset reads them, in one line: for the file's metadata.
std::string SettingsLine(const Session& s) {
  std::string line;
  for (int i = 0; i < s.catalogue.Count(); ++i) {
    line +=
        (i == 0 ? "" : "; ") + s.catalogue.Parameter(i).shortLabel + "=" + PresetValue(s.catalogue, i, ValueOf(s, i));
  }
  return line;
}

// The output's name in the folder: the input's name, with the extension of --type when given.
std::string OutputInFolder(const std::string& folder, const std::string& input, const std::string& type) {
  fs::path name = fs::path(input).filename();
  if (!type.empty()) name.replace_extension("." + type);
  return (fs::path(folder) / name).string();
}

// A machine as the host makes one at this rate, set up and keeping no record of its calls.
std::unique_ptr<host::Machine> MakeMachine(const Session& s, int rate) {
  auto machine = std::make_unique<host::Machine>(s.library, rate);
  SetUp(*machine, s.machinePath);
  machine->recording = false;
  return machine;
}

// What one job renders: its source, and the machine made at its rate, which
// also answers for the value texts from then on.
struct Stage {
  std::unique_ptr<FrameSource> source;
  std::unique_ptr<host::Machine> machine;
};

Stage Prepare(const Session& s, const Job& job) {
  const RenderOptions& o = s.o;
  Stage stage;
  if (o.demo) {
    stage.source = std::make_unique<DemoSource>(o.sampleRate);
  } else if (o.impulse) {
    const int mask = o.side == ImpulseSide::Left ? 1 : o.side == ImpulseSide::Right ? 2 : 3;
    stage.source = std::make_unique<ImpulseSource>(o.sampleRate, mask);
  } else {
    stage.source = std::make_unique<FileSource>(job.input, o.allowShort);
  }
  stage.machine = MakeMachine(s, stage.source->sampleRate);
  s.textMachine = stage.machine.get();
  return stage;
}

void RenderJob(const Session& s, const Job& job, bool oneOfMany, Stage& stage) {
  const RenderOptions& o = s.o;
  FILE* report = s.report;
  FrameSource* const source = stage.source.get();
  host::Machine& machine = *stage.machine;
  const int rate = source->sampleRate;

  RenderPlan plan;
  plan.block = o.block;
  plan.mode = o.mode;
  for (const auto& [index, raw] : s.given) plan.settings.emplace_back(index, raw);
  const std::int64_t settle = o.settleSeconds ? std::llround(*o.settleSeconds * rate) : kDefaultSettleFrames;
  plan.settleFrames = (settle + o.block - 1) / o.block * o.block;
  plan.automaticTail = o.tail.automatic;
  plan.tailFrames = std::llround(o.tail.seconds * rate);
  const bool lengthKnown = source->frames >= 0;
  const std::int64_t end = source->frames + plan.tailFrames;
  const auto beyondTheEnd = [&](const TimedChange& c, std::int64_t inputFrames) {
    return InputError("--at " + c.when + ": " + TimeRead(c) + "beyond the end of the render, " +
                      SecondsText(inputFrames + plan.tailFrames, rate) + " (" + SecondsText(inputFrames, rate) +
                      " of input and " + SecondsText(plan.tailFrames, rate) +
                      (o.tail.automatic ? " of automatic tail at most)" : " of tail)"));
  };

  std::vector<TimedChange> changes;
  std::map<std::pair<std::int64_t, int>, std::string> changedAt;  // frame and parameter: the change written first
  for (const auto& [when, text] : o.changes) {
    const ParsedTime time = ParseTime(when, o.beatsPerMinute);
    if (!time.time) throw InputError("--at " + when + ": " + time.error);
    const double seconds = time.time->seconds;
    const Assignment a = s.catalogue.Resolve(text);
    // The frame is counted in double and held against the end before it is
    // made a whole number, so that no time overflows.
    const double frame = std::floor(seconds * rate + kFrameSlack);
    const TimedChange c{when, seconds, 0, a, time.time->reading};
    if (lengthKnown && frame >= static_cast<double>(end)) throw beyondTheEnd(c, source->frames);
    if (!(frame < kMostFrames)) {
      throw InputError("--at " + when + ": " + TimeRead(c) + "beyond the end of any render");
    }
    changes.push_back(c);
    changes.back().frame = static_cast<std::int64_t>(frame);
    const auto [earlier, first] = changedAt.emplace(std::pair{changes.back().frame, a.index}, when + " " + text);
    if (!first) {
      throw InputError("--at " + when + " " + text + ": " + s.catalogue.Parameter(a.index).shortLabel +
                       " is set twice at that time (first by --at " + earlier->second + ")");
    }
    plan.changes.push_back({changes.back().frame, a.index, a.raw});
  }
  std::stable_sort(plan.changes.begin(), plan.changes.end(),
                   [](const ScheduledChange& a, const ScheduledChange& b) { return a.frame < b.frame; });
  const double longestEcho = LongestEchoSeconds(s, plan.changes);
  const double quietSeconds = std::max(kShortestQuietSeconds, longestEcho + kQuietMarginSeconds);
  plan.quietFrames = std::llround(quietSeconds * rate);

  // What comes out: created before anything is rendered.
  OutputFormat format;
  AudioWriter writer;
  if (!job.output.empty()) {
    format = ChooseOutputFormat(job.output, o.bits, o.type, source->format);
    FitToLength(format, lengthKnown ? end : -1, job.output);
    writer.Open(job.output, format, rate);
    std::string details = std::to_string(rate) + " Hz, settle " + SecondsText(plan.settleFrames, rate) + ", tail " +
                          (o.tail.automatic ? std::string("auto") : Fixed(o.tail.seconds, 2) + " s") + ", block " +
                          std::to_string(o.block) + ", mode " + std::to_string(o.mode);
    for (const TimedChange& c : changes) details += ", at " + Fixed(c.seconds, 3) + " s " + c.a.written;
    const std::string from = o.demo      ? "the built-in demo"
                             : o.impulse ? "an impulse"
                                         : fs::path(job.input).filename().string();
    writer.SetStrings(
        {{SF_STR_TITLE, s.description.fullName + ": " + from},
         {SF_STR_SOFTWARE, std::string(kProgram) + " " + SONDREL_RENDER_VERSION + ", " + s.description.fullName + " (" +
                               fs::path(s.machinePath).filename().string() + ")"},
         {SF_STR_COMMENT, SettingsLine(s) + " | " + details}});
  } else if (o.bits != 0) {
    throw InputError("--bits needs an output file");
  }
  PendingFile plotFile;
  int plotDescriptor = -1;
  std::optional<PlotKind> plotKind;
  if (!o.plot.empty()) {
    plotKind = PlotKindOf(o.plot);
    if (!plotKind) throw InputError("plot '" + o.plot + "': cairo draws .png, .svg or .pdf; name the file so");
    plotDescriptor = plotFile.Open(o.plot);
  }

  const std::vector<std::string> loopLines = LoopLines(s, changes, o.block, rate);
  if (InfiniteFromTheFirstFrame(s, changes, o.block)) {
    const std::optional<int> delay = s.catalogue.IndexOf(ParamIndex::Delay);
    const double played = lengthKnown && source->frames > 0 ? static_cast<double>(source->frames) / rate
                          : delay                           ? DelaySeconds(ValueOf(s, *delay))
                                                            : 1.0;
    Warn(
        "Infinite is on from the first frame: nothing enters the frozen lines, so the output is the dry sound "
        "alone; to freeze the input, switch it on once it has played: --at " +
        Fixed(played, 2) + " Infinite=on");
  }

  // The line is longer than the curve's time only at high rates.
  if (longestEcho * rate > kDelayLineFrames) {
    Warn("at " + std::to_string(rate) + " Hz the delay line holds " + Fixed(1000.0 * kDelayLineFrames / rate, 2) +
         " ms: echoes set for " + Fixed(1000.0 * longestEcho, 2) + " ms come after " +
         Fixed(1000.0 * kDelayLineFrames / rate, 2) + " ms");
  }

  EnvelopeTrace envelope;
  EchoFinder echoes(rate);
  if (o.impulse) ExpectEchoes(s, changes, plan, rate, echoes);
  ProgressBar progress(!o.quiet, lengthKnown ? end + plan.settleFrames : 0, rate);
  RenderSinks sinks;
  sinks.writer = job.output.empty() ? nullptr : &writer;
  sinks.envelope = o.plot.empty() ? nullptr : &envelope;
  sinks.echoes = o.impulse ? &echoes : nullptr;
  sinks.progress = &progress;
  const RenderResult result = Render(machine, s.description, *source, plan, sinks);
  if (!lengthKnown) {
    for (const TimedChange& c : changes) {
      if (c.frame >= result.totalFrames) throw beyondTheEnd(c, result.inputFrames);
    }
  }

  if (!job.input.empty() && result.inputFrames == 0) {
    Warn((job.input == kStandardStream ? std::string("standard input") : "'" + job.input + "'") +
         " holds no audio: the render is its tail alone");
  }
  if (result.nonFiniteInput > 0) {
    Warn(std::to_string(result.nonFiniteInput) + " input sample" + (result.nonFiniteInput == 1 ? " is" : "s are") +
         " not a finite number (NaN or infinite at the machine's scale), the first at " +
         Fixed(static_cast<double>(result.firstNonFiniteInput) / rate, 4) + " s (frame " +
         std::to_string(result.firstNonFiniteInput) + "): the machine takes each into its loop as 0");
  }
  if (result.nonFiniteOutput > 0) {
    Warn(std::to_string(result.nonFiniteOutput) + " output sample" + (result.nonFiniteOutput == 1 ? " is" : "s are") +
         " not a finite number, the first at " + Fixed(static_cast<double>(result.firstNonFiniteOutput) / rate, 4) +
         " s (frame " + std::to_string(result.firstNonFiniteOutput) + ")");
  }

  // --tail 0 asks for the input's length: nothing is cut that was asked for.
  const bool noTail = !o.tail.automatic && o.tail.seconds == 0.0;
  if (!result.stoppedWhenQuiet && !noTail && result.endPeak > RingingMagnitude()) {
    Warn("the tail ends " + SecondsText(TailFrames(result), rate) + " after the input with the echoes still at " +
         Db(result.endPeak) + ", above " + Fixed(kRingingDb, 0) + " dBFS: " +
         (o.tail.automatic ? "raise --tail-cap (now " + Fixed(o.tail.seconds, 0) + " s)"
                           : "give a longer --tail, or --tail auto"));
  }
  // Both files are complete before either takes its name.
  const std::optional<int> delayIndex = s.catalogue.IndexOf(ParamIndex::Delay);
  const std::optional<int> ratioIndex = s.catalogue.IndexOf(ParamIndex::DelayRatio);
  if (!o.plot.empty()) {
    PlotLabels labels;
    labels.title = s.description.fullName + ": " + (job.output.empty() ? "impulse response" : Shown(job.output));
    labels.subtitle = source->description + "; block " + std::to_string(o.block) + ", mode " + std::to_string(o.mode);
    for (const Assignment& a : s.settings) {
      labels.subtitle += "; " + s.catalogue.Parameter(a.index).shortLabel + " " + s.catalogue.Text(a.index, a.raw);
    }
    for (const TimedChange& c : changes) {
      labels.events.emplace_back(
          c.seconds, s.catalogue.Parameter(c.a.index).shortLabel + " " + s.catalogue.Text(c.a.index, c.a.raw));
    }
    const std::vector<DelaySpan> course =
        DelayCourse(s, changes, o.block, rate, static_cast<double>(plan.settleFrames) / rate);
    if (!course.empty()) {
      double onset[2] = {InputOnsetSeconds(envelope, 0, rate), InputOnsetSeconds(envelope, 1, rate)};
      // The input pan sends nothing of a side to the lines at its far end, and In Level nothing at all.
      const auto at = [&](ParamIndex p, std::int32_t fallback) {
        const std::optional<int> i = s.catalogue.IndexOf(p);
        return i ? ValueOf(s, *i) : fallback;
      };
      const std::int32_t pan = at(ParamIndex::InPan, kByteTop / 2);
      if (pan == kByteTop || at(ParamIndex::InLevel, kByteTop) == 0) onset[0] = -1.0;
      if (pan == 0 || at(ParamIndex::InLevel, kByteTop) == 0) onset[1] = -1.0;
      const bool bounces = std::any_of(course.begin(), course.end(), [](const DelaySpan& d) { return d.pingpong; });
      const double seconds = static_cast<double>(result.totalFrames) / rate;
      for (int ch = 0; ch < 2; ++ch) {
        for (const EchoArrival& e : EchoArrivals(course, rate, onset, ch, seconds, kMostEchoMarks)) {
          labels.echoTimes[ch].push_back(e.latest);
        }
        if (labels.echoTimes[ch].empty()) continue;
        labels.echoLegend[ch] =
            course.size() == 1 && !bounces
                ? "echo every " + Fixed(DelayAt(course[0], 0.0, ch, false, rate) * 1000.0, 2) + " ms"
                : std::string("echoes where the settings place them") + (bounces ? ", bouncing between the sides" : "");
      }
    }
    std::string why;
    int error = 0;
    const bool drawn = DrawEnvelopePlot(envelope, rate, labels, plotDescriptor, *plotKind, why, error);
    close(plotDescriptor);
    if (!drawn) {
      const std::string cause = plotFile.WhyWritingFailed(error);
      throw InputError("cannot write plot '" + o.plot + "': " + (cause.empty() ? why : cause));
    }
  }
  if (!job.output.empty()) writer.Commit();
  if (!o.plot.empty()) plotFile.Commit();

  if (format.bits != 0 && writer.clippedSamples > 0) {
    std::fprintf(stderr, "%s: %lld samples clipped in %d-bit PCM\n", kProgram,
                 static_cast<long long>(writer.clippedSamples), format.bits);
  }
  if (!job.output.empty() && format.bits == 0 && result.peak > kHostFullScale) {
    Warn(Shown(job.output) + " peaks at " + Db(result.peak) + ", above full scale: " +
         ((format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS
              ? "Ogg Vorbis clips it when it is decoded"
              : "the float file keeps it, a player or a PCM conversion clips it") +
         " (lower Mix, In Level or Feedback)");
  }

  if (o.impulse) {
    std::fprintf(report, "Impulse response of %s at %d Hz, block %d, mode %d\n", s.description.fullName.c_str(), rate,
                 o.block, o.mode);
    if (delayIndex) {
      const std::int32_t raw = ValueOf(s, *delayIndex);
      std::fprintf(report, "Delay %s: %s ms (%s frames) on the delay curve\n",
                   RawWithText(s.catalogue, *delayIndex, raw).c_str(), Fixed(DelaySeconds(raw) * 1000.0, 3).c_str(),
                   Fixed(DelaySeconds(raw) * rate, 2).c_str());
    }
    if (ratioIndex) {
      std::fprintf(report, "DelayRatio %s, on the right channel\n",
                   RawWithText(s.catalogue, *ratioIndex, ValueOf(s, *ratioIndex)).c_str());
    }
    for (std::size_t i = 0; i < loopLines.size(); ++i) {
      std::fprintf(report, "%s%s\n", i == 0 ? "Loop " : "     ", loopLines[i].c_str());
    }
    const std::vector<Arrival> arrivals = echoes.Arrivals();
    if (arrivals.empty()) {
      std::fprintf(report, "no echo reached %s dB in %s\n", Fixed(kEchoFloorDb, 0).c_str(),
                   SecondsText(result.totalFrames, rate).c_str());
    } else {
      std::fprintf(report,
                   "echoes above %s dB, looked for where the settings place them and elsewhere on the output's\n"
                   "envelope (the one at 0 ms is the dry impulse); a level is the mean power over %s Hz to %s kHz\n"
                   "in %s ms from %s ms before the echo's peak, up to where the next echo begins, the same at every\n"
                   "sample rate, 0 dB being the full-scale impulse itself; a polarity is the echo's against the\n"
                   "impulse through the loop's filters as often as it went round, by their correlation (none where\n"
                   "that cannot tell):\n",
                   Fixed(kEchoFloorDb, 0).c_str(), Fixed(kLevelLowHz, 0).c_str(),
                   Fixed(kLevelHighHz / 1000.0, 0).c_str(), Fixed(kLevelSeconds * 1000.0, 0).c_str(),
                   Fixed(kLevelLeadSeconds * 1000.0, 0).c_str());
      std::fputs(FormatEchoTable(arrivals, rate).c_str(), report);
      if (echoes.Unlisted() > 0) {
        std::fprintf(report, "and %lld more above %s dB\n", static_cast<long long>(echoes.Unlisted()),
                     Fixed(kEchoFloorDb, 0).c_str());
      }
    }
  }

  if (o.quiet) return;
  const std::string length =
      SecondsText(result.inputFrames, rate) +
      (source->promisedFrames > result.inputFrames
           ? " (cut short: its header promises " + SecondsText(source->promisedFrames, rate) + ")"
           : "");
  if (oneOfMany) {
    std::fprintf(report, "%s: %s -> %s: %s, %s, peak %s\n", kProgram, job.input.c_str(), job.output.c_str(),
                 length.c_str(), SecondsText(result.totalFrames, rate).c_str(), Db(result.peak).c_str());
    return;
  }
  std::fprintf(report, "%s: %s from %s, %d Hz, blocks of %d frames, work mode %d\n", kProgram,
               s.description.fullName.c_str(), s.machinePath.c_str(), rate, o.block, o.mode);
  std::fprintf(report, "  settle   %s of silence before the input, not written\n",
               SecondsText(plan.settleFrames, rate).c_str());
  std::fprintf(report, "  input    %s, %s\n", source->description.c_str(), length.c_str());
  for (const auto& [preset, count] : s.presets) {
    std::fprintf(report, "  preset   %s: %zu setting%s, listed below\n", preset.c_str(), count, count == 1 ? "" : "s");
  }
  if (UsesTempo(s, changes)) {
    std::fprintf(report, "  tempo    %s bpm%s, for note values and bars\n", Fixed(s.catalogue.Tempo(), 2).c_str(),
                 o.beatsPerMinute ? "" : " (the default: --bpm sets it)");
  }
  for (const Assignment& a : s.settings) {
    std::fprintf(report, "  set      %s: %s\n", WrittenAndRead(a).c_str(),
                 RawWithText(s.catalogue, a.index, a.raw).c_str());
  }
  for (const TimedChange& c : changes) {
    std::fprintf(report, "  at       %s s (%sthe tick of block %lld, from frame %lld): %s: %s\n",
                 Fixed(c.seconds, 3).c_str(), c.reading.empty() ? "" : (c.reading + "; ").c_str(),
                 static_cast<long long>(c.frame / o.block), static_cast<long long>(c.frame / o.block * o.block),
                 WrittenAndRead(c.a).c_str(), RawWithText(s.catalogue, c.a.index, c.a.raw).c_str());
  }
  // The last change of --at, where the render ran on beyond the input to it.
  std::string beyond;
  const auto last = std::max_element(changes.begin(), changes.end(),
                                     [](const TimedChange& a, const TimedChange& b) { return a.frame < b.frame; });
  if (last != changes.end() && last->frame >= result.inputFrames) {
    beyond = "--at " + last->when + " " + last->a.written + " at " + Fixed(last->seconds, 3) + " s";
  }
  std::fprintf(report, "  tail     %s\n", TailText(o, result, quietSeconds, rate, beyond).c_str());
  for (std::size_t i = 0; i < loopLines.size(); ++i) {
    std::fprintf(report, "%s%s\n", i == 0 ? "  loop     " : "           ", loopLines[i].c_str());
  }
  std::fprintf(report, "  ticks    %lld, output peak %s\n", static_cast<long long>(result.ticks),
               Db(result.peak).c_str());
  if (!job.output.empty()) {
    std::fprintf(report, "  wrote    %s: %s, %s stereo\n", Shown(job.output).c_str(),
                 SecondsText(result.totalFrames, rate).c_str(), format.name.c_str());
    if (!format.note.empty()) std::fprintf(report, "           (%s)\n", format.note.c_str());
    if (format.mayPassFourGiB) {
      std::fprintf(report, "           (%s)\n",
                   writer.header == "RF64"
                       ? "an RF64 header: the file passes 4 GiB, which a plain WAV header cannot count"
                       : "a plain WAV header: the file stayed below 4 GiB");
    }
    if (format.bits != 0) {
      std::fprintf(report, "  clipped  %lld samples\n", static_cast<long long>(writer.clippedSamples));
    }
  }
  if (!o.plot.empty()) std::fprintf(report, "  plot     %s\n", o.plot.c_str());
}

// What --at's times and values read, in one line however many there are:
// how many were bars and beats, bare numbers or note values, and the first
// of each; empty when none was.
std::string ChangesReadNote(const RenderOptions& o, const ParameterCatalogue& catalogue) {
  struct Kind {
    const char* one;
    const char* many;
    int count = 0;
    std::string first, firstAs;
  };
  Kind kinds[3] = {{"time in bars and beats", "times in bars and beats", 0, "", ""},
                   {"bare number", "bare numbers", 0, "", ""},
                   {"note value", "note values", 0, "", ""}};
  const auto add = [](Kind& k, const std::string& what, const std::string& as) {
    if (k.count++ == 0) {
      k.first = what;
      k.firstAs = as;
    }
  };
  for (const auto& [when, text] : o.changes) {
    const ParsedTime time = ParseTime(when, o.beatsPerMinute);
    if (time.time && !time.time->reading.empty()) add(kinds[0], when, time.time->reading);
    const Assignment a = catalogue.Resolve(text);
    if (!a.reading.empty()) add(kinds[a.reading.ends_with(" bpm") ? 2 : 1], a.written, a.reading);
  }
  std::string parts;
  for (const Kind& k : kinds) {
    if (k.count == 0) continue;
    parts += (parts.empty() ? "" : " and ") + std::to_string(k.count) + " " + (k.count == 1 ? k.one : k.many) + " (" +
             (k.count == 1 ? k.first + " as " : "the first, " + k.first + ", as ") + k.firstAs + ")";
  }
  return parts.empty() ? "" : "--at read " + parts;
}

// The preset of --save-preset into its temporary file, which was opened (on
// fd) before anything was rendered, so that a place it cannot go, or a full
// disk, shows first; it takes its name once the renders are done.
void WritePreset(const Session& s, PendingFile& file, int fd) {
  const std::string text = FormatPreset(
      s.catalogue, s.given, s.description.fullName + " preset, written by " + kProgram + " " + SONDREL_RENDER_VERSION);
  errno = 0;
  bool written = true;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    written = n > 0;
    done += written ? static_cast<std::size_t>(n) : 0;
  }
  const int error = errno;
  if (close(fd) != 0 || !written) {
    const std::string why = file.WhyWritingFailed(error);
    throw InputError("cannot write preset '" + s.o.savePreset + "'" + (why.empty() ? "" : ": " + why));
  }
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
  RemoveTemporariesOnSignals();

  // The machine, as the host finds it.
  const std::string machinePath = o.machine.empty() ? DefaultMachinePath() : o.machine;
  host::Library library;
  host::DescriptionInfo description;
  LoadMachineLibrary(machinePath, library, description);
  host::Machine* textMachine = nullptr;
  ParameterCatalogue catalogue(description, [&textMachine](int index, std::int32_t raw) {
    return MachineTextToUtf8(textMachine->ValueText(index, raw));
  });
  Session s{o, machinePath, description, library, catalogue, textMachine, {}, {}, {}};

  std::vector<Job> jobs;
  if (o.list) {
  } else if (o.inputs.empty()) {
    jobs.push_back({"", o.output});
  } else if (o.outputFolder.empty()) {
    jobs.push_back({o.inputs[0], o.output});
  } else {
    std::error_code error;
    std::set<std::string> outputs;
    for (const std::string& in : o.inputs) {
      const std::string out = OutputInFolder(o.outputFolder, in, o.type);
      if (!outputs.insert(fs::weakly_canonical(out, error).string()).second) {
        throw InputError("two inputs would both be written to '" + out + "'");
      }
      ChooseOutputFormat(out, o.bits, o.type);
      jobs.push_back({in, out});
    }
    // Every input opens (and is whole), and every output has a place, before
    // the folder is made and anything is written.
    for (const Job& job : jobs) FileSource(job.input, o.allowShort);
    if (fs::exists(o.outputFolder, error)) {
      for (const Job& job : jobs) PlaceOf(job.output);
    }
  }
  // No file is written that the renders read, or that another output is.
  std::vector<PathUse> uses;
  for (const std::string& in : o.inputs) uses.push_back({"input", in, false});
  for (const std::string& preset : o.presets) uses.push_back({"loaded preset", preset, false});
  uses.push_back({"machine library", machinePath, false});
  for (const Job& job : jobs) {
    if (!job.output.empty()) uses.push_back({"output", job.output, true});
  }
  if (!o.plot.empty()) uses.push_back({"plot", o.plot, true});
  if (o.list) uses.push_back({"--list table", kStandardStream, true});
  if (!o.savePreset.empty()) uses.push_back({"preset", o.savePreset, true});
  const bool streamed =
      std::any_of(uses.begin(), uses.end(), [](const PathUse& u) { return u.written && u.path == kStandardStream; });
  if (streamed) {
    s.report = stderr;
  } else if (!o.quiet) {
    uses.push_back({"summary", kStandardStream, true});
  }
  RefuseSharedFiles(uses);

  // One render reads the texts from its own machine; --list and a batch
  // (whose renders each run in a process of their own) from one made for them.
  Stage single;
  std::unique_ptr<host::Machine> forTexts;
  if (jobs.size() == 1) {
    single = Prepare(s, jobs[0]);
  } else {
    forTexts = MakeMachine(s, kDefaultSampleRate);
    textMachine = forTexts.get();
  }

  // The tempo first: a preset's note values read it too.
  if (o.beatsPerMinute) catalogue.SetTempo(*o.beatsPerMinute);
  for (const std::string& preset : o.presets) {
    std::vector<Assignment> read = ReadPreset(preset, catalogue);
    s.presets.emplace_back(preset, read.size());
    for (Assignment& a : read) s.settings.push_back(std::move(a));
  }
  // --set wins over the presets, but names a parameter once, as a preset does.
  std::map<int, std::string> setBySet;
  for (const std::string& text : o.settings) {
    Assignment a = catalogue.Resolve(text);
    if (const auto [earlier, first] = setBySet.emplace(a.index, text); !first) {
      throw InputError("--set " + text + ": " + catalogue.Parameter(a.index).shortLabel +
                       " is set twice (first by --set " + earlier->second + ")");
    }
    s.settings.push_back(std::move(a));
  }
  for (const Assignment& a : s.settings) s.given[a.index] = a.raw;
  // Where no summary shows how a bare number, a note value or a bar was read,
  // a line on stderr does, once the renders are done (a refusal stays one line).
  std::vector<std::string> notes;
  if (!o.list && (o.quiet || jobs.size() > 1)) {
    for (const Assignment& a : s.settings) {
      if (!a.reading.empty()) notes.push_back(a.written + " read as " + a.reading);
    }
    if (const std::string changes = ChangesReadNote(o, catalogue); !changes.empty()) notes.push_back(changes);
  }

  PendingFile presetFile;
  if (!o.savePreset.empty()) WritePreset(s, presetFile, presetFile.Open(o.savePreset));
  if (o.list) {
    std::fputs(FormatParameterList(description, catalogue, s.given).c_str(), stdout);
    std::fputs(("\nFactory presets, by name for --preset (the LV2 plug-in's too):\n" + FactoryPresetTable(0)).c_str(),
               stdout);
    if (!o.savePreset.empty()) presetFile.Commit();
    return kExitSuccess;
  }
  if (!o.outputFolder.empty()) MakeFolder(o.outputFolder);
  int status = kExitSuccess;
  if (jobs.size() == 1) {
    RenderJob(s, jobs[0], false, single);
  } else {
    status = RenderBatch(o.inputs, o.jobs, !o.quiet, [&](std::size_t i) {
      return ReportedExit([&] {
        try {
          Stage stage = Prepare(s, jobs[i]);
          RenderJob(s, jobs[i], true, stage);
        } catch (const InputError& e) {
          throw InputError(jobs[i].input + ": " + e.what());  // which of the inputs it was
        }
        return kExitSuccess;
      });
    });
  }
  if (!o.savePreset.empty()) presetFile.Commit();
  for (const std::string& note : notes) Note(note);
  return status;
}

}  // namespace

}  // namespace sondrel::render

int main(int argc, char** argv) {
  using namespace sondrel::render;
  return ReportedExit([&] { return Run(argc, argv); });
}
