#include "tools/arguments.h"

#include <CLI/CLI.hpp>

#include "tools/errors.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr const char* kDescription =
    "sondrel-render: runs audio through the zk Sondrel machine library exactly as the music host does,\n"
    "loading it through its two exports, ticking it with parameter values and calling its stereo work\n"
    "slot block by block.";

constexpr const char* kExamples = R"(
Examples:
  sondrel-render guitar.wav echoed.wav
  sondrel-render voice.flac out.wav --set Feedback=100 --set "Delay=120bpm" --set Pingpong=on
  sondrel-render drums.aiff out.wav --at 2.5 Infinite=on --at 6 Infinite=off --tail auto
  sondrel-render loop.wav out.wav --bits 16 --plot out.png
  sondrel-render --impulse --set Delay=250ms --set DelayRatio=28
  sondrel-render --list --set Delay=1.5s
  sondrel-render --demo out/demo.wav --plot out/demo.png

Values are raw, as the host sends them (see --list for each range); switches take on/off;
Delay also takes a time: 476ms, 1.5s, 120bpm (one beat) or 2.1Hz (one period).
Exit status: 0 done, 2 bad input (nothing written), 1 internal fault.)";

constexpr const char* kUsage = R"(Usage: sondrel-render IN OUT [OPTIONS]
       sondrel-render --demo OUT [OPTIONS]
       sondrel-render --impulse [OUT] [OPTIONS]
       sondrel-render --list [--set NAME=VALUE ...]
)";

// The usage lines as a person writes them, instead of the generated one.
class RenderFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

}  // namespace

bool ParseTail(const std::string& text, TailSetting& tail) {
  if (Lowercase(Trim(text)) == "auto") {
    tail.automatic = true;
    return true;
  }
  double seconds = 0.0;
  if (!ParseNumber(text, seconds) || seconds < 0.0 || seconds > kLongestTailSeconds) return false;
  tail.automatic = false;
  tail.seconds = seconds;
  return true;
}

ParsedArguments ParseArguments(int argc, const char* const* argv) {
  ParsedArguments parsed;
  RenderOptions& o = parsed.options;
  std::vector<std::string> files;
  std::string tail = "4";

  CLI::App app{kDescription, "sondrel-render"};
  app.footer(kExamples);
  app.formatter(std::make_shared<RenderFormatter>());
  app.add_option("files", files,
                 "IN OUT: the audio to read and the file to write (OUT alone with --demo,\n"
                 "optional with --impulse)")
      ->type_name("")
      ->expected(0, 2);
  app.add_option("--set", o.settings, "set a parameter for the whole render (repeatable)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  app.add_option("--at", o.changes, "change a parameter at the tick of the block that holds this time (repeatable)")
      ->type_name("SECONDS NAME=VALUE")
      ->allow_extra_args(false);
  app.add_flag("--list", o.list, "print every parameter with its range, default and value texts, then stop");
  app.add_option("--tail", tail,
                 "silence after the input so that the echoes ring out, or 'auto': stop once\n"
                 "the output has stayed below -90 dBFS (default 4)")
      ->type_name("SECONDS|auto");
  app.add_option("--settle", o.settleSeconds,
                 "unheard silence before the input, so that the machine's smoothed parameters\n"
                 "have come to rest (default 131072 frames, 3 s at 44.1 kHz); 0 starts the\n"
                 "input at the first tick, as in a song just opened")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 600.0).description(""));
  app.add_option("--block", o.block, "frames per work call and per tick (default 256; the host sends at most 256)")
      ->type_name("FRAMES")
      ->check(CLI::Range(1, kLargestBlockFrames).description(""));
  app.add_option("--mode", o.mode, "work mode of every call (default 3)")->type_name("N");
  app.add_option("--bits", o.bits,
                 "write 16- or 24-bit PCM (clipped samples are counted), or 32 for float\n"
                 "(the default)")
      ->type_name("16|24|32")
      ->check(CLI::IsMember({16, 24, 32}).description(""));
  app.add_flag("--demo", o.demo, "render the built-in phrase of plucks and clicks to OUT");
  app.add_flag("--impulse", o.impulse, "render the response to one impulse and print the echo train");
  auto* rate = app.add_option("--rate", o.sampleRate, "sample rate of the demo and the impulse (default 44100)")
                   ->type_name("HZ")
                   ->check(CLI::Range(1000, 768000).description(""));
  app.add_option("--plot", o.plot, "draw the input and output envelopes of both channels to a PNG file")
      ->type_name("FILE.png");
  app.add_option("--machine", o.machine, "the machine library (default: ../lib/libzksondrel.so beside the program)")
      ->type_name("PATH");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar and no summary");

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

  const auto fail = [&](const std::string& why) {
    parsed.exitCode = kExitBadInput;
    parsed.message = why;
    return parsed;
  };
  if (!ParseTail(tail, o.tail)) return fail("--tail " + tail + ": expected a number of seconds from 0 or 'auto'");
  if (o.bits == 32) o.bits = 0;
  if (o.demo && o.impulse) return fail("--demo and --impulse cannot be used together");
  if (rate->count() > 0 && !o.demo && !o.impulse) return fail("--rate applies to --demo and --impulse only");

  if (o.list) {
    if (!files.empty()) return fail("--list takes no files");
  } else if (o.demo) {
    if (files.size() != 1) return fail("--demo needs exactly one file: the output, for instance out/demo.wav");
    o.output = files[0];
  } else if (o.impulse) {
    if (files.size() > 1) return fail("--impulse takes at most one file: the output");
    if (!files.empty()) o.output = files[0];
  } else {
    if (files.size() != 2) return fail("expected IN.wav OUT.wav (or --demo OUT.wav, --impulse, --list; see --help)");
    o.input = files[0];
    o.output = files[1];
  }
  if (o.list && !o.plot.empty()) return fail("--list renders nothing to plot");
  return parsed;
}

}  // namespace sondrel::render
