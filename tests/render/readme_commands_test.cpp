// Every command that the README's Renderer section and the program's --help
// show, run as they stand in a folder that holds the files they name, so
// that none of them can go stale: each must succeed.
#include <algorithm>
#include <regex>

#include "presets/factory_presets.h"
#include "tests/render/render_program_fixture.h"

namespace sondrel_render_test {
namespace {

// The lines of the indented code blocks of one README section that run the
// renderer: the examples, not the synopsis of placeholders (IN, OUT, [...]).
std::vector<std::string> ExampleCommands(const std::string& text, const std::string& section) {
  std::vector<std::string> commands;
  bool inside = false;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("## ")) inside = line == "## " + section;
    if (!inside || !line.starts_with("    ")) continue;
    const std::string command = line.substr(4);
    const bool runsTheRenderer =
        command.starts_with("sondrel-render ") || command.find("| sondrel-render ") != std::string::npos;
    const bool synopsis = std::regex_search(command, std::regex(R"(\bIN\b|\bOUT\b|\[)"));
    if (runsTheRenderer && !synopsis) commands.push_back(command);
  }
  return commands;
}

class ReadmeCommands : public RenderProgram {
 protected:
  void SetUp() override {
    RenderProgram::SetUp();
    // The files the examples name, and the program on the PATH by its name.
    Sound s = Silence(0.5);
    for (std::size_t i = 0; i < s.samples.size(); i += 9000) s.samples[i] = 0.4f;
    for (const char* name : {"guitar.wav", "loop.wav", "voice.wav"}) WriteSound(File(name), s);
    WriteSound(File("drums.aiff"), s, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    fs::create_directory(File("takes"));
    WriteSound(File("takes/one.wav"), s);
    WriteSound(File("takes/two.wav"), s);
    std::ofstream(File("slapback.txt")) << "# a slapback\nDelay=110\nFeedback=-20\nMix=35\n";
    fs::create_directory(File("bin"));
    fs::create_symlink(SONDREL_RENDER_PROGRAM, File("bin/sondrel-render"));
  }

  void RunEach(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      std::ofstream(File("command.sh")) << "set -eu -o pipefail\ncd '" << dir.string() << "'\nPATH='"
                                        << File("bin").string() << "':$PATH\n"
                                        << command << "\n";
      int status = -1;
      const std::string said = Capture("bash '" + File("command.sh").string() + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << said;
    }
  }
};

TEST_F(ReadmeCommands, EveryRendererExampleOfTheReadmeRuns) {
  const std::vector<std::string> commands =
      ExampleCommands(Slurp(fs::path(SONDREL_SOURCE_DIR) / "README.md"), "Renderer");
  ASSERT_GE(commands.size(), 8u) << "the README's examples";
  RunEach(commands);
  EXPECT_TRUE(fs::exists(File("echoed/one.wav"))) << "-d made the folder";
  EXPECT_TRUE(fs::exists(File("voice-echoed.wav")));
}

TEST_F(ReadmeCommands, EveryExampleOfTheHelpRuns) {
  std::vector<std::string> commands;
  const std::string help = Capture("'" + std::string(SONDREL_RENDER_PROGRAM) + "' --help");
  bool examples = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Examples:") examples = true;
    if (examples && line.starts_with("  ") && line.find("sondrel-render ") != std::string::npos) {
      commands.push_back(line.substr(2));
    }
    if (examples && line.empty() && !commands.empty()) break;
  }
  ASSERT_GE(commands.size(), 8u) << help;
  fs::create_directory(File("out"));
  for (std::string& c : commands) {
    // The help's shell glob and its player, as a test can run them.
    c = std::regex_replace(c, std::regex(R"((^|\s)\*\.wav)"), "$1takes/*.wav");
    c = std::regex_replace(c, std::regex(R"(\| play -t wav -)"), "> played.wav");
  }
  RunEach(commands);
}

// The README's table of factory presets is the presets' own words: a row for
// each, by name, with its label and its one line on the sound.
TEST(Readme, PresetTableIsThePresetsOwnWords) {
  const std::string readme = Slurp(fs::path(SONDREL_SOURCE_DIR) / "README.md");
  std::vector<std::string> rows;
  for (const std::string& line : Lines(readme)) {
    if (line.starts_with("| `")) rows.push_back(line);
  }
  for (const sondrel::presets::FactoryPreset& p : sondrel::presets::kFactoryPresets) {
    const std::string row =
        "| `" + std::string(p.name) + "` | " + std::string(p.label) + " | " + std::string(p.comment) + " |";
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << "the README has no row\n" << row;
  }
}

// The LV2 section's ways to install the bundle read as choices: each line
// that installs says it is one way among others, since every one of them
// installs a copy of its own (and hosts warn of a plug-in found twice).
TEST(Readme, LV2InstallLinesAreAlternatives) {
  const std::string readme = Slurp(fs::path(SONDREL_SOURCE_DIR) / "README.md");
  bool inside = false;
  int installs = 0;
  for (const std::string& line : Lines(readme)) {
    if (line.starts_with("## ")) inside = line == "## LV2 plug-in";
    if (!inside || !line.starts_with("    ") || line.find("cmake --install") == std::string::npos) continue;
    ++installs;
    const std::size_t comment = line.find("# ");
    ASSERT_NE(comment, std::string::npos) << line;
    const std::string said = line.substr(comment + 2);
    EXPECT_TRUE(said.starts_with(installs == 1 ? "either" : "or")) << line;
  }
  EXPECT_EQ(installs, 3);
}

}  // namespace
}  // namespace sondrel_render_test
