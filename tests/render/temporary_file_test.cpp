// The renderer's temporary files: unnamed where the file system allows it,
// else under a short hidden name (the tests load a stand-in for a file system
// without unnamed files to see those); gone whatever signal ends a render, a
// file-size limit said in one line; a replaced output keeping its mode and
// owner; an output's name of any valid length.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/render/render_program_fixture.h"

namespace sondrel_render_test {
namespace {

// The three outputs of one render.
struct Outputs {
  fs::path audio, plot, preset;
};

// Where the temporaries can be: unnamed, or named on a file system without unnamed files.
enum class Temporaries { Unnamed, Named };
const char* NameOf(Temporaries t) { return t == Temporaries::Unnamed ? "unnamed" : "named"; }

class TemporaryFiles : public RenderProgram {
 protected:
  void SetUp() override {
    RenderProgram::SetUp();
    Sound in = Silence(0.5);
    in.samples[200] = 0.5f;
    WriteSound(File("in.wav"), in);
    fs::create_directory(File("tmp"));
  }
  void TearDown() override {
    if (mounted_) umount2(File("full").c_str(), MNT_DETACH);
    RenderProgram::TearDown();
  }

  // A small file system of its own at dir/full, filled to the last byte;
  // false where the test may not mount one.
  bool MountFullFolder() {
    fs::create_directory(File("full"));
    if (mount("none", File("full").c_str(), "tmpfs", 0, "size=256k") != 0) return false;
    mounted_ = true;
    std::ofstream filler(File("full/filler"), std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    return true;
  }

  bool mounted_ = false;

  // What runs in the child before the program: the folder for temporary files
  // in the test's own, and the stand-in file system where asked.
  static std::function<void()> Child(Temporaries t, const fs::path& tmp, std::function<void()> more = nullptr) {
    return [t, tmp, more] {
      const rlimit noCore{0, 0};  // the signals that dump core leave none in the tests' way
      setrlimit(RLIMIT_CORE, &noCore);
      setenv("TMPDIR", tmp.c_str(), 1);
      if (t == Temporaries::Named) setenv("LD_PRELOAD", SONDREL_NO_UNNAMED_FILES, 1);
      if (more) more();
    };
  }

  // Whether the program holds an unfinished file: an unnamed one open in
  // folder, or a name standing there that stood not before.
  static bool HoldsTemporary(pid_t child, const fs::path& folder, const std::vector<std::string>& before) {
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) {
      const std::string name = e.path().filename().string();
      if (name != ".stdout" && name != ".stderr" && std::find(before.begin(), before.end(), name) == before.end()) {
        return true;
      }
    }
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
      if (fs::read_symlink(e.path(), error).string().starts_with(folder.string() + "/#")) return true;
    }
    return false;
  }

