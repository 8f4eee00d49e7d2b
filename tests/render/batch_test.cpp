// Batches of --output-dir: many renders at once say and write exactly what
// one after the other does, a failed file is said in its place while the
// others render, an interrupted batch leaves nothing behind, --from reads a
// list, and the README's recipes for more machines run here.
#include "tools/batch.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <regex>
#include <thread>

#include "tests/render/render_program_fixture.h"
#include "tools/errors.h"

namespace sondrel_render_test {
namespace {

using sondrel::render::kExitBadInput;
using sondrel::render::kExitInternalFault;
using sondrel::render::kExitSuccess;

Sound Click(double seconds, int channels = 2, int rate = kRate) {
  Sound s = Silence(seconds, channels, rate);
  for (int c = 0; c < channels; ++c) s.samples[static_cast<std::size_t>(1000 * channels + c)] = 0.5f;
  return s;
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = Slurp(e.path());
  return files;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Contents(folder)) names.push_back(name);
  return names;
}

// The renders' temporary files in a folder. Unnamed ones cannot be seen (or
// left behind), so the tests that watch them give the renderer a file
// system without unnamed files (WithNamedTemporaries), where each has its
// short hidden name until it is complete.
std::size_t Unfinished(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(folder, error))
    n += e.path().filename().string().starts_with(".sondrel-");
  return n;
}

void WithNamedTemporaries() { setenv("LD_PRELOAD", SONDREL_NO_UNNAMED_FILES, 1); }

