#include "tools/arguments.h"

#include <cairo.h>
#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include "presets/factory_presets.h"
#include "tools/audio_file.h"
#include "tools/batch.h"
#include "tools/errors.h"
#include "tools/preset.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr const char* kProgram = "sondrel-render";

// Help shows these line breaks as they stand, while the manual page turns them into spaces, so no
// line may rely on its break to be understood.
constexpr const char* kDescription =
    "sondrel-render: runs audio through the zk Sondrel machine library exactly as the music host does,\n"
    "loading it through its two exports, ticking it with parameter values and calling its stereo work\n"
    "slot block by block.";

constexpr const char* kExamples = R"(
Examples:
  sondrel-render guitar.wav -o echoed.wav --set Delay=1/8. --bpm 96 --set Feedback=-1
  sondrel-render guitar.wav bounce.wav --set Pingpong=on --set "In Pan=Left" --set Delay=240bpm
  sondrel-render drums.aiff out.wav --at 2.5 Infinite=on --at 6 Infinite=off --tail-cap 30
  sondrel-render loop.wav out.flac --bits 16 --plot out.png
  sondrel-render *.wav -d echoed/ --preset slapback.txt
  find takes -name '*.wav' | sondrel-render --from - -d echoed/ --jobs 4 --set Delay=1/4
  sox voice.wav -t wav - | sondrel-render - - --set Mix=40% | play -t wav -
  sondrel-render --impulse --side left --set Pingpong=on --set Delay=250ms
  sondrel-render --list --set Lowpass=2kHz --save-preset dark.txt
  sondrel-render --demo out/demo.wav --plot out/demo.png

A bare number is in the parameter's own unit, the one --list names first (Delay=375 is 375 ms,
Feedback=-3 and In Level=-6 dB, Mix=40 % wet, In Pan=-50 %, Lowpass=2000 Hz); raw:N is a raw
value as the host sends it. Other units: Mix=59% dry, Lowpass=2kHz, ModSpeed=2s or 120bpm,
ModStereo=90deg, Delay=1.5s or 120bpm (one beat) or 2.1Hz (one period), DelayRatio=3:2 or 1.5x;
note values Delay=1/8, 1/8. (dotted), 1/8t (triplet) at --bpm (120 unless given); -inf for dB;
L, C, R for In Pan; switches on/off, true/false, yes/no, 1/0; or any of the machine's own texts
(Dry, Left, -inf dB, 3:2, A). Each is turned into the nearest raw value and shown back as the
machine's own text.

Feedback's dB is the reading of its knob, the machine's own text; the loop turns the knob's
square through its feedback law, so each repeat loses more: the default -2.40 dB is -12.3 dB
a repeat, -3 dB is -13.7 dB, -0.78 dB is -7.2 dB. At 0 dB a repeat keeps all but the
saturator's 0.000035 dB and what the filters take, so the echoes ring on for a very long time; an emphasis
(HighQ, or LowQ with HighQ) lifts the loop above 0 dB at its peak, and it grows there from any
sound, its own noise included, until the saturator holds it. A long dub tail wants Feedback at
-1 dB or above; every summary and --impulse give the loop's largest gain a repeat over
frequency, and where it lies.

A preset file holds one NAME=VALUE a line, as --set takes them, and # comments; the factory
presets (--preset slapback), the LV2 plug-in's too, are there by name.
Ping-pong bounces only what differs between the channels: give a centred mono source an
In Pan off centre (In Pan=Left), or feed a stereo one.
'-' reads standard input or writes standard output (then the summary goes to stderr).
Exit status: 0 done, 2 bad input (nothing written), 1 internal fault. A batch of --output-dir
renders every file it can, each said in the order of the inputs, and its status is the worst
of them: 1 if any render met an internal fault, else 2 if any input was refused, else 0.)";