  static std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  // Waits until the program holds its temporary, for at most a few seconds;
  // before: the names in folder before the program started.
  static void AwaitTemporary(pid_t child, const fs::path& folder, const std::vector<std::string>& before) {
    for (int tries = 0; tries < 2000 && !HoldsTemporary(child, folder, before); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(HoldsTemporary(child, folder, before)) << "the render never held its temporary";
  }
};

// Every catchable signal that ends a render leaves nothing behind, beside a
// file's output or in the folder for temporary files under a stream's, and
// the program ends as the signal ends it; an earlier output stays as it was.
TEST_F(TemporaryFiles, EverySignalThatEndsARenderLeavesNothing) {
  const int signals[] = {SIGTERM, SIGINT,    SIGHUP,  SIGPIPE, SIGUSR1,     SIGUSR2,
                         SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN + 3};
  std::ofstream(File("out.wav")) << "earlier";
  for (const Temporaries t : {Temporaries::Unnamed, Temporaries::Named}) {
    for (const bool stream : {false, true}) {
      for (const int s : signals) {
        SCOPED_TRACE(std::string(NameOf(t)) + (stream ? ", standard output" : ", a file") + ", signal " +
                     std::to_string(s) + " (" + strsignal(s) + ")");
        const fs::path folder = stream ? File("tmp") : dir;
        const std::vector<std::string> before = Listing();
        const std::vector<std::string> inFolder = NamesIn(folder);
        const Outcome r = Render(
            {File("in.wav"), stream ? "-" : File("out.wav"), "--tail", "3600", "--quiet"},
            [&](pid_t child) {
              AwaitTemporary(child, folder, inFolder);
              kill(child, s);
            },
            Child(t, File("tmp")));
        EXPECT_EQ(r.status, -s);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Listing(), before);
        EXPECT_TRUE(fs::is_empty(File("tmp")));
        EXPECT_EQ(Slurp(File("out.wav")), "earlier");
      }
    }
  }
}

// SIGKILL cannot be caught: an unnamed temporary goes with the program, a
// named one stays under its short hidden name, as the README says.
TEST_F(TemporaryFiles, SigkillLeavesOnlyANamedTemporary) {
  for (const Temporaries t : {Temporaries::Unnamed, Temporaries::Named}) {
    SCOPED_TRACE(NameOf(t));
    const std::vector<std::string> before = Listing();
    const Outcome r = Render(
        {File("in.wav"), File("out.wav"), "--tail", "3600", "--quiet"},
        [&](pid_t child) {
          AwaitTemporary(child, dir, before);
          kill(child, SIGKILL);
        },
        Child(t, File("tmp")));
    EXPECT_EQ(r.status, -SIGKILL);
    std::vector<std::string> left;
    for (const std::string& name : Listing()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) left.push_back(name);
    }
    if (t == Temporaries::Unnamed) {
      EXPECT_TRUE(left.empty()) << left.front();
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].size(), std::string(".sondrel-XXXXXX").size()) << left[0];
      EXPECT_TRUE(left[0].starts_with(".sondrel-")) << left[0];
      fs::remove(File(left[0]));
    }
  }
}

// A render whose file passes the file-size limit (ulimit -f) says so in one
// line, leaves nothing and ends as the limit's signal ends it.
TEST_F(TemporaryFiles, FileSizeLimitIsSaidInOneLine) {
  const auto limit = [] {
    const rlimit small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &small);
  };
  for (const Temporaries t : {Temporaries::Unnamed, Temporaries::Named}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(t)) + (stream ? ", standard output" : ", a file"));
      const std::vector<std::string> before = Listing();
      const Outcome r = Render({File("in.wav"), stream ? "-" : File("out.wav"), "--tail", "2", "--quiet"}, nullptr,
                               Child(t, File("tmp"), limit));
      EXPECT_EQ(r.status, -SIGXFSZ);
      EXPECT_EQ(r.err, "sondrel-render: file size limit exceeded (ulimit -f)\n");
      EXPECT_EQ(Listing(), before);
      EXPECT_TRUE(fs::is_empty(File("tmp")));
    }
  }
}

// A full disk or folder for temporary files is named as the cause, whatever
// the format or the output, in one line that leaves nothing behind.
TEST_F(TemporaryFiles, AFullFolderIsNamedAsTheCause) {
  if (!MountFullFolder()) GTEST_SKIP() << "no file system of its own can be mounted here (not root?)";
  const std::string full = File("full").string();
  struct Case {
    std::vector<std::string> args;
    bool tmpInFull;
    std::string says;
  };
  const std::string in = File("in.wav");
  const Case cases[] = {
      {{in, full + "/out.ogg"},
       false,
       "cannot write '" + full + "/out.ogg': no space is left in folder '" + full + "'"},
      {{in, full + "/out.wav"},
       false,
       "cannot write '" + full + "/out.wav': no space is left in folder '" + full + "'"},
      {{in, full + "/out.flac"}, false, "no space is left in folder '" + full + "'"},
      {{in, File("o.wav"), "--plot", full + "/p.png"},
       false,
       "cannot write plot '" + full + "/p.png': no space is left in folder '" + full + "'"},
      {{in, File("o.wav"), "--save-preset", full + "/p.txt"},
       false,
       "cannot write preset '" + full + "/p.txt': no space is left in folder '" + full + "'"},
      {{in, "-"},
       true,
       "cannot write standard output: no space is left in the folder for temporary files '" + full + "' (TMPDIR)"},
      {{in, "-", "--type", "ogg"}, true, "no space is left in the folder for temporary files '" + full + "' (TMPDIR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] + " " + c.args[3] : ""));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--tail", "0", "--quiet"});
    const std::vector<std::string> before = Listing();
    const Outcome r = Render(args, nullptr, Child(Temporaries::Unnamed, c.tmpInFull ? File("full") : File("tmp")));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("sondrel-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "") << "nothing on standard output";
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(NamesIn(File("full")), std::vector<std::string>{"filler"});
  }
}