// The processes whose command line names text: a batch's renders are
// copies of the program, with its arguments.
std::vector<pid_t> ProcessesNaming(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::string line = Slurp(e.path() / "cmdline");
    if (line.find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// The children of a process, as the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::stringstream s(Slurp("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
  for (pid_t pid; s >> pid;) children.push_back(pid);
  return children;
}

// Up to a few seconds for a condition that a running batch brings about.
bool Eventually(const std::function<bool()>& holds) {
  for (int tries = 0; tries < 4000; ++tries) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return holds();
}

class Batch : public RenderProgram {
 protected:
  // Four short clicks, named on the command line.
  std::vector<std::string> FourInputs() {
    std::vector<std::string> args;
    for (const char* name : {"one.wav", "two.wav", "three.wav", "four.wav"}) {
      WriteSound(File(name), Click(0.1));
      args.push_back(File(name));
    }
    return args;
  }
};

TEST(BatchStatus, IsTheWorstOfItsFiles) {
  struct Case {
    int a, b, worst;
  };
  const Case cases[] = {
      {kExitSuccess, kExitSuccess, kExitSuccess},
      {kExitSuccess, kExitBadInput, kExitBadInput},
      {kExitBadInput, kExitSuccess, kExitBadInput},
      {kExitBadInput, kExitInternalFault, kExitInternalFault},
      {kExitInternalFault, kExitBadInput, kExitInternalFault},
      {kExitSuccess, 127, kExitInternalFault},  // a status the program never gives is a fault
      {3, kExitBadInput, kExitInternalFault},
  };
  for (const Case& c : cases) EXPECT_EQ(sondrel::render::WorseExit(c.a, c.b), c.worst) << c.a << " " << c.b;
}

// Six inputs, two of which fail in their own render (too short for --at):
// with four at once, the first and longest finishes last, and yet stdout,
// stderr (apart, and as one file) and every output are byte for byte those
// of one render after the other; each output is the file a render of its
// own writes.
TEST_F(Batch, ManyAtOnceSayAndWriteWhatOneAfterTheOtherDoes) {
  struct Input {
    const char* name;
    double seconds;
    int channels;
    int format;
    bool fails;
  };
  const Input inputs[] = {
      {"long.wav", 1.5, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {"short.wav", 0.2, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
      {"mid.flac", 0.6, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
      {"nan.wav", 0.5, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
      {"tiny.wav", 0.1, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
      {"last.aiff", 0.5, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
  };
  const std::vector<std::string> settings = {"--at", "0.45", "Mix=3", "--tail", "0", "--set", "Delay=80ms"};
  std::vector<std::string> args;
  std::vector<std::string> written;
  for (const Input& in : inputs) {
    Sound s = Click(in.seconds, in.channels);
    if (std::string(in.name) == "nan.wav") s.samples[4000] = std::numeric_limits<float>::quiet_NaN();
    WriteSound(File(in.name), s, in.format);
    args.push_back(File(in.name));
    if (!in.fails) written.push_back(in.name);
  }
  args.insert(args.end(), {"-d", File("out")});
  args.insert(args.end(), settings.begin(), settings.end());

  for (const bool oneFile : {false, true}) {
    together = oneFile;
    SCOPED_TRACE(oneFile ? "stdout and stderr one file" : "stdout and stderr apart");
    std::map<std::string, Outcome> said;
    std::map<std::string, std::map<std::string, std::string>> files;
    for (const char* jobs : {"1", "4"}) {
      fs::remove_all(File("out"));
      std::vector<std::string> withJobs = args;
      withJobs.insert(withJobs.end(), {"--jobs", jobs});
      said[jobs] = Render(withJobs);
      files[jobs] = Contents(File("out"));
    }
    EXPECT_EQ(said["1"].status, kExitBadInput) << said["1"].err;
    EXPECT_EQ(said["4"].status, said["1"].status);
    EXPECT_EQ(said["4"].out, said["1"].out);
    EXPECT_EQ(said["4"].err, said["1"].err);
    EXPECT_EQ(Names(File("out")), (std::vector<std::string>{"last.aiff", "long.wav", "mid.flac", "nan.wav"}));
    EXPECT_TRUE(files["4"] == files["1"]) << "the same outputs, byte for byte";

    // Every input that a line names, in the order of the lines: the order of the inputs.
    std::vector<std::string> named;
    for (const std::string& line : Lines(said["4"].out + said["4"].err)) {
      for (const Input& in : inputs) {
        const std::string path = File(in.name).string();
        if (line.rfind("sondrel-render: " + path + (in.fails ? ": --at 0.45: " : " -> "), 0) == 0) {
          named.push_back(in.name);
        }
      }
    }
    if (oneFile) {
      EXPECT_EQ(named,
                (std::vector<std::string>{"long.wav", "short.wav", "mid.flac", "nan.wav", "tiny.wav", "last.aiff"}))
          << said["4"].out;
      EXPECT_NE(said["4"].out.find("warning: 1 input sample is not a finite number"), std::string::npos);
    } else {
      EXPECT_EQ(named,
                (std::vector<std::string>{"long.wav", "mid.flac", "nan.wav", "last.aiff", "short.wav", "tiny.wav"}))
          << said["4"].out << said["4"].err;
    }
  }
  together = false;
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    const fs::path alone = File("alone" + fs::path(name).extension().string());
    std::vector<std::string> single = {File(name), alone, "-q"};
    single.insert(single.end(), settings.begin(), settings.end());
    ASSERT_EQ(Render(single).status, kExitSuccess);
    EXPECT_TRUE(Slurp(alone) == Slurp(File("out") / name)) << "the file a render of its own writes";
  }
}

// A render ended by a signal is an internal fault of the batch, said in its
// place with the input's name, and the renders after it still run; the
// batch's status is the worst: the fault over a refusal.
TEST_F(Batch, RenderEndedBySignalIsAFaultAndTheOthersStillRender) {
  WriteSound(File("first.au"), Click(0.2), SF_FORMAT_AU | SF_FORMAT_PCM_16);  // no AU header counts a day
  WriteSound(File("ringing.wav"), Click(0.2));                                // frozen: rings until stopped
  WriteSound(File("quiet.wav"), Silence(0.2));
  const Outcome r = Render(
      {File("first.au"), File("ringing.wav"), File("quiet.wav"), "-d", File("out"), "--jobs", "1", "--at", "0.05",
       "Infinite=on", "--tail-cap", "86400", "-q"},
      [&](pid_t batch) {
        const bool started = Eventually([&] { return Unfinished(File("out")) == 1; });
        const std::vector<pid_t> renders = ChildrenOf(batch);
        EXPECT_TRUE(started);
        EXPECT_EQ(renders.size(), 1u);
        if (!started || renders.size() != 1) {
          kill(batch, SIGTERM);  // the frozen loop would ring for a day
          return;
        }
        kill(renders[0], SIGKILL);
      },
      WithNamedTemporaries);
  EXPECT_EQ(r.status, kExitInternalFault) << r.err;
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind("sondrel-render: " + File("first.au").string() + ": ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "sondrel-render: internal fault: the render of '" + File("ringing.wav").string() +
                          "' was ended by signal 9 (Killed)");
  EXPECT_TRUE(fs::exists(File("out/quiet.wav")));
}

// SIGINT, SIGTERM or SIGHUP to a batch of three renders at once, or SIGINT
// to its whole process group as Ctrl-C sends it: each render is stopped and
// waited for, nothing is said, no unfinished file is left (the preset being
// saved neither), an earlier output stays as it was, and the batch ends as
// the signal ends a program.
TEST_F(Batch, InterruptedBatchStopsEveryRenderAndLeavesNothing) {
  std::vector<std::string> args = FourInputs();
  args.insert(args.end(), {"-d", File("out"), "--jobs", "3", "--tail", "3600", "--save-preset", File("saved.txt")});
  fs::create_directory(File("out"));
  ownGroup = true;
  struct Case {
    int signal;
    bool toTheGroup;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.toTheGroup ? " to the group" : ""));
    std::ofstream(File("out/two.wav")) << "earlier";
    const Outcome r = Render(
        args,
        [&](pid_t batch) {
          // Three unfinished files at once: three renders run side by side.
          EXPECT_TRUE(Eventually([&] { return Unfinished(File("out")) == 3; })) << Unfinished(File("out"));
          kill(c.toTheGroup ? -batch : batch, c.signal);
        },
        WithNamedTemporaries);
    EXPECT_EQ(r.status, -c.signal) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ProcessesNaming(dir.string()), std::vector<pid_t>{}) << "no render outlives its batch";
    EXPECT_EQ(Names(File("out")), std::vector<std::string>{"two.wav"});
    EXPECT_TRUE(Slurp(File("out/two.wav")) == "earlier") << "an earlier output stays as it was";
    EXPECT_EQ(Unfinished(dir), 0u);
    EXPECT_FALSE(fs::exists(File("saved.txt")));
  }
}

// On a terminal a batch draws one line of its own, which every render's
// words are printed around, and no render draws its bar: what is left once
// the line is taken away is what the batch writes elsewhere. Whether the
// line shows at all depends on how long the batch takes; when it does, it
// counts files.
TEST_F(Batch, TerminalShowsOneLineForTheBatchAndNoRendersBar) {
  std::vector<std::string> args = FourInputs();
  // Long enough renders that each would draw a bar of its own on a terminal.
  args.insert(args.end(), {"-d", File("out"), "--jobs", "2", "--tail", "600", "--at", "0.1", "Mix=40"});
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  errorTo = ptsname(master);
  std::string terminal;
  const Outcome shown = Render(args, [&](pid_t) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        terminal.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;  // EIO once the program and its renders have closed the terminal
      }
    }
  });
  close(master);
  errorTo.clear();
  const Outcome apart = Render(args);
  ASSERT_EQ(shown.status, kExitSuccess) << terminal;
  ASSERT_EQ(apart.status, kExitSuccess) << apart.err;
  EXPECT_EQ(shown.out, apart.out);
  // The line: a carriage return, a bar and its figures, and the erasure of the rest of the line.
  const std::regex line(R"(\r(\[[#-]+\] \d+/4 files( \d+:\d\d left)?)?\x1b\[K)");
  std::string words;
  std::size_t lines = 0;
  for (std::sregex_token_iterator part(terminal.begin(), terminal.end(), line, {-1, 0}), end; part != end; ++part) {
    if (std::regex_match(part->str(), line)) {
      ++lines;
    } else {
      words += part->str();
    }
  }
  EXPECT_EQ(std::regex_replace(words, std::regex("\r\n"), "\n"), apart.err) << "drawn " << lines << " times";
  EXPECT_FALSE(std::regex_search(terminal, std::regex(R"(\] \d+%)")))
      << "no render's bar, which counts per cent: " << terminal;
}