constexpr const char* kUsage = R"(Usage: sondrel-render IN OUT [OPTIONS]
       sondrel-render IN... --output-dir FOLDER [OPTIONS]
       sondrel-render [IN...] --from LIST --output-dir FOLDER [OPTIONS]
       sondrel-render --demo OUT [OPTIONS]
       sondrel-render --impulse [OUT] [OPTIONS]
       sondrel-render --list [--set NAME=VALUE] [--save-preset FILE]
)";

constexpr const char* kModes =
    "work mode of every call (default 3): 0 the machine runs on silence and the\n"
    "input passes unchanged; 1 the machine hears the input, which passes unchanged;\n"
    "2 the machine hears silence and its output is written; 3 the machine hears the\n"
    "input and its output is written";

// The usage lines as a person writes them, and each option's value shown
// once: every option takes one value (or pair) per use.
class RenderFormatter : public CLI::Formatter {
 public:
  // The arguments are ignored: the fixed text replaces the usage line CLI11 would assemble from
  // the registered options.
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
  // The space parts the value's name from the option's. A flag has no type name and gets nothing,
  // so no stray space follows it.
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_type_name().empty() ? "" : " " + option->get_type_name();
  }
};

// Where each option lands before it is checked.
struct Bindings {
  std::vector<std::string> files;
  std::vector<std::string> changes;  // SECONDS and NAME=VALUE of each --at, one after the other
  std::string tail = "auto";
  // Numbers kept as typed, so that a message can quote them as they were.
  std::optional<std::string> tailCap, settle, bpm, rate, block, mode;
  std::string side = "both";
  bool version = false;
  bool man = false;
  std::string output;  // of -o
  std::string from;    // the list of --from
  CLI::Option* jobs = nullptr;
  CLI::Option* rateOption = nullptr;
  CLI::Option* side_option = nullptr;
  CLI::Option* outputOption = nullptr;
  CLI::Option* allowShort = nullptr;
  std::vector<CLI::Option*> renderOnly;  // what shapes a render, and --list refuses
};

// The factory presets, as the help and the manual page list them.
constexpr const char* kFactoryPresetsHeading =
    "Factory presets (--preset NAME), the LV2 plug-in's too; a synced one takes its note at --bpm:";
constexpr std::size_t kHelpWidth = 96;

