// The shape of the command line: files, repeated options, choices and their errors.
#include "tools/arguments.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace sondrel::render {
namespace {

// Puts the program name in front, as main's argv has it, and parses the rest. Unlike main's argv,
// the array has no null pointer after the last word, so the parser has to stop by the count. The
// array is gone when this returns, so the result must not point into it; the words themselves are
// string literals and outlive it.
ParsedArguments Parse(std::initializer_list<const char*> words) {
  std::vector<const char*> argv = {"sondrel-render"};
  argv.insert(argv.end(), words.begin(), words.end());
  return ParseArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(Arguments, InputOutputAndDefaults) {
  const ParsedArguments p = Parse({"in.wav", "out.wav"});
  // An empty exitCode means the line was accepted and the options may be read; 0 is a stop with
  // success and 2 is bad input. The fatal form ends the test here, since the checks below mean
  // nothing for a refused line.
  ASSERT_FALSE(p.exitCode.has_value()) << p.message;
  EXPECT_EQ(p.options.inputs, std::vector<std::string>{"in.wav"});
  EXPECT_EQ(p.options.output, "out.wav");
  EXPECT_EQ(p.options.block, 256);
  EXPECT_EQ(p.options.mode, 3);
  EXPECT_EQ(p.options.bits, 0);
  EXPECT_TRUE(p.options.tail.automatic);
  // While automatic is true, seconds holds the cap on the tail, not its length; a number given to
  // --tail makes it the length and turns automatic off.
  EXPECT_EQ(p.options.tail.seconds, kDefaultTailCapSeconds);
}

TEST(Arguments, RepeatedSettingsAndChangesKeepTheirOrder) {
  // Covers both spellings, "--set X" and "--set=X", with files between the options.
  // "--set=Pingpong=on" has to be split at its first '=' only, so that the value keeps its own.
  // --at takes exactly two words, a time and a setting, and the word after them is a file again.
  const ParsedArguments p = Parse({"in.wav", "--set", "Feedback=100", "--at", "1.5", "In Level=3", "out.wav",
                                   "--set=Pingpong=on", "--at", "2", "Delay=1s"});
  ASSERT_FALSE(p.exitCode.has_value()) << p.message;
  EXPECT_EQ(p.options.output, "out.wav");  // not taken as a value of --at
  // The size is a fatal check because the next line indexes the vector; a missing entry would
  // otherwise be read out of bounds.
  ASSERT_EQ(p.options.settings.size(), 2u);
  EXPECT_EQ(p.options.settings[1], "Pingpong=on");
  ASSERT_EQ(p.options.changes.size(), 2u);
  // The time comes back as the text that was typed, not as a number.
  EXPECT_EQ(p.options.changes[0].first, "1.5");
  EXPECT_EQ(p.options.changes[0].second, "In Level=3");
  EXPECT_EQ(p.options.changes[1].second, "Delay=1s");
}

TEST(Arguments, ModesOfUse) {
  // Under --demo the one file word is the output, where a plain render would take the first word
  // as its input.
  const ParsedArguments demo = Parse({"--demo", "out/demo.wav", "--plot", "out/demo.png"});
  ASSERT_FALSE(demo.exitCode.has_value()) << demo.message;
  EXPECT_TRUE(demo.options.demo);
  EXPECT_EQ(demo.options.output, "out/demo.wav");
  EXPECT_TRUE(demo.options.inputs.empty());

  // --impulse is accepted with no file at all, and the output is then left empty.
  const ParsedArguments impulse = Parse({"--impulse", "--rate", "48000"});
  ASSERT_FALSE(impulse.exitCode.has_value()) << impulse.message;
  EXPECT_TRUE(impulse.options.output.empty());
  EXPECT_EQ(impulse.options.sampleRate, 48000);

  // --set is accepted beside --list, unlike --at, --tail and the other render options that the
  // table of refused lines pairs with it.
  const ParsedArguments list = Parse({"--list", "--set", "Delay=1s"});
  ASSERT_FALSE(list.exitCode.has_value()) << list.message;
  EXPECT_TRUE(list.options.list);
}

// Many changes, each a pair of words, come back as pairs in their order.
TEST(Arguments, ThousandsOfChangesKeepTheirOrder) {
  // Each change adds two words, so the line has 3 + 2 · 40000 = 80003 words.
  constexpr int kChanges = 40000;
  std::vector<std::string> words = {"sondrel-render", "in.wav", "out.wav"};
  for (int i = 0; i < kChanges; ++i)
    words.insert(words.end(), {"--at", std::to_string(i), "Mix=" + std::to_string(i % 129)});
  // The pointers are taken only once words is complete. Growing that vector moves its strings, and
  // a pointer from c_str() taken earlier could then dangle.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const ParsedArguments p = ParseArguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_FALSE(p.exitCode.has_value()) << p.message;
  ASSERT_EQ(p.options.changes.size(), std::size_t{kChanges});
  // Samples 41 of the pairs, from 0 to 40 · 997 = 39880, where the expected setting is Mix=19
  // (39880 mod 129). A pair lost or swapped before a sampled place shifts its time, which is
  // different for every i.
  for (int i = 0; i < kChanges; i += 997) {
    EXPECT_EQ(p.options.changes[static_cast<std::size_t>(i)].first, std::to_string(i));
    EXPECT_EQ(p.options.changes[static_cast<std::size_t>(i)].second, "Mix=" + std::to_string(i % 129));
  }
  EXPECT_EQ(p.options.output, "out.wav");
}

TEST(Arguments, TailBitsBlockAndMode) {
  const ParsedArguments p = Parse({"a.wav", "b.wav", "--tail", "auto", "--bits", "16", "--block", "64", "--mode", "1"});
  ASSERT_FALSE(p.exitCode.has_value()) << p.message;
  EXPECT_TRUE(p.options.tail.automatic);
  EXPECT_EQ(p.options.bits, 16);
  EXPECT_EQ(p.options.block, 64);
  EXPECT_EQ(p.options.mode, 1);
  EXPECT_EQ(Parse({"a.wav", "b.wav", "--bits", "32"}).options.bits, 32);  // float, said so
  EXPECT_EQ(Parse({"a.wav", "b.wav"}).options.bits, 0);                   // as the input
  // 0.5 and 120 are exact in binary, so comparing them for equality is sound.
  EXPECT_EQ(Parse({"a.wav", "b.wav", "--tail", "0.5"}).options.tail.seconds, 0.5);
  EXPECT_FALSE(Parse({"a.wav", "b.wav", "--tail", "0.5"}).options.tail.automatic);
  // --tail-cap writes the same field as --tail does, here as the bound of the automatic tail.
  EXPECT_EQ(Parse({"a.wav", "b.wav", "--tail-cap", "120"}).options.tail.seconds, 120.0);
}

TEST(Arguments, SeveralInputsIntoAFolderAndStandardStreams) {
  // With --output-dir every file word is an input, the last one included. The type may be typed
  // with a leading dot, which is dropped.
  const ParsedArguments batch = Parse({"a.wav", "b.flac", "c.aiff", "--output-dir", "out", "--type", ".flac"});
  ASSERT_FALSE(batch.exitCode.has_value()) << batch.message;
  EXPECT_EQ(batch.options.inputs, (std::vector<std::string>{"a.wav", "b.flac", "c.aiff"}));
  EXPECT_EQ(batch.options.outputFolder, "out");
  EXPECT_EQ(batch.options.type, "flac");
  EXPECT_TRUE(batch.options.output.empty());

  // A lone "-" counts as a file word and not as an option: the first is the input, the second the
  // output. Repeated presets are all kept, in their order.
  const ParsedArguments pipe = Parse({"-", "-", "--preset", "a.txt", "--preset", "b.txt", "--allow-short"});
  ASSERT_FALSE(pipe.exitCode.has_value()) << pipe.message;
  EXPECT_EQ(pipe.options.inputs, std::vector<std::string>{"-"});
  EXPECT_EQ(pipe.options.output, "-");
  EXPECT_EQ(pipe.options.presets, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(pipe.options.allowShort);

  // The side is recognised with a capital letter too.
  const ParsedArguments side = Parse({"--impulse", "--side", "Left"});
  ASSERT_FALSE(side.exitCode.has_value()) << side.message;
  EXPECT_EQ(side.options.side, ImpulseSide::Left);
}

// -o names the output file, as other tools' -o does; -d the folder.
TEST(Arguments, DashONamesTheOutputFile) {
  // With -o the single file word stays the input; without it, "in.wav" alone is refused for want
  // of an output.
  const ParsedArguments p = Parse({"in.wav", "-o", "out.wav"});
  ASSERT_FALSE(p.exitCode.has_value()) << p.message;
  EXPECT_EQ(p.options.inputs, std::vector<std::string>{"in.wav"});
  EXPECT_EQ(p.options.output, "out.wav");
  EXPECT_TRUE(p.options.outputFolder.empty());
  const ParsedArguments demo = Parse({"--demo", "-o", "demo.wav"});
  ASSERT_FALSE(demo.exitCode.has_value()) << demo.message;
  EXPECT_EQ(demo.options.output, "demo.wav");
  const ParsedArguments impulse = Parse({"--impulse", "--output", "i.wav"});
  ASSERT_FALSE(impulse.exitCode.has_value()) << impulse.message;
  EXPECT_EQ(impulse.options.output, "i.wav");
  // The second file would be the output on a plain line; -d turns it into another input.
  const ParsedArguments folder = Parse({"a.wav", "b.wav", "-d", "out"});
  ASSERT_FALSE(folder.exitCode.has_value()) << folder.message;
  EXPECT_EQ(folder.options.outputFolder, "out");
}

TEST(Arguments, VersionAndManualPageStopWithSuccess) {
  const ParsedArguments version = Parse({"--version"});
  // An empty optional never equals 0, so this also proves that an exit code was set.
  ASSERT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the start, which makes it a prefix test: 0 when the
  // message begins with the text, npos otherwise.
  EXPECT_EQ(version.message.rfind(std::string("sondrel-render ") + SONDREL_RENDER_VERSION + "\n", 0), 0u)
      << version.message;
  EXPECT_NE(version.message.find("libsndfile"), std::string::npos);
  const ParsedArguments man = Parse({"--man"});
  ASSERT_EQ(man.exitCode, 0);
  EXPECT_EQ(man.message.rfind(".TH SONDREL-RENDER 1", 0), 0u);
  // Every option of the help is in the manual page, with its own text.
  for (const char* option : {"\\-\\-set NAME=VALUE", "\\-d, \\-\\-output\\-dir FOLDER", "\\-\\-allow\\-short",
                             "\\-\\-mode 0\\-3", "\\-\\-version"}) {
    // The page is roff source: ".B " sets the option in bold, and each dash is written as \-,
    // which the literals above spell with a doubled backslash.
    EXPECT_NE(man.message.find(std::string(".B ") + option), std::string::npos) << option << " in\n" << man.message;
  }
  EXPECT_EQ(man.message.find("--man"), std::string::npos) << "the build's own option stays out of it";
}

TEST(Arguments, HelpShowsEachOptionOnceWithItsValue) {
  const ParsedArguments p = Parse({"--help"});
  ASSERT_EQ(p.exitCode, 0);
  EXPECT_NE(p.message.find("--set NAME=VALUE "), std::string::npos) << p.message;
  EXPECT_EQ(p.message.find("NAME=VALUE ..."), std::string::npos) << "one pair per use: " << p.message;
  for (const char* mode : {"0 the machine runs on silence", "3 the machine hears the"}) {
    EXPECT_NE(p.message.find(mode), std::string::npos) << mode;
  }
  // --man is accepted by the parser, yet the help must not list it.
  EXPECT_EQ(p.message.find("--man"), std::string::npos);
}

TEST(Arguments, HelpStopsWithSuccessAndExamples) {
  const ParsedArguments p = Parse({"--help"});
  ASSERT_EQ(p.exitCode, 0);
  EXPECT_NE(p.message.find("Examples:"), std::string::npos);
  EXPECT_NE(p.message.find("--at"), std::string::npos);
}

TEST(Arguments, MisshapenLinesAreBadInput) {
  struct Case {
    std::vector<const char*> words;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{}, "no files given"},
      {{"in.wav"}, "expected IN.wav OUT.wav"},
      {{"a", "b", "c"}, "got 3 files: name a folder with --output-dir"},
      {{"a.wav", "b.wav", "--mode", "9"}, "--mode"},
      {{"a.wav", "b.wav", "--mode", "-1"}, "--mode"},
      {{"a.wav", "--output-dir", "out", "--demo"}, "--output-dir takes input files"},
      {{"--output-dir", "out"}, "at least one input"},
      {{"a.wav", "b.wav", "-d", "out", "--plot", "p.png"}, "--plot draws one render"},
      {{"-", "-", "-d", "out"}, "'-' (standard input) can only be the one input"},
      {{"-", "-d", "out", "--type", "wav"}, "'-' (standard input) has no name to write under in a folder"},
      {{"a.wav", "b.wav", "--side", "left"}, "--side applies to --impulse only"},
      {{"--impulse", "--side", "up"}, "--side"},
      {{"a.wav", "b.wav", "--plot", "-"}, "--plot needs a file name"},
      {{"a.wav", "b.wav", "--tail", "soon"}, "--tail soon"},
      {{"a.wav", "b.wav", "--tail", "-1"}, "--tail -1"},
      {{"a.wav", "b.wav", "--bits", "8"}, "--bits"},
      {{"a.wav", "b.wav", "--block", "0"}, "--block"},
      {{"a.wav", "b.wav", "--block", "9000"}, "--block"},
      {{"a.wav", "b.wav", "--mode", "x"}, "--mode"},
      {{"a.wav", "b.wav", "--at", "1"}, "--at"},
      {{"a.wav", "b.wav", "--rate", "48000"}, "--rate applies to --demo and --impulse only"},
      {{"--demo"}, "--demo needs exactly one file"},
      {{"--demo", "--impulse", "x.wav"}, "cannot be used together"},
      {{"--impulse", "a.wav", "b.wav"}, "at most one file"},
      {{"--list", "a.wav"}, "--list takes no files"},
      {{"a.wav", "b.wav", "--frobnicate"}, "--frobnicate"},
      {{"a.wav", "b.wav", "--settle", "nan"}, "--settle nan: not a number of seconds from 0 to 600"},
      {{"a.wav", "b.wav", "--settle", "inf"}, "--settle inf: not a number of seconds"},
      {{"a.wav", "b.wav", "--settle", "-2"}, "--settle -2: not a number of seconds from 0 to 600"},
      {{"a.wav", "b.wav", "--settle", "601"}, "--settle 601: not a number of seconds from 0 to 600"},
      {{"a.wav", "b.wav", "--settle", "soon"}, "--settle soon: not a number of seconds from 0 to 600"},
      {{"a.wav", "b.wav", "--tail", "3", "--tail-cap", "9"}, "--tail-cap bounds the automatic tail"},
      {{"a.wav", "b.wav", "--tail-cap", "-1"}, "--tail-cap"},
      {{"a.wav", "b.wav", "-o", "c.wav"}, "two outputs: 'b.wav' and -o c.wav; name one"},
      {{"a.wav", "-d", "out", "-o", "c.wav"},
       "-o names one output: with --output-dir each output takes its input's name"},
      {{"--demo", "a.wav", "-o", "b.wav"}, "--demo takes one output: name it once"},
      {{"--impulse", "--allow-short"}, "--allow-short applies to input files only"},
      // What a mode would ignore is refused, in one line that names it.
      {{"--list", "--at", "1", "Mix=3"}, "--list renders nothing: --at does not apply"},
      {{"--list", "--tail", "2"}, "--list renders nothing: --tail does not apply"},
      {{"--list", "--settle", "0"}, "--list renders nothing: --settle does not apply"},
      {{"--list", "--block", "64"}, "--list renders nothing: --block does not apply"},
      {{"--list", "--mode", "2"}, "--list renders nothing: --mode does not apply"},
      {{"--list", "--bits", "16"}, "--list renders nothing: --bits does not apply"},
      {{"--list", "--type", "wav"}, "--list renders nothing: --type does not apply"},
      {{"--list", "-o", "x.wav"}, "--list renders nothing: --output does not apply"},
      {{"--list", "--rate", "48000"}, "--rate applies to --demo and --impulse only"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"sondrel-render"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ParsedArguments p = ParseArguments(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(p.exitCode, 2) << c.says;
    EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
    EXPECT_EQ(p.message.find('\n'), std::string::npos) << "one line: " << p.message;
  }
}

}  // namespace
}  // namespace sondrel::render