// --from takes one input a line, as it stands, after those of the command
// line; from a file, or from standard input.
TEST_F(Batch, InputsFromAListOrStandardInput) {
  const std::vector<std::string> order = {"c.wav", "a.wav", " spaced .wav", "#hash.wav", "b.wav"};
  for (const std::string& name : order) WriteSound(File(name), Click(0.1));
  std::ofstream(File("list.txt")) << "a.wav\n\n spaced .wav\n#hash.wav\nb.wav";  // no line break at the end
  workingFolder = dir;
  for (const bool fromStandardInput : {false, true}) {
    SCOPED_TRACE(fromStandardInput ? "--from -" : "--from list.txt");
    fs::remove_all(File("out"));
    standardInput = fromStandardInput ? File("list.txt") : fs::path();
    const Outcome r =
        Render({"c.wav", "--from", fromStandardInput ? "-" : "list.txt", "-d", "out", "--tail", "0", "--jobs", "2"});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), order.size()) << r.out;
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("sondrel-render: " + order[i] + " -> out/" + order[i] + ": ", 0), 0u) << lines[i];
      EXPECT_TRUE(fs::exists(File("out") / order[i])) << order[i];
    }
  }
  // A list that names nothing (a slice of a short list) is nothing to do.
  fs::remove_all(File("out"));
  std::ofstream(File("empty.txt")) << "\n\n";
  standardInput = File("empty.txt");
  const Outcome empty = Render({"--from", "-", "-d", "out"});
  EXPECT_EQ(empty.status, kExitSuccess) << empty.err;
  EXPECT_EQ(empty.out, "sondrel-render: --from -: the list names no input: nothing rendered\n");
  EXPECT_FALSE(fs::exists(File("out")));
}