void Describe(CLI::App& app, RenderOptions& o, Bindings& b) {
  app.footer(std::string(kExamples) + "\n\n" + kFactoryPresetsHeading + "\n" + FactoryPresetTable(kHelpWidth));
  app.formatter(std::make_shared<RenderFormatter>());
  app.add_option("files", b.files,
                 "IN OUT: the audio to read and the file to write, '-' for standard input or\n"
                 "output (OUT alone with --demo, optional with --impulse); with --output-dir,\n"
                 "every file named is an input")
      ->type_name("");
  app.add_option("--set", o.settings, "set a parameter for the whole render (once per parameter)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  // Words, paired up once parsed: CLI11 builds a list of pairs in time that
  // grows with the square of its length.
  app.add_option("--at", b.changes, "change a parameter at the tick of the block that holds this time")
      ->type_name("SECONDS NAME=VALUE")
      ->type_size(2)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("--preset", o.presets,
                 "load settings from a preset file (NAME=VALUE lines, # comments) before --set,\n"
                 "or from the factory preset of that name, one of\n" +
                     FactoryPresetNames())
      ->type_name("FILE|NAME")
      ->allow_extra_args(false);
  app.add_option("--save-preset", o.savePreset,
                 "save every parameter's setting, in the machine's units, to a preset file")
      ->type_name("FILE");
  app.add_flag("--list", o.list,
               "print every parameter with its range, units, default and value texts, and\n"
               "every choice of DelayRatio and ModWaveform, then stop");
  b.outputOption = app.add_option("-o,--output", b.output,
                                  "the file to write, instead of naming it after IN ('-' for standard output)")
                       ->type_name("FILE");
  app.add_option("-d,--output-dir", o.outputFolder,
                 "render every input into this folder, each under its own name (the folder\n"
                 "is made when it does not exist)")
      ->type_name("FOLDER");
  app.add_option("--from", b.from,
                 "read the inputs of --output-dir from this file ('-': standard input), one a\n"
                 "line as it stands, spaces included; empty lines are skipped; after the inputs\n"
                 "named on the command line")
      ->type_name("LIST");
  b.jobs = app.add_option("-j,--jobs", o.jobs,
                          "render up to this many inputs of --output-dir at once, each in a process of\n"
                          "its own (default: as many as the processors the program may run on)")
               ->type_name("N")
               ->check(CLI::Range(1, kMostJobs).description(""));
  app.add_option("--type", o.type,
                 "the output's format when its name has no extension to tell: for '-', and for\n"
                 "the files of --output-dir (wav, aiff, flac, caf, w64, rf64, au, ogg)")
      ->type_name("EXT");
  app.add_option("--tail", b.tail,
                 "silence after the input so that the echoes ring out: 'auto' (the default)\n"
                 "stops once the output has stayed below -90 dBFS, a number of seconds stops\n"
                 "there; a tail cut while the echoes still ring above -60 dBFS is warned of")
      ->type_name("SECONDS|auto");
  app.add_option("--tail-cap", b.tailCap, "the longest automatic tail (default 60 s)")->type_name("SECONDS");
  app.add_option("--settle", b.settle,
                 "unheard silence before the input, so that the machine's smoothed parameters\n"
                 "have come to rest (default 131072 frames, 3 s at 44.1 kHz); 0 starts the\n"
                 "input at the first tick, as in a song just opened")
      ->type_name("SECONDS");
  app.add_option("--bpm", b.bpm,
                 "the tempo of note values (Delay=1/8, 1/8. dotted, 1/8t triplet) and of --at times\n"
                 "in bars and beats (3.2: bar 3, beat 2, four beats a bar; seconds then carry\n"
                 "their s); note values without it are at 120 bpm")
      ->type_name("BPM");
  app.add_flag("--allow-short", o.allowShort,
               "render an input that ends before its header says (a truncated file) as far as\n"
               "it goes, instead of refusing it");
  app.add_option("--block", b.block, "frames per work call and per tick (default 256; the host sends at most 256)")
      ->type_name("FRAMES");
  app.add_option("--mode", b.mode, kModes)->type_name("0-3");
  app.add_option("--bits", o.bits,
                 "write 16- or 24-bit PCM (clipped samples are counted), or 32 for float; by\n"
                 "default the input's own format where the output's holds it, else float")
      ->type_name("16|24|32")
      ->check(CLI::IsMember({16, 24, 32}).description(""));
  app.add_flag("--demo", o.demo, "render the built-in phrase of plucks and clicks to OUT");
  app.add_flag("--impulse", o.impulse, "render the response to one impulse and print the echo train");
  b.side_option =
      app.add_option("--side", b.side, "the impulse on both channels (default), or on the left or right only")
          ->type_name("both|left|right")
          ->check(CLI::IsMember({"both", "left", "right"}, CLI::ignore_case).description(""));
  b.rateOption =
      app.add_option("--rate", b.rate, "sample rate of the demo and the impulse (default 44100)")->type_name("HZ");
  app.add_option("--plot", o.plot, "draw the input and output envelopes of both channels to a PNG, SVG or PDF file")
      ->type_name("FILE.png");
  app.add_option("--machine", o.machine, "the machine library (default: ../lib/libzksondrel.so beside the program)")
      ->type_name("PATH");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar and no summary");
  app.add_flag("--version", b.version, "print the program's version and stop");
  app.add_flag("--man", b.man, "")->group("");  // the manual page, for the build
  b.allowShort = app.get_option("--allow-short");
  for (const char* name :
       {"--at", "--tail", "--tail-cap", "--settle", "--block", "--mode", "--bits", "--type", "--allow-short", "-o"}) {
    b.renderOnly.push_back(app.get_option(name));
  }
}

// roff with its control characters made plain.
std::string Roff(const std::string& text) {
  std::string out;
  // True at the start of the text and after each line break, the places where roff reads a dot or
  // an apostrophe as the start of a request.
  bool lineStart = true;
  for (char c : text) {
    if (c == '\\') {
      // In roff \e prints a backslash; a bare one would begin an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      // An escaped dash prints as a true minus sign, so that options copied from the page work; a
      // plain one may be set as a typographic hyphen.
      out += "\\-";
    } else if (lineStart && (c == '.' || c == '\'')) {
      // \& has no width but takes the first place on the line, so that ".5" prints as text instead
      // of being taken for a request.
      out += "\\&";
      out += c;
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Undoes the hand-made wrapping of the help texts so that roff can fill the lines to the reader's
// width.
std::string Joined(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// The manual page, from the same texts as --help.
std::string ManPage(const CLI::App& app) {
  std::string out = ".TH SONDREL-RENDER 1 \"\" \"sondrel-render " SONDREL_RENDER_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\nsondrel\\-render \\- run audio through the zk Sondrel delay machine library\n";
  std::string usage = std::string(kUsage).substr(std::string("Usage: ").size());
  for (std::size_t at = usage.find("\n "); at != std::string::npos; at = usage.find("\n ", at)) {
    usage.erase(at + 1, usage.find_first_not_of(' ', at + 1) - at - 1);
  }
  out += ".SH SYNOPSIS\n.nf\n" + Roff(usage) + ".fi\n";
  out += ".SH DESCRIPTION\n" + Roff(Joined(kDescription)) + "\n";
  out += ".SH OPTIONS\n";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty() || option->get_description().empty()) continue;
    std::string name = option->get_name(true, true);
    for (std::size_t comma = name.find(','); comma != std::string::npos; comma = name.find(',', comma + 2)) {
      name.replace(comma, 1, ", ");
    }
    if (!option->get_type_name().empty()) name += " " + option->get_type_name();
    out += ".TP\n.B " + Roff(name) + "\n" + Roff(Joined(option->get_description())) + "\n";
  }
  std::string footer(kExamples);
  footer = footer.substr(footer.find("Examples:") + std::string("Examples:").size());
  out += ".SH EXAMPLES\n.nf\n" + Roff(footer.substr(1)) + "\n.fi\n";
  out += ".SH FACTORY PRESETS\n" + Roff(kFactoryPresetsHeading) + "\n";
  for (const presets::FactoryPreset& p : presets::kFactoryPresets) {
    out += ".TP\n.B " + Roff(std::string(p.name)) + "\n" + Roff(std::string(p.comment)) + "\n";
  }
  return out;
}

// Whether value lies from low to high; written so that NaN, which compares
// false with both ends, lies nowhere.
bool Within(double value, double low, double high) { return value >= low && value <= high; }

// An option's number of seconds, from 0 to most; nothing when the text is none.
std::optional<double> Seconds(const std::string& text, double most) {
  double value = 0.0;
  if (!ParseNumber(text, value) || !Within(value, 0.0, most)) return std::nullopt;
  return value;
}

// An option's whole number from low to high; nothing when the text is none.
std::optional<int> WholeNumber(const std::string& text, int low, int high) {
  long long value = 0;
  if (!ParseInteger(text, value) || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::string VersionText() {
  // This query concerns the library and not an open file, hence the null handle; libsndfile writes
  // its name and version into the buffer.
  char sndfile[64];
  sf_command(nullptr, SFC_GET_LIB_VERSION, sndfile, sizeof sndfile);
  return std::string(kProgram) + " " + SONDREL_RENDER_VERSION + "\n" + sndfile + ", CLI11 " + CLI11_VERSION +
         ", cairo " + cairo_version_string() + "\n";
}

// In automatic mode seconds is the longest the tail may last, otherwise its exact length: "auto"
// stores the default cap, "2.5" a tail of 2.5 seconds. On false the tail is left untouched.
bool ParseTail(const std::string& text, TailSetting& tail) {
  if (Lowercase(Trim(text)) == "auto") {
    tail.automatic = true;
    tail.seconds = kDefaultTailCapSeconds;
    return true;
  }
  double seconds = 0.0;
  if (!ParseNumber(text, seconds) || !Within(seconds, 0.0, kLongestTailSeconds)) return false;
  tail.automatic = false;
  tail.seconds = seconds;
  return true;
}

ParsedArguments ParseArguments(int argc, const char* const* argv) {
  ParsedArguments parsed;
  RenderOptions& o = parsed.options;
  Bindings b;
  CLI::App app{kDescription, kProgram};
  Describe(app, o, b);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    parsed.exitCode = kExitSuccess;
    parsed.message = app.help();
    return parsed;
  } catch (const CLI::ParseError& e) {
    parsed.exitCode = kExitBadInput;
    parsed.message = e.what();
    return parsed;
  }

  const auto stop = [&](int code, const std::string& message) {
    parsed.exitCode = code;
    parsed.message = message;
    return parsed;
  };
  for (std::size_t i = 0; i + 1 < b.changes.size(); i += 2) o.changes.emplace_back(b.changes[i], b.changes[i + 1]);
  if (b.man) return stop(kExitSuccess, ManPage(app));
  if (b.version) return stop(kExitSuccess, VersionText());
  const auto fail = [&](const std::string& why) { return stop(kExitBadInput, why); };
  if (argc <= 1) return fail("no files given: name IN and OUT, or use --demo OUT, --impulse or --list");
  const auto notSeconds = [&](const char* option, const std::string& typed, double most) {
    return fail(std::string(option) + " " + typed + ": not a number of seconds from 0 to " + Fixed(most, 0));
  };
  if (b.settle) {
    o.settleSeconds = Seconds(*b.settle, kLongestSettleSeconds);
    if (!o.settleSeconds) return notSeconds("--settle", *b.settle, kLongestSettleSeconds);
  }
  if (b.bpm) {
    double tempo = 0.0;
    if (!ParseNumber(*b.bpm, tempo) || !Within(tempo, kSlowestBeatsPerMinute, kFastestBeatsPerMinute)) {
      return fail("--bpm " + *b.bpm + ": expected a tempo from 1 to 999 beats a minute");
    }
    o.beatsPerMinute = tempo;
  }
  if (b.rate) {
    const std::optional<int> rate = WholeNumber(*b.rate, kLowestSourceRate, kHighestSampleRate);
    if (!rate) {
      return fail("--rate " + *b.rate + ": expected a whole number of hertz from " + std::to_string(kLowestSourceRate) +
                  " to " + std::to_string(kHighestSampleRate));
    }
    o.sampleRate = *rate;
  }
  if (b.block) {
    const std::optional<int> block = WholeNumber(*b.block, 1, kLargestBlockFrames);
    if (!block) {
      return fail("--block " + *b.block + ": expected a whole number of frames from 1 to " +
                  std::to_string(kLargestBlockFrames));
    }
    o.block = *block;
  }
  if (b.mode) {
    const std::optional<int> mode = WholeNumber(*b.mode, 0, 3);
    if (!mode) return fail("--mode " + *b.mode + ": expected a work mode, 0, 1, 2 or 3");
    o.mode = *mode;
  }
  if (!ParseTail(b.tail, o.tail)) return fail("--tail " + b.tail + ": expected a number of seconds from 0 or 'auto'");
  if (b.tailCap) {
    const std::optional<double> cap = Seconds(*b.tailCap, kLongestTailSeconds);
    if (!cap) return notSeconds("--tail-cap", *b.tailCap, kLongestTailSeconds);
    if (!o.tail.automatic) return fail("--tail-cap bounds the automatic tail: it does not apply to --tail " + b.tail);
    o.tail.seconds = *cap;
  }
  o.side = Lowercase(b.side) == "left"    ? ImpulseSide::Left
           : Lowercase(b.side) == "right" ? ImpulseSide::Right
                                          : ImpulseSide::Both;
  if (o.demo && o.impulse) return fail("--demo and --impulse cannot be used together");
  if (b.rateOption->count() > 0 && !o.demo && !o.impulse) return fail("--rate applies to --demo and --impulse only");
  if (b.side_option->count() > 0 && !o.impulse) return fail("--side applies to --impulse only");
  if (!o.type.empty() && o.type.front() == '.') o.type.erase(0, 1);

  // The output named by -o stands where a positional OUT would.
  const bool named = b.outputOption->count() > 0;
  std::vector<std::string> files = b.files;
  if (named && !o.list && o.outputFolder.empty()) files.push_back(b.output);
  const std::size_t outputs = named ? 1 : 0;
  if ((o.demo || o.impulse) && b.allowShort->count() > 0) return fail("--allow-short applies to input files only");
  if (o.outputFolder.empty()) {
    if (!b.from.empty()) return fail("--from reads the inputs of a batch: name the folder with --output-dir");
    if (b.jobs->count() > 0) return fail("--jobs applies to --output-dir only");
  }
  if (o.list) {
    if (!b.files.empty()) return fail("--list takes no files");
    if (!o.plot.empty()) return fail("--list renders nothing to plot");
    if (!o.outputFolder.empty()) return fail("--list renders nothing into a folder");
    for (const CLI::Option* option : b.renderOnly) {
      if (option->count() > 0) return fail("--list renders nothing: " + option->get_name() + " does not apply");
    }
  } else if (!o.outputFolder.empty()) {
    if (o.demo || o.impulse) return fail("--output-dir takes input files, not --demo or --impulse");
    if (named) return fail("-o names one output: with --output-dir each output takes its input's name");
    o.inputs = b.files;
    if (!b.from.empty()) {
      if (b.from == kStandardStream && std::find(b.files.begin(), b.files.end(), kStandardStream) != b.files.end()) {
        return fail("--from - reads the list from standard input, which cannot be an input too");
      }
      if (const std::string why = ReadInputList(b.from, o.inputs); !why.empty()) return fail(why);
      // Nothing to do is no fault: a slice of a list may come out empty.
      if (o.inputs.empty()) {
        return stop(kExitSuccess, o.quiet ? ""
                                          : std::string(kProgram) + ": --from " + b.from +
                                                ": the list names no input: nothing rendered\n");
      }
    }
    if (o.inputs.empty()) return fail("--output-dir needs at least one input file");
    if (!o.plot.empty() && o.inputs.size() > 1) return fail("--plot draws one render: name one input with it");
  } else if (o.demo) {
    if (files.size() != 1) {
      return fail(b.files.size() + outputs > 1
                      ? "--demo takes one output: name it once"
                      : "--demo needs exactly one file: the output, for instance out/demo.wav");
    }
    o.output = files[0];
  } else if (o.impulse) {
    if (files.size() > 1) return fail("--impulse takes at most one file: the output");
    if (!files.empty()) o.output = files[0];
  } else {
    if (files.size() < 2)
      return fail("expected IN.wav OUT.wav, or IN.wav -o OUT.wav (or --demo OUT.wav, --impulse, --list)");
    if (files.size() > 2) {
      return fail(named && b.files.size() == 2 ? "two outputs: '" + b.files[1] + "' and -o " + b.output + "; name one"
                                               : "expected IN.wav OUT.wav, got " + std::to_string(files.size()) +
                                                     " files: name a folder with --output-dir to render several");
    }
    o.inputs = {files[0]};
    o.output = files[1];
  }
  int fromStandardInput = 0;
  for (const std::string& in : o.inputs) fromStandardInput += in == kStandardStream;
  if (fromStandardInput > 0 && o.inputs.size() > 1) return fail("'-' (standard input) can only be the one input");
  // A folder's outputs take their inputs' names; a '-.wav' would read as an option to every later command.
  if (fromStandardInput > 0 && !o.outputFolder.empty()) {
    return fail("'-' (standard input) has no name to write under in a folder: name the output instead (- OUT)");
  }
  if (o.plot == kStandardStream) return fail("--plot needs a file name, not '-'");
  return parsed;
}

}  // namespace sondrel::render
