// sondrel-render as a tool among others: pipes, batches, presets, metadata,
// truncated files, plots, warnings, the demo's build and the installed
// program.
#include <sys/resource.h>

#include <array>
#include <memory>
#include <regex>
#include <set>

#include "tests/render/render_program_fixture.h"

namespace sondrel_render_test {
namespace {

constexpr std::int64_t kImpulseFrame = 1000;

Sound Impulses(double seconds, int channels = 2, int rate = kRate) {
  Sound s = Silence(seconds, channels, rate);
  for (std::int64_t f = kImpulseFrame; f < s.Frames(); f += rate / 3) {
    for (int c = 0; c < channels; ++c) s.samples[static_cast<std::size_t>(f * channels + c)] = 0.5f / (c + 1);
  }
  return s;
}

std::string Fixed2(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// The file cut after this many bytes, as a copy or a download that stopped.
void Truncate(const fs::path& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

// The audio of two files, sample for sample, as libsndfile reads them.
void ExpectSameSamples(const fs::path& a, const fs::path& b) {
  const Sound x = ReadSound(a);
  const Sound y = ReadSound(b);
  ASSERT_EQ(x.channels, y.channels);
  ASSERT_EQ(x.rate, y.rate);
  ASSERT_EQ(x.samples.size(), y.samples.size()) << a << " and " << b;
  for (std::size_t i = 0; i < x.samples.size(); ++i) ASSERT_EQ(x.samples[i], y.samples[i]) << "sample " << i;
}

// A file whose header promises 3 s and whose data stops at 0.28 s is refused,
// whichever format; --allow-short renders what there is and says what was missing.
TEST_F(RenderProgram, TruncatedInputIsRefusedWithBothLengths) {
  struct Case {
    const char* name;
    int format;
  };
  const Case cases[] = {{"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                        {"cut.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
                        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sound s = Silence(3.0);
    for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
    WriteSound(File(c.name), s, c.format);
    // The FLAC stream's frames are compressed: cut it at the share its data would hold.
    Truncate(File(c.name), static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(File(c.name))) * 0.28 / 3.0));
    const std::vector<std::string> before = Listing();
    const Outcome refused = Render({File(c.name), File("out.wav")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("is cut short: its header promises 3.00 s (132300 frames), the file holds"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--allow-short"), std::string::npos);
    EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
    EXPECT_EQ(Listing(), before) << "nothing written";

    const Outcome allowed = Render({File(c.name), File("out.wav"), "--allow-short", "--tail", "0.5"});
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    const std::int64_t held = ReadSound(File("out.wav")).Frames() - kRate / 2;
    EXPECT_LT(held, kRate / 2);
    EXPECT_NE(allowed.out.find(", " + Fixed2(static_cast<double>(held) / kRate) +
                               " s (cut short: its header promises 3.00 s)"),
              std::string::npos)
        << allowed.out;
    fs::remove(File("out.wav"));
  }
}

// The bytes of a chunk's field in a file, overwritten: little-endian in a
// RIFF file, big-endian in an AIFF one.
void Patch(const fs::path& path, const char* chunk, std::size_t offset, std::uint32_t value, int bytes) {
  std::string data = Slurp(path);
  const bool big = data.compare(0, 4, "FORM") == 0;
  std::size_t at = 12;
  while (at + 8 <= data.size() && data.compare(at, 4, chunk) != 0) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at + 4);
    const std::uint32_t size =
        big ? (p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]) : (p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0]);
    at += 8 + size + (size & 1u);
  }
  ASSERT_LT(at + 8 + offset + bytes, data.size()) << chunk << " in " << path;
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big ? bytes - 1 - i : i);
    data[at + 8 + offset + i] = static_cast<char>(value >> shift & 0xFF);
  }
  std::ofstream(path, std::ios::binary) << data;
}