// What concerns the whole batch is refused before anything is written, in
// one line with status 2.
TEST_F(Batch, RefusalsTakeOneLineAndWriteNothing) {
  WriteSound(File("in.wav"), Click(0.1));
  WriteSound(File("other.wav"), Click(0.1));
  fs::create_directory(File("folder"));
  const auto list = [&](const std::string& name, const std::string& text) {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name).string();
  };
  const std::string in = File("in.wav");
  const std::string out = File("out");
  const std::string good = list("good.txt", in + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string says;
    std::string input = "";  // standard input
  };
  const std::vector<Case> cases = {
      {{"--from", File("missing.txt"), "-d", out},
       "--from '" + File("missing.txt").string() + "': cannot read the list"},
      {{"--from", File("folder"), "-d", out}, "is a folder, not a list of inputs"},
      {{"-", "--from", "-", "-d", out},
       "--from - reads the list from standard input, which cannot be an input too",
       good},
      {{"--from", good, File("out.wav")}, "--from reads the inputs of a batch: name the folder with --output-dir"},
      {{in, File("out.wav"), "--jobs", "4"}, "--jobs applies to --output-dir only"},
      {{in, "-d", out, "--jobs", "0"}, "--jobs"},
      {{in, "-d", out, "--jobs", "many"}, "--jobs"},
      {{"--from", list("nul.txt", in + "\n" + std::string("a\0b.wav", 7) + "\n"), "-d", out},
       "line 2: holds a NUL byte"},
      {{"--from", list("dash.txt", "-\n" + in + "\n"), "-d", out}, "'-' (standard input)"},
      {{"--from", list("gone.txt", in + "\n" + File("gone.wav").string() + "\n"), "-d", out}, "does not exist"},
      {{in, "--from", good, "-d", out}, "two inputs would both be written to"},
      {{File("other.wav"), "--from", list("cut.txt", in + "\n"), "-d", out, "--plot", File("p.png")},
       "--plot draws one render"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    standardInput = c.input;
    const std::vector<std::string> before = Listing();
    const Outcome r = Render(c.args);
    EXPECT_EQ(r.status, kExitBadInput);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing(), before);
  }
}

