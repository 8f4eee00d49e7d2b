// Preset files: what they hold, and what they are refused for.
#include "tools/preset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/render/parameter_rows.h"
#include "tools/errors.h"

namespace sondrel::render {
namespace {

namespace fs = std::filesystem;

class Presets : public ::testing::Test {
 protected:
  Presets() {
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/sondrel-preset-test-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~Presets() override {
    // With an error code remove_all reports a failed removal instead of throwing it, and an
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The text is parsed from memory; p.txt is just the name that the messages carry, and no such
  // file is opened.
  std::string ErrorOf(const std::string& text) {
    try {
      ParsePreset(text, "p.txt", catalogue);
    } catch (const InputError& e) {
      return e.what();
    }
    ADD_FAILURE() << "accepted:\n" << text;
    return "";
  }
  std::string ErrorOfFile(const std::string& path) {
    try {
      ReadPreset(path, catalogue);
    } catch (const InputError& e) {
      return e.what();
    }
    ADD_FAILURE() << "accepted: " << path;
    return "";
  }

  static constexpr int kMix = Index(ParamIndex::Mix), kInLevel = Index(ParamIndex::InLevel),
                       kPingpong = Index(ParamIndex::Pingpong), kDelay = Index(ParamIndex::Delay);

  host::DescriptionInfo description = MachineLikeDescription();
  // Each value gets a text that no setting is written with, so it can be recognised in a saved
  // preset. Pingpong=on still has to give 1, so switches must not depend on these texts.
  ParameterCatalogue catalogue{description, [](int, std::int32_t raw) { return "text of " + std::to_string(raw); }};
  fs::path dir;
};

TEST_F(Presets, LinesAsSetTakesThemWithComments) {
  // One text holds a comment line, a blank line, a comment after a value, leading spaces, a CRLF
  // ending and a last line without a newline. Four settings must remain.
  const std::vector<Assignment> a = ParsePreset(
      "# a slapback\n\nMix = 100   # louder\n  In Level=-6dB\r\nPingpong=on\nDelay=120bpm", "p.txt", catalogue);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].index, kMix);
  EXPECT_EQ(a[0].raw, 100);
  EXPECT_EQ(a[1].raw, 56);
  EXPECT_EQ(a[2].raw, 1);
  EXPECT_EQ(a[3].raw, 26185);
  // An empty preset is valid and sets nothing.
  EXPECT_TRUE(ParsePreset("", "p.txt", catalogue).empty());
}

// What FormatPreset writes reads back to the same values, every parameter named.
TEST_F(Presets, SavedPresetReadsBackToTheSameValues) {
  std::map<int, std::int32_t> machineDefaults;
  for (int i = 0; i < kParameterCount; ++i) machineDefaults[i] = kParameterRows[i].descriptor.defaultValue;
  // In Level at 0 is the hard case: its level is minus infinity, which must be written in a form
  // that ParsePreset takes back.
  const std::map<int, std::int32_t> given = {{kMix, 3}, {kInLevel, 0}, {kPingpong, 1}, {kDelay, 12345}};
  const std::string text = FormatPreset(catalogue, given, "test");
  std::map<int, std::int32_t> back;
  for (const Assignment& a : ParsePreset(text, "p.txt", catalogue)) back[a.index] = a.raw;
  std::map<int, std::int32_t> expected = machineDefaults;
  for (const auto& [index, raw] : given) expected[index] = raw;
  EXPECT_EQ(back, expected) << text;
  EXPECT_NE(text.find("In Level=-infdB"), std::string::npos) << text;
  // The catalogue's text follows the value as a comment, so it informs the reader of the file and
  // is dropped when the preset is read.
  EXPECT_NE(text.find("# text of 12345"), std::string::npos) << text;
  // Parameters not given are written at their defaults.
  std::map<int, std::int32_t> defaults;
  for (const Assignment& a : ParsePreset(FormatPreset(catalogue, {}, "test"), "p.txt", catalogue)) {
    defaults[a.index] = a.raw;
  }
  EXPECT_EQ(defaults, machineDefaults);
}

// One line that names the file and the line, whatever is wrong.
TEST_F(Presets, BrokenOrHostileTextNamesTheLine) {
  struct Case {
    // A std::string, because one case holds a zero byte, at which a C string would end.
    std::string text;
    const char* says;
  };
  const Case cases[] = {
      {"Mix=3\nFeedbak=2\n", "preset 'p.txt' line 2: unknown parameter 'Feedbak'"},
      {"Mix=3\n\nMix 4\n", "preset 'p.txt' line 3: 'Mix 4': expected NAME=VALUE"},
      {"Mix=300", "preset 'p.txt' line 1: Mix=300: out of range"},
      {"Mix=3\nIn Level=2\nmix=4\n", "preset 'p.txt' line 3: Mix is set twice (first on line 1)"},
      {"Mix=3\n" + std::string(2000, 'x') + "=1\n", "preset 'p.txt' line 2: longer than 1024 bytes"},
      {std::string("Mix=3\nDelay=1s\x01\n"), "preset 'p.txt' line 2: holds control bytes"},
      {std::string("Mix=\0"
                   "3",
                   6),
       "preset 'p.txt' line 1: holds control bytes"},
      {"Delay=$(rm -rf /)\n", "preset 'p.txt' line 1: Delay=$(rm -rf /): not a number"},
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(c.text);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The message must not carry a line break over from the preset's text.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST_F(Presets, FilesThatAreNoPresetsAreRefused) {
  // The temporary stream closes at the end of this statement, so the whole file, one byte over the
  // limit, is on disk before it is read.
  std::ofstream(dir / "big.txt") << std::string(kMostPresetBytes + 1, '#');
  const std::string missing = (dir / "missing.txt").string();
  EXPECT_NE(ErrorOfFile(missing).find("preset '" + missing + "' does not exist"), std::string::npos);
  EXPECT_NE(ErrorOfFile(dir.string()).find("is not a file"), std::string::npos);
  // This device has no end, so it must be refused for what it is and not by reading it until a
  // limit or an end is met.
  EXPECT_NE(ErrorOfFile("/dev/zero").find("is not a file"), std::string::npos);
  EXPECT_NE(ErrorOfFile((dir / "big.txt").string()).find("is larger than 64 KiB"), std::string::npos);
}

}  // namespace
}  // namespace sondrel::render