// Headers as other programs leave them, which sox reads in full: a WAV whose
// block alignment says 1 or whose data size is the streaming placeholder, an
// AIFF whose frame count is 0 or 0xFFFFFFFF. Each renders every frame it
// holds; the same file cut short is still refused.
TEST_F(RenderProgram, HeadersAreReadAsSoxReadsThem) {
  struct Case {
    const char* name;
    int format;
    const char* chunk;
    std::size_t offset;
    std::uint32_t value;
    int bytes;
  };
  const Case cases[] = {
      {"align.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "fmt ", 12, 1, 2},
      {"align24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "fmt ", 12, 1, 2},
      {"open.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "data", 0, 0xFFFFFFFF, 4},
      {"zero.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "COMM", 2, 0, 4},
      {"open.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "COMM", 2, 0xFFFFFFFF, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSound(File(c.name), Impulses(0.5), c.format);
    Patch(File(c.name), c.chunk, c.offset, c.value, c.bytes);
    EXPECT_EQ(SoxChannel(File(c.name), 0).size(), std::size_t{kRate / 2}) << "as sox reads it";
    const Outcome whole = Render({File(c.name), File("out.wav"), "--tail", "0", "-q"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(ReadSound(File("out.wav")).Frames(), kRate / 2);
  }
  // Cut short, with the alignment of 1 and the sizes of a whole file.
  WriteSound(File("cut.wav"), Impulses(0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Patch(File("cut.wav"), "fmt ", 12, 1, 2);
  Truncate(File("cut.wav"), fs::file_size(File("cut.wav")) / 2);
  const Outcome cut = Render({File("cut.wav"), File("cut-out.wav"), "--tail", "0", "-q"});
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.err.find("is cut short: its header promises 0.50 s (22050 frames)"), std::string::npos) << cut.err;
}

// Sample rates no machine runs at, as a header can say them: a WAV's whole
// number above 768 kHz, an AIFF's 80-bit number that is not finite or far too
// large. Each is refused in one line before anything is rendered.
TEST_F(RenderProgram, SampleRatesBeyondAnyMachineAreRefused) {
  // The 80-bit extended numbers: sign and exponent, then the mantissa with its leading one.
  const std::pair<const char*, std::array<unsigned char, 10>> aiffRates[] = {
      {"nan.aiff", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {"inf.aiff", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"huge.aiff", {0x43, 0xDD, 0xBF, 0x05, 0, 0, 0, 0, 0, 0}},  // about 1e300
  };
  for (const auto& [name, rate] : aiffRates) {
    WriteSound(File(name), Impulses(0.1), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    for (int i = 0; i < 10; ++i) Patch(File(name), "COMM", 8 + i, rate[static_cast<std::size_t>(i)], 1);
  }
  for (const std::uint32_t rate : {800000u, 2147483647u}) {
    const std::string name = std::to_string(rate) + ".wav";
    WriteSound(File(name), Impulses(0.1), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Patch(File(name), "fmt ", 4, rate, 4);
    Patch(File(name), "fmt ", 8, rate * 4, 4);
  }
  // Each refused with the rate its header states, not what a reader made of it.
  for (const auto& [name, stated] :
       {std::pair{"nan.aiff", "NaN"}, std::pair{"inf.aiff", "inf"}, std::pair{"huge.aiff", "1.56158e+298"},
        std::pair{"800000.wav", "800000"}, std::pair{"2147483647.wav", "2147483647"}}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> before = Listing();
    const Outcome r = Render({File(name), File("out.wav"), "--tail", "0", "-q"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'" + File(name).string() + "' states a sample rate of " + stated +
                         " Hz; the machine runs at 1 to 768000 Hz"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(Listing(), before);
  }
}

// A float WAV as sox reads it without a word; a WAV whose length is not
// known before the render (from a pipe) may pass 4 GiB and is started as
// RF64, which stays a plain WAV when it does not, as the summary says.
TEST_F(RenderProgram, FloatWavAndAWavOfUnknownLengthReadCleanly) {
  WriteSound(File("in.wav"), Impulses(0.3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome direct = Render({File("in.wav"), File("float.wav"), "--tail", "0.1", "-q"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  const Outcome demo = Render({"--demo", File("demo.wav"), "--tail", "0", "-q"});
  ASSERT_EQ(demo.status, 0) << demo.err;
  int status = -1;
  const std::string program = "'" + std::string(SONDREL_RENDER_PROGRAM) + "'";
  const std::string summary = Capture(
      "cat '" + File("in.wav").string() + "' | " + program + " - '" + File("piped.wav").string() + "' --tail 0.1 2>&1",
      &status);
  ASSERT_EQ(status, 0) << summary;
  EXPECT_NE(summary.find("(a plain WAV header: the file stayed below 4 GiB)"), std::string::npos) << summary;
  for (const char* name : {"float.wav", "demo.wav", "piped.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Slurp(File(name)).substr(0, 4), "RIFF");
    EXPECT_EQ(Capture("sox '" + File(name).string() + "' -n 2>&1", &status), "") << "sox says nothing";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Soxi(File(name), "-e"), "Floating Point PCM");
    EXPECT_EQ(Soxi(File(name), "-s"), std::to_string(ReadSound(File(name)).Frames()));
  }
  ExpectSameSamples(File("float.wav"), File("piped.wav"));
}

// The most memory a run of the program held, in KiB, as the system counts it.
long PeakKilobytes(std::vector<std::string> args) {
  args.insert(args.begin(), SONDREL_RENDER_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
  return usage.ru_maxrss;
}

// A render reads the value texts from the machine that renders: it holds no
// more than --list, which makes one machine for them, and the buffers of a
// render (far less than a second machine, 8.4 MB).
TEST_F(RenderProgram, OneMachineServesTheRenderAndItsTexts) {
  WriteSound(File("in.wav"), Impulses(0.3));
  const long list = PeakKilobytes({"--list", "--set", "Delay=1s"});
  const long render = PeakKilobytes({File("in.wav"), File("out.wav"), "--set", "Delay=1s", "--tail", "0.1", "-q"});
  EXPECT_LT(render, list + 4 * 1024) << "KiB: a render " << render << ", --list " << list;
}

// sox into the renderer into sox, through pipes: the same samples as a render
// of the same file, the summary on stderr.
TEST_F(RenderProgram, PipesFromAndToSox) {
  WriteSound(File("in.wav"), Impulses(0.5));
  const std::string settings = " --set Delay=100ms --set Mix=50% --tail 0.3";
  int status = -1;
  std::ofstream(File("pipe.sh")) << "set -o pipefail\nsox '" << File("in.wav").string() << "' -t wav - | '"
                                 << SONDREL_RENDER_PROGRAM << "' - -" << settings << " 2>'"
                                 << File("summary.txt").string() << "' | sox -t wav - '" << File("piped.wav").string()
                                 << "'\n";
  Capture("bash '" + File("pipe.sh").string() + "'", &status);
  ASSERT_EQ(status, 0) << Slurp(File("summary.txt"));
  EXPECT_NE(Slurp(File("summary.txt")).find("wrote    standard output: 0.80 s"), std::string::npos)
      << Slurp(File("summary.txt"));
  const Outcome direct =
      Render({File("in.wav"), File("direct.wav"), "--set", "Delay=100ms", "--set", "Mix=50%", "--tail", "0.3"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  ExpectSameSamples(File("piped.wav"), File("direct.wav"));
  // Another format for standard output, by --type.
  Capture("'" + std::string(SONDREL_RENDER_PROGRAM) + "' '" + File("in.wav").string() + "' - --type flac -q > '" +
              File("typed.flac").string() + "'",
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Soxi(File("typed.flac"), "-t"), "flac");
  // A render that fails sends nothing down the pipe.
  Capture("'" + std::string(SONDREL_RENDER_PROGRAM) + "' '" + File("in.wav").string() +
              "' - --set Feedbak=1 2>/dev/null > '" + File("nothing.wav").string() + "'",
          &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(fs::file_size(File("nothing.wav")), 0u);
}

// Standard input redirected from a file, which seeks, run in the test's
// folder, where a file named '-' promises far more than the input holds: the
// input alone counts; from a pipe, a --at found late to lie beyond the end
// is named as it was written; an output folder wants a name that standard
// input does not have.
TEST_F(RenderProgram, StandardInputFromAFileOrAPipe) {
  WriteSound(File("in.wav"), Impulses(0.5));
  WriteSound(File("-"), Silence(3.0));
  fs::create_directory(File("out"));
  const auto shell = [&](const std::string& line) {
    Outcome r;
    Capture("cd '" + dir.string() + "' && " + line + " 2>err.txt", &r.status);
    r.err = Slurp(File("err.txt"));
    fs::remove(File("err.txt"));
    return r;
  };
  const std::string program = "'" + std::string(SONDREL_RENDER_PROGRAM) + "'";
  const Outcome redirected = shell(program + " - redirected.wav --tail 0.1 -q < in.wav");
  ASSERT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(ReadSound(File("redirected.wav")).Frames(), std::llround(0.6 * kRate));

  const Outcome late = shell("cat in.wav | " + program + " - late.wav --at 2.5 Mix=3 --tail 0.1 -q");
  EXPECT_EQ(late.status, 2);
  EXPECT_NE(late.err.find("--at 2.5: beyond the end of the render, 0.60 s"), std::string::npos) << late.err;
  EXPECT_FALSE(fs::exists(File("late.wav")));

  const Outcome folder = shell(program + " -d out --type wav - -q < in.wav");
  EXPECT_EQ(folder.status, 2);
  EXPECT_NE(folder.err.find("'-' (standard input) has no name to write under in a folder"), std::string::npos)
      << folder.err;
  EXPECT_EQ(Lines(folder.err).size(), 1u) << folder.err;
  EXPECT_TRUE(fs::is_empty(File("out")));
}

// A file through a pipe gives what the same file gives by its name, in every
// format the renderer reads, those that libsndfile must seek in (FLAC, CAF,
// RF64) included; an input that holds no frames is warned of, by name or
// through a pipe.
TEST_F(RenderProgram, PipesReadWhatFilesRead) {
  const std::pair<const char*, int> formats[] = {
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},    {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"in.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},       {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},    {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24},    {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {"in.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}};
  const std::string program = "'" + std::string(SONDREL_RENDER_PROGRAM) + "'";
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    WriteSound(File(name), Impulses(0.5), format);
    const Outcome named = Render({File(name), File("named.wav"), "--tail", "0.2", "--bits", "32", "-q"});
    ASSERT_EQ(named.status, 0) << named.err;
    int status = -1;
    const std::string said = Capture("cat '" + File(name).string() + "' | " + program + " - '" +
                                         File("piped.wav").string() + "' --tail 0.2 --bits 32 -q 2>&1",
                                     &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
    if (status == 0) ExpectSameSamples(File("named.wav"), File("piped.wav"));
  }
  // No frames at all: said in one line, and the render is its tail alone.
  WriteSound(File("empty.wav"), Silence(0.0));
  WriteSound(File("empty.caf"), Silence(0.0), SF_FORMAT_CAF | SF_FORMAT_PCM_16);
  for (const char* name : {"empty.wav", "empty.caf"}) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::string(name) + (piped ? " through a pipe" : ""));
      const std::string input = piped ? "-" : File(name).string();
      int status = -1;
      const std::string said = Capture((piped ? "cat '" + File(name).string() + "' | " : std::string()) + program +
                                           " '" + input + "' '" + File("out.wav").string() + "' --tail 0.1 -q 2>&1",
                                       &status);
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(said, "sondrel-render: warning: " + (piped ? std::string("standard input") : "'" + input + "'") +
                          " holds no audio: the render is its tail alone\n");
    }
  }
}

// The summary's settings of every factory preset, each as the machine's text
// writes its value, in the units of the machine's texts ("Feedback=-0.06 dB",
// "Lowpass=900 Hz", "Pingpong=On"), never a float's every digit.
TEST_F(RenderProgram, FactoryPresetsShowTheirSettingsInTheMachinesUnits) {
  const std::regex setting(
      R"(^  set      [A-Za-z >\-]+=(-?[0-9]+(\.[0-9]{1,4})?(% wet|%| dB| Hz| ms| deg)|-inf dB|On|Off|[0-9]+/[0-9]+ \(read as [0-9.]+ ms at [0-9.]+ bpm\)): )");
  const std::vector<std::string> names = {
      "slapback", "dotted-eighth-pingpong", "dark-dub",      "tape-wobble", "endless-pad",
      "doubler",  "quarter-echo",           "triplet-bounce"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Outcome r = Render({"--impulse", "--preset", name, "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    int settings = 0;
    for (const std::string& line : Lines(r.out)) {
      if (!line.starts_with("  set      ")) continue;
      ++settings;
      EXPECT_TRUE(std::regex_search(line, setting)) << line;
    }
    EXPECT_GE(settings, 5) << r.out;
  }
  const Outcome dark = Render({"--impulse", "--preset", "dark-dub", "--tail", "0"});
  for (const char* shown : {"  set      Feedback=-0.06 dB: ", "  set      Lowpass=900 Hz: ", "  set      LowQ=On: ",
                            "  set      ModDepth=0.2%: ", "  set      Mix=45% wet: "}) {
    EXPECT_NE(dark.out.find(shown), std::string::npos) << shown << " in\n" << dark.out;
  }
}

// A factory preset that follows the host's tempo in the LV2 plug-in takes its
// note value at --bpm here, and the summary names the tempo; without --bpm
// the note is at 120 bpm, which is the time the preset names.
TEST_F(RenderProgram, SyncedFactoryPresetsFollowTheTempo) {
  struct Case {
    const char* preset;
    const char* bpm;
    const char* note;
    double milliseconds;
  };
  const Case cases[] = {{"dotted-eighth-pingpong", "96", "3/16", 468.75},
                        {"dotted-eighth-pingpong", "", "3/16", 375.0},
                        {"dark-dub", "140", "1/4", 60000.0 / 140.0},
                        {"quarter-echo", "60", "1/4", 1000.0},
                        {"triplet-bounce", "90", "1/12", 60000.0 / 90.0 / 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " at " + c.bpm);
    std::vector<std::string> args = {"--impulse", "--preset", c.preset, "--tail", "0"};
    if (*c.bpm != '\0') args.insert(args.end(), {"--bpm", c.bpm});
    const Outcome r = Render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bpm = *c.bpm != '\0' ? std::string(c.bpm) + ".00" : "120.00";
    EXPECT_NE(r.out.find("  tempo    " + bpm + " bpm"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  set      Delay=" + std::string(c.note) + " (read as " + Fixed2(c.milliseconds) + " ms at " +
                         bpm + " bpm): "),
              std::string::npos)
        << r.out;
    // The same Delay as that time given in milliseconds.
    const Outcome same = Render({"--list", "--set", "Delay=" + std::to_string(c.milliseconds) + "ms"});
    const std::size_t at = same.out.find("\n18  Delay");
    ASSERT_NE(at, std::string::npos) << same.out;
    const std::string given = Lines(same.out.substr(at + 1))[0];
    const std::string raw = given.substr(given.rfind("raw:"));
    EXPECT_NE(r.out.find(raw), std::string::npos) << raw << " in\n" << r.out;
  }
}

// A preset saved from one render and loaded into the next gives the same file,
// byte for byte (its metadata holds the same settings).
TEST_F(RenderProgram, PresetSavedAndLoadedGivesTheSameBits) {
  WriteSound(File("in.wav"), Impulses(0.5), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome ok = Render({File("in.wav"),    File("a.wav"),    "--set",          "Delay=137ms", "--set",
                             "Feedback=-1.5dB", "--set",          "Lowpass=3.3kHz", "--set",       "ModDepth=7%",
                             "--set",           "ModSpeed=1.7Hz", "--set",          "Mix=61% dry", "--set",
                             "DelayRatio=5:4",  "--set",          "In Pan=-30%",    "--set",       "Pingpong=on",
                             "--save-preset",   File("p.txt"),    "--tail",         "0.3",         "--quiet"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  const std::string preset = Slurp(File("p.txt"));
  EXPECT_EQ(Lines(preset).size(), 2u + 22u) << preset;
  for (const char* line : {"Delay=137ms", "Lowpass=3", "Hz", "Pingpong=on", "DelayRatio=5:4", "Fb->fx=on"}) {
    EXPECT_NE(preset.find(line), std::string::npos) << line << " in\n" << preset;
  }
  const Outcome loaded = Render({File("in.wav"), File("b.wav"), "--preset", File("p.txt"), "--tail", "0.3"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(Slurp(File("a.wav")), Slurp(File("b.wav")));
  EXPECT_NE(loaded.out.find("  preset   " + File("p.txt").string() + ": 22 settings, listed below\n"),
            std::string::npos)
      << "the summary names the preset: " << loaded.out;
  // --set after the preset wins.
  const Outcome over = Render(
      {File("in.wav"), File("c.wav"), "--preset", File("p.txt"), "--set", "Pingpong=off", "--tail", "0.3", "--quiet"});
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_NE(Slurp(File("a.wav")), Slurp(File("c.wav")));
  // A broken preset: one line naming the file and the line, no output.
  std::ofstream(File("broken.txt")) << "# fine\nMix=50%\nDelay=soon\n";
  const Outcome broken = Render({File("in.wav"), File("d.wav"), "--preset", File("broken.txt")});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("preset '" + File("broken.txt").string() + "' line 3: Delay=soon"), std::string::npos)
      << broken.err;
  EXPECT_EQ(Lines(broken.err).size(), 1u);
  EXPECT_FALSE(fs::exists(File("d.wav")));
}

// Three inputs of different shapes into one folder, each under its own name,
// each as its own render would write it.
TEST_F(RenderProgram, BatchOfThreeIntoAFolder) {
  WriteSound(File("mono.wav"), Impulses(0.4, 1));
  WriteSound(File("float.wav"), Impulses(0.6), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  WriteSound(File("other.flac"), Impulses(0.3, 2, 48000), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  fs::create_directory(File("out"));
  const std::vector<std::string> inputs = {File("mono.wav"), File("float.wav"), File("other.flac")};
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"--output-dir", File("out"), "--set", "Delay=80ms", "--tail", "0.2"});
  const Outcome r = Render(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 3u) << "a line for each: " << r.out;
  struct Expected {
    const char* name;
    std::int64_t frames;
    const char* precision;
  };
  const Expected expected[] = {
      {"mono.wav", std::llround(0.6 * kRate), "16"},
      {"float.wav", std::llround(0.8 * kRate), "32"},
      {"other.flac", std::llround(0.5 * 48000), "24"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    const fs::path out = File("out") / expected[i].name;
    EXPECT_EQ(Soxi(out, "-s"), std::to_string(expected[i].frames));
    EXPECT_EQ(Soxi(out, "-b"), expected[i].precision);
    const fs::path alone = File("alone" + fs::path(expected[i].name).extension().string());
    const Outcome single = Render({inputs[i], alone, "--set", "Delay=80ms", "--tail", "0.2", "--quiet"});
    ASSERT_EQ(single.status, 0) << single.err;
    ExpectSameSamples(out, alone);
  }
  // With --type every output takes that format.
  fs::create_directory(File("flacs"));
  args = inputs;
  args.insert(args.end(), {"-d", File("flacs"), "--type", "flac", "--tail", "0", "--quiet"});
  ASSERT_EQ(Render(args).status, 0);
  for (const char* name : {"mono.flac", "float.flac", "other.flac"}) {
    EXPECT_EQ(Soxi(File("flacs") / name, "-t"), "flac") << name;
  }
  // One bad input among them: nothing at all is written.
  fs::create_directory(File("none"));
  const Outcome bad =
      Render({File("mono.wav"), File("missing.wav"), File("float.wav"), "--output-dir", File("none"), "--quiet"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("missing.wav' does not exist"), std::string::npos) << bad.err;
  EXPECT_TRUE(fs::is_empty(File("none")));
  // One that fails in its own render: said in one line that names it, with
  // the status of bad input, and the other still renders.
  const Outcome late = Render(
      {File("mono.wav"), File("float.wav"), "--output-dir", File("none"), "--at", "0.5", "Mix=3", "--tail", "0", "-q"});
  EXPECT_EQ(late.status, 2);
  EXPECT_EQ(
      late.err.rfind("sondrel-render: " + File("mono.wav").string() + ": --at 0.5: beyond the end of the render", 0),
      0u)
      << late.err;
  EXPECT_EQ(Lines(late.err).size(), 2u) << "and how the bare number was read: " << late.err;
  EXPECT_TRUE(fs::exists(File("none/float.wav")));
  fs::remove(File("none/float.wav"));
  const Outcome same = Render({File("mono.wav"), File("mono.wav"), "--output-dir", File("none"), "--quiet"});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("two inputs would both be written to"), std::string::npos) << same.err;
  const Outcome onto = Render({File("mono.wav"), "--output-dir", dir.string(), "--quiet"});
  EXPECT_EQ(onto.status, 2);
  EXPECT_NE(onto.err.find("output '" + File("mono.wav").string() + "' is the same file as the input '" +
                          File("mono.wav").string() + "'"),
            std::string::npos)
      << onto.err;
}

// The settings and the render's details go into the file where the format
// holds texts, as libsndfile reads them back.
TEST_F(RenderProgram, OutputMetadataHoldsTheSettings) {
  WriteSound(File("in.wav"), Impulses(0.2));
  for (const char* name : {"out.wav", "out.flac"}) {
    SCOPED_TRACE(name);
    const Outcome r =
        Render({File("in.wav"), File(name), "--set", "Delay=120bpm", "--at", "0.1", "Mix=Wet", "--tail", "0", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string tags;
    SF_INFO info{};
    SNDFILE* f = sf_open(File(name).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    for (int kind : {SF_STR_TITLE, SF_STR_SOFTWARE, SF_STR_COMMENT}) {
      if (const char* text = sf_get_string(f, kind)) tags += std::string(text) + "\n";
    }
    sf_close(f);
    for (const char* text : {"Delay=500ms", "Feedback=", "In Level=0dB", "44100 Hz, settle 2.97 s, tail 0.00 s",
                             "at 0.100 s Mix=Wet", "sondrel-render ", "zk Sondrel: in.wav"}) {
      EXPECT_NE(tags.find(text), std::string::npos) << text << " in\n" << tags;
    }
  }
}

// Ping-pong with an impulse on one side bounces it from side to side; on both
// sides at once the channels stay alike, as the machine is made.
TEST_F(RenderProgram, PingpongBouncesAnImpulseOnOneSide) {
  const auto channels = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--impulse",   "--set",  "Pingpong=on", "--set",
                                     "Delay=100ms", "--tail", "0.5",         "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = Render(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> order;
    for (const std::string& line : Lines(r.out)) {
      double ms = 0;
      long long frame = 0;
      char channel[8] = {};
      if (std::sscanf(line.c_str(), "%lf %lld %7s", &ms, &frame, channel) == 3 && frame > 0) order.push_back(channel);
    }
    return order;
  };
  EXPECT_EQ(channels({"--side", "left"}), (std::vector<std::string>{"left", "right", "left", "right"}));
  EXPECT_EQ(channels({"--side", "right"}), (std::vector<std::string>{"right", "left", "right", "left"}));
  EXPECT_EQ(channels({}),
            (std::vector<std::string>{"left", "right", "left", "right", "left", "right", "left", "right"}));
}

TEST_F(RenderProgram, PlotIsDrawnInTheKindItsNameSays) {
  WriteSound(File("in.wav"), Impulses(0.3));
  struct Case {
    const char* name;
    std::string magic;
  };
  const Case cases[] = {{"p.png", "\x89PNG"}, {"p.svg", "<?xml"}, {"p.pdf", "%PDF"}};
  for (const Case& c : cases) {
    const Outcome r =
        Render({File("in.wav"), File("o.wav"), "--plot", File(c.name), "--at", "0.2", "Mix=0", "--tail", "0.1", "-q"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Slurp(File(c.name)).substr(0, c.magic.size()), c.magic) << c.name;
  }
  const Outcome jpeg = Render({File("in.wav"), File("j.wav"), "--plot", File("p.jpg")});
  EXPECT_EQ(jpeg.status, 2);
  EXPECT_NE(jpeg.err.find("plot '" + File("p.jpg").string() + "': cairo draws .png, .svg or .pdf"), std::string::npos)
      << jpeg.err;
  EXPECT_FALSE(fs::exists(File("j.wav")));
}

// The echo marks of a plot, read from its SVG: cairo writes each mark as a
// filled triangle 8 pixels wide and 7 high, in its channel's colour, along
// the top of the channel's panel (72 pixels from the left, 1104 wide). The
// times of each channel's marks, in a render of this many seconds.
std::array<std::vector<double>, 2> EchoMarks(const std::string& svg, double seconds) {
  constexpr double kPanelLeft = 72.0;
  constexpr double kPanelWidth = 1104.0;
  const char* colours[2] = {"12%,38%,78%", "80%,22%,16%"};
  std::array<std::vector<double>, 2> marks;
  const std::regex triangle(
      R"re(fill:rgb\(([0-9%,]+)\);fill-opacity:1;" d="M ([0-9.]+) ([0-9.]+) L ([0-9.]+) ([0-9.]+) L ([0-9.]+) ([0-9.]+) Z)re");
  for (auto m = std::sregex_iterator(svg.begin(), svg.end(), triangle); m != std::sregex_iterator(); ++m) {
    const double x = std::stod((*m)[2]), y = std::stod((*m)[3]);
    if (std::stod((*m)[4]) - x != 8.0 || std::stod((*m)[7]) - y != 7.0) continue;
    for (int ch = 0; ch < 2; ++ch) {
      if ((*m)[1] == colours[ch]) marks[ch].push_back((x + 4.0 - kPanelLeft) / kPanelWidth * seconds);
    }
  }
  return marks;
}

// The plot marks the echoes where the settings place them: with ping-pong,
// an impulse on the left comes back on the left at odd repeats and on the
// right at even ones; after a change of Delay, at its new spacing (where the
// impulse report finds them: 1109.66 ms, 1310.29 ms, ...). The
// subtitle of a long list of settings stays within the picture.
TEST_F(RenderProgram, PlotMarksTheEchoesWhereTheSettingsPlaceThem) {
  struct Case {
    std::vector<std::string> settings;
    std::vector<double> left, right;  // seconds
  };
  const Case cases[] = {
      {{"--side", "left", "--set", "Pingpong=on"}, {0.3, 0.9, 1.5}, {0.6, 1.2, 1.8}},
      // The Delay glides to its new value as the machine's smoother takes it:
      // the echoes come 10 ms later than its new value alone would bring them.
      {{"--at", "0.95", "Delay=200ms"},
       {0.3, 0.6, 0.9, 1.11, 1.31, 1.51, 1.71, 1.91},
       {0.3, 0.6, 0.9, 1.11, 1.31, 1.51, 1.71, 1.91}},
      {{"--set", "DelayRatio=1:2"},
       {0.3, 0.6, 0.9, 1.2, 1.5, 1.8},
       {0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.05, 1.2, 1.35, 1.5, 1.65, 1.8, 1.95}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& s : c.settings) shown += s + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--impulse",   File("o.wav"), "--plot", File("p.svg"), "--set",
                                     "Delay=300ms", "--tail",      "2",      "-q"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const Outcome r = Render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::array<std::vector<double>, 2> marks = EchoMarks(Slurp(File("p.svg")), 2.0 + 1.0 / kRate);
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double>& expected = ch == 0 ? c.left : c.right;
      EXPECT_EQ(marks[ch].size(), expected.size()) << "channel " << ch;
      for (std::size_t i = 0; i < expected.size() && i < marks[ch].size(); ++i) {
        EXPECT_NEAR(marks[ch][i], expected[i], 0.005) << "channel " << ch << ", mark " << i;
      }
    }
  }
  std::vector<std::string> many = {"--impulse",   File("o.wav"), "--plot", File("p.svg"), "--preset",
                                   "endless-pad", "--tail",      "0.5",    "-q"};
  for (const char* s : {"Dynamics=20%", "In Level=-3dB", "In Pan=-30%", "DelayRatio=3:2", "HighQ=on", "Invert=on"}) {
    many.insert(many.end(), {"--set", s});
  }
  ASSERT_EQ(Render(many).status, 0);
  const std::string svg = Slurp(File("p.svg"));
  const std::regex glyph(R"re(<use xlink:href="#glyph[^"]*" x="([0-9.]+)" y="([0-9.]+)")re");
  int glyphs = 0;
  for (auto m = std::sregex_iterator(svg.begin(), svg.end(), glyph); m != std::sregex_iterator(); ++m, ++glyphs) {
    EXPECT_LT(std::stod((*m)[1]), 1200.0 - 8.0) << "a letter at the picture's edge, or beyond it";
  }
  EXPECT_GT(glyphs, 100);
}

// A delay beyond the line's 2^20 frames, at a high rate, is said once.
TEST_F(RenderProgram, DelayLongerThanTheLineIsWarnedOf) {
  const Outcome high = Render({"--impulse", "--rate", "384000", "--set", "Delay=5s", "--tail", "0", "-q"});
  ASSERT_EQ(high.status, 0) << high.err;
  EXPECT_EQ(high.err,
            "sondrel-render: warning: at 384000 Hz the delay line holds 2730.67 ms: echoes set for 5000.00 ms "
            "come after 2730.67 ms\n");
  const Outcome ratio =
      Render({"--impulse", "--rate", "192000", "--set", "Delay=4s", "--set", "DelayRatio=2:1", "--tail", "0", "-q"});
  EXPECT_NE(ratio.err.find("echoes set for 7999.86 ms"), std::string::npos) << ratio.err;
  const Outcome fits = Render({"--impulse", "--set", "Delay=5s", "--tail", "0", "-q"});
  EXPECT_EQ(fits.err, "");
}

TEST_F(RenderProgram, NoArgumentsSayWhatIsMissingOnce) {
  const Outcome r = Render({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "sondrel-render: no files given: name IN and OUT, or use --demo OUT, --impulse or --list (see --help)\n");
  const Outcome version = Render({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind(std::string("sondrel-render ") + SONDREL_RENDER_VERSION, 0), 0u) << version.out;
}

// The set-up script says what it installs before it installs, and lets apt's
// progress show: run here with stand-ins for dpkg-query (nothing installed),
// id (root) and apt-get (which says what it was asked), found first on the PATH.
TEST(SetupScript, SaysWhatItInstallsAndShowsTheProgress) {
  char pattern[] = "/tmp/sondrel-setup-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path bin = pattern;
  // Gone however the test ends.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removed(&bin, [](const fs::path* p) {
    std::error_code ignored;
    fs::remove_all(*p, ignored);
  });
  const std::pair<const char*, const char*> standIns[] = {
      {"dpkg-query", "exit 1"}, {"id", "echo 0"}, {"apt-get", "echo \"apt-get $*\""}, {"dpkg", "exit 0"}};
  for (const auto& [name, body] : standIns) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  int status = -1;
  const std::string said =
      Capture("PATH='" + bin.string() + "':$PATH sh '" + SONDREL_SOURCE_DIR + "/scripts/setup.sh' demo 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
  const std::vector<std::string> lines = Lines(said);
  ASSERT_GE(lines.size(), 3u) << said;
  EXPECT_TRUE(lines[0].starts_with("setup: installing 8 packages for the renderer with apt-get: cmake ninja-build "))
      << said;
  EXPECT_NE(said.find("apt-get update"), std::string::npos) << said;
  EXPECT_NE(said.find("apt-get install -y --no-install-recommends cmake"), std::string::npos)
      << "apt's own lines pass through: " << said;
  EXPECT_TRUE(lines.back().starts_with("setup: installed ")) << said;
}

// The demo's configuration, as make demo uses it: no tests, no benchmarks,
// and its build preset makes the renderer and what it needs, nothing else.
TEST(DemoBuild, HoldsOnlyTheRendererAndTheMachineLibrary) {
  const std::string presets = Slurp(fs::path(SONDREL_SOURCE_DIR) / "CMakePresets.json");
  EXPECT_TRUE(std::regex_search(
      presets, std::regex(R"re(\{ "name": "demo", "configurePreset": "demo", "targets": \["sondrel-render"\] \})re")))
      << "the demo's build preset builds the renderer's target alone";
  char pattern[] = "/tmp/sondrel-demo-build-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path build = pattern;
  int status = -1;
  const std::string log = Capture(
      "cmake --preset demo -S '" + std::string(SONDREL_SOURCE_DIR) + "' -B '" + build.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const std::string cache = Slurp(build / "CMakeCache.txt");
  for (const char* unwanted : {"GTest_DIR", "benchmark_DIR", "SONDREL_TESTS:BOOL=ON", "SONDREL_BENCH:BOOL=ON"}) {
    EXPECT_EQ(cache.find(unwanted), std::string::npos) << unwanted;
  }
  // Every target that building sondrel-render builds: the renderer, the machine
  // library it loads, and their static libraries.
  std::set<std::string> built;
  std::stringstream inputs(Capture("ninja -C '" + build.string() + "' -t inputs sondrel-render 2>/dev/null"));
  for (std::string line; std::getline(inputs, line);) {
    if (line.empty() || line[0] == '/') continue;
    if (line.ends_with(".a") || line.ends_with(".so")) built.insert(fs::path(line).filename().string());
  }
  EXPECT_EQ(built, (std::set<std::string>{"libsondrel_auxloop.a", "libsondrel_elementary.a", "libsondrel_engine.a",
                                          "libsondrel_filters.a", "libsondrel_host.a", "libsondrel_machine.a",
                                          "libsondrel_params.a", "libsondrel_render.a", "libzksondrel.so"}));
  std::error_code ignored;
  fs::remove_all(build, ignored);
}

// cmake --install puts the program, its library and its manual page where the
// program finds them.
TEST(Install, ProgramFindsItsLibraryAndHasAManualPage) {
  char pattern[] = "/tmp/sondrel-install-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path prefix = pattern;
  int status = -1;
  const std::string log = Capture(
      "cmake --install '" + std::string(SONDREL_BUILD_DIR) + "' --prefix '" + prefix.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_TRUE(fs::exists(prefix / "lib/libzksondrel.so"));
  EXPECT_EQ(Slurp(prefix / "share/man/man1/sondrel-render.1").rfind(".TH SONDREL-RENDER 1", 0), 0u);
  const std::string list = Capture("'" + (prefix / "bin/sondrel-render").string() + "' --list 2>&1", &status);
  EXPECT_EQ(status, 0) << list;
  EXPECT_NE(list.find("22 parameters"), std::string::npos) << list;
  std::error_code ignored;
  fs::remove_all(prefix, ignored);
}

}  // namespace
}  // namespace sondrel_render_test
