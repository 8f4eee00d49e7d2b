// The command line of sondrel-render, parsed with CLI11 into plain options.
// Only the shape of the line is checked here (counts, numbers, choices);
// names and values of parameters need the machine's description and are
// resolved later (parameter_names.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sondrel::render {

inline constexpr int kDefaultBlockFrames = 256;   // the host's largest work call
inline constexpr int kLargestBlockFrames = 8192;  // the machine splits longer blocks itself
inline constexpr int kDefaultWorkMode = 3;        // input in, output back: the effect as heard
inline constexpr int kDefaultSampleRate = 44100;  // for the demo and the impulse
inline constexpr int kMostJobs = 1024;            // renders at once: about 10 MB of memory each
inline constexpr int kLowestSourceRate = 1000;    // the lowest --rate of the demo and the impulse
inline constexpr double kLongestTailSeconds = 24.0 * 3600.0;
inline constexpr double kLongestSettleSeconds = 600.0;
// The automatic tail's bound, unless --tail-cap gives another.
inline constexpr double kDefaultTailCapSeconds = 60.0;
// Unheard silence before the input: the machine's smoothed parameters (In
// Level, Delay, ModDepth, ModStereo) move 0.0003 of the way per frame, from 0
// at the first tick, so 2^17 frames (39 time constants) bring them to rest.
inline constexpr std::int64_t kDefaultSettleFrames = 1 << 17;

struct TailSetting {
  bool automatic = true;                    // stop once the output has been quiet long enough, at the cap at the most
  double seconds = kDefaultTailCapSeconds;  // a fixed tail, or the automatic tail's cap
};

// Which channels the impulse of --impulse is on.
enum class ImpulseSide { Both, Left, Right };

struct RenderOptions {
  std::vector<std::string> inputs;  // none for the demo and the impulse; several with an output folder
  std::string output;               // may be empty for --impulse and --list, and with an output folder
  std::string outputFolder;         // several inputs, each written under its own name in this folder
  int jobs = 0;                     // the renders of an output folder at once; 0: as many as the processors
  std::string type;                 // the output's format by extension, for '-' and an output folder
  bool demo = false;
  bool impulse = false;
  ImpulseSide side = ImpulseSide::Both;
  bool list = false;
  bool quiet = false;
  bool allowShort = false;                                   // render a file that ends before its header says
  std::vector<std::string> presets;                          // preset files to load, in order
  std::string savePreset;                                    // where to save the settings
  std::vector<std::string> settings;                         // NAME=VALUE
  std::vector<std::pair<std::string, std::string>> changes;  // SECONDS, NAME=VALUE
  TailSetting tail;
  std::optional<double> settleSeconds;   // none: kDefaultSettleFrames
  std::optional<double> beatsPerMinute;  // the tempo of note values and bars; none: the default tempo
  int block = kDefaultBlockFrames;
  int mode = kDefaultWorkMode;
  int bits = 0;  // 16, 24, 32 (float); 0: the input's format where the output holds it, else float
  int sampleRate = kDefaultSampleRate;
  std::string plot;
  std::string machine;  // empty: beside the executable
};

struct ParsedArguments {
  std::optional<int> exitCode;  // set when the program should stop now (help, version, or an error)
  std::string message;          // the help text, the version, the manual page, or the one-line error
  RenderOptions options;
};

ParsedArguments ParseArguments(int argc, const char* const* argv);

// "auto" or a number of seconds; false when it is neither.
bool ParseTail(const std::string& text, TailSetting& tail);

// What --version prints: the program's version and the libraries it uses.
std::string VersionText();

}  // namespace sondrel::render