// The README's recipes for splitting a list across machines, run on this
// machine alone: GNU parallel with its local login ':' for every host, and
// the array job's tasks one after the other. Each gives every output of a
// batch of the whole list, byte for byte.
TEST_F(Batch, RecipesOfTheReadmeRunHere) {
  ASSERT_EQ(std::system("command -v parallel >/dev/null"), 0) << "GNU parallel (scripts/setup.sh installs it)";
  std::vector<std::vector<std::string>> blocks;
  bool inside = false;
  bool inBlock = false;
  for (const std::string& line : Lines(Slurp(fs::path(SONDREL_SOURCE_DIR) / "README.md"))) {
    if (line.starts_with("## ")) inside = line == "## Batches across machines";
    const bool code = inside && line.starts_with("    ");
    if (code && !inBlock) blocks.emplace_back();
    if (code) blocks.back().push_back(line.substr(4));
    inBlock = code;
  }
  ASSERT_EQ(blocks.size(), 3u) << "the two of GNU parallel and the array job";

  fs::create_directories(File("takes/more"));
  for (const char* name : {"one.wav", "two.wav", "three with spaces.wav", "more/four.wav", "more/five.wav"}) {
    WriteSound(File("takes") / name, Click(0.2));
  }
  fs::create_directory(File("bin"));
  fs::create_symlink(SONDREL_RENDER_PROGRAM, File("bin/sondrel-render"));
  const auto run = [&](const std::string& script, const std::string& environment) {
    std::ofstream(File("recipe.sh")) << "set -eu\ncd '" << dir.string() << "'\nexport HOME='" << dir.string()
                                     << "' PATH='" << File("bin").string() << "':$PATH\n"
                                     << environment << script;
    int status = -1;
    const std::string said = Capture("sh '" + File("recipe.sh").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << script << said;
  };
  std::map<std::string, std::string> batch;
  for (const std::vector<std::string>& block : blocks) {
    std::string script;
    int tasks = 0;
    for (const std::string& line : block) {
      script += std::regex_replace(line, std::regex(R"(--sshlogin \S+)"), "--sshlogin :") + "\n";
      std::smatch array;
      if (std::regex_search(line, array, std::regex(R"(#SBATCH --array=0-(\d+))"))) tasks = std::stoi(array[1]) + 1;
    }
    SCOPED_TRACE(script);
    fs::remove_all(File("echoed"));
    if (tasks == 0) {
      run(script, "");
    } else {
      for (int task = 0; task < tasks; ++task) run(script, "SLURM_ARRAY_TASK_ID=" + std::to_string(task) + "\n");
    }
    if (batch.empty()) {
      // The list the first recipe wrote, in one batch here.
      workingFolder = dir;
      const Outcome whole =
          Render({"--from", File("list.txt"), "-d", File("batch"), "-q", "--preset", "slapback"}, nullptr);
      ASSERT_EQ(whole.status, kExitSuccess) << whole.err;
      batch = Contents(File("batch"));
      ASSERT_EQ(batch.size(), 5u);
    }
    EXPECT_TRUE(Contents(File("echoed")) == batch) << "every output, byte for byte";
  }
}

}  // namespace
}  // namespace sondrel_render_test