struct Owner {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

Owner OwnerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// A replaced output keeps its mode, and its owner and group where the
// program may give them (as root: always); another hard link to it keeps
// the file it was. A new file gets the mode that the umask leaves.
TEST_F(TemporaryFiles, ReplacedOutputKeepsItsModeAndOwner) {
  const bool root = geteuid() == 0;
  const mode_t modes[] = {0600, 0640, 0604, 0664};
  for (const Temporaries t : {Temporaries::Unnamed, Temporaries::Named}) {
    for (const mode_t mode : modes) {
      SCOPED_TRACE(std::string(NameOf(t)) + ", mode " + std::to_string(mode));
      const Outputs files{File("out.wav"), File("out.png"), File("out.txt")};
      for (const fs::path& p : {files.audio, files.plot, files.preset}) {
        fs::remove(p);
        std::ofstream(p) << "earlier";
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        if (root) {
          ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }
      }
      fs::remove(File("kept.wav"));
      fs::create_hard_link(files.audio, File("kept.wav"));
      const Outcome r = Render(
          {File("in.wav"), files.audio, "--plot", files.plot, "--save-preset", files.preset, "--tail", "0", "--quiet"},
          nullptr, Child(t, File("tmp")));
      ASSERT_EQ(r.status, 0) << r.err;
      for (const fs::path& p : {files.audio, files.plot, files.preset}) {
        const Owner o = OwnerOf(p);
        EXPECT_EQ(o.mode, mode) << p;
        if (root) {
          EXPECT_EQ(o.uid, 65534u) << p;
          EXPECT_EQ(o.gid, 65534u) << p;
        }
        EXPECT_NE(Slurp(p), "earlier") << p;
      }
      EXPECT_EQ(Slurp(File("kept.wav")), "earlier");
    }
    fs::remove(File("new.wav"));
    const Outcome made = Render({File("in.wav"), File("new.wav"), "--tail", "0", "--quiet"}, nullptr,
                                Child(t, File("tmp"), [] { umask(027); }));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(OwnerOf(File("new.wav")).mode, 0640u);
  }
}

// Outputs whose names take every byte a name may have (255) are written,
// and nothing is left beside them.
TEST_F(TemporaryFiles, OutputNamesOfEveryValidLengthAreWritten) {
  for (const Temporaries t : {Temporaries::Unnamed, Temporaries::Named}) {
    for (const std::size_t length : {std::size_t{240}, std::size_t{241}, std::size_t{255}}) {
      SCOPED_TRACE(std::string(NameOf(t)) + ", " + std::to_string(length) + " bytes");
      const auto named = [&](const std::string& extension) {
        return File(std::string(length - extension.size(), 'n') + extension);
      };
      const Outputs files{named(".wav"), named(".png"), named(".txt")};
      const Outcome r = Render(
          {File("in.wav"), files.audio, "--plot", files.plot, "--save-preset", files.preset, "--tail", "0", "--quiet"},
          nullptr, Child(t, File("tmp")));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Soxi(files.audio, "-c"), "2");
      EXPECT_EQ(Slurp(files.plot).substr(0, 4), "\x89PNG");
      EXPECT_NE(Slurp(files.preset).find("Delay="), std::string::npos);
      EXPECT_EQ(Listing().size(), 2u + 3u) << "in.wav, tmp and the three";
      for (const fs::path& p : {files.audio, files.plot, files.preset}) fs::remove(p);
    }
  }
}

}  // namespace
}  // namespace sondrel_render_test
