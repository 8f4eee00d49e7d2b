// What stands at an output's path decides how it is written: a file is
// replaced whole, a link's target is, a FIFO or a device is written into, and
// nothing else is touched. The same for the audio, the plot and a saved preset.
#include "tools/output_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <map>
#include <thread>

#include "tests/render/render_program_fixture.h"
#include "tools/errors.h"

namespace sondrel_render_test {
namespace {

using sondrel::render::OutputKind;
using sondrel::render::PlaceOf;

// The type of what stands at a path, its links not followed.
mode_t TypeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Everything a FIFO is given, read on a thread of its own while the render
// writes, until the render has ended and nothing more comes. The read end is
// open before the render starts, so that a render that replaced the FIFO
// leaves nothing waiting.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo) : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) {
    thread_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const bool ended = ended_;
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
          bytes_.append(buffer, static_cast<std::size_t>(n));
        } else if (ended && (n == 0 || errno != EAGAIN)) {
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  ~FifoReader() {
    if (thread_.joinable()) Bytes();
  }
  // Once the render has ended.
  std::string Bytes() {
    ended_ = true;
    thread_.join();
    close(fd_);
    return bytes_;
  }

 private:
  int fd_;
  std::atomic<bool> ended_ = false;
  std::string bytes_;
  std::thread thread_;
};

// The three outputs of one render, each named by a path of its own.
struct Outputs {
  fs::path audio, plot, preset;
};

class OutputPaths : public RenderProgram {
 protected:
  void SetUp() override {
    RenderProgram::SetUp();
    Sound in = Silence(0.2);
    in.samples[200] = 0.5f;
    WriteSound(File("in.wav"), in);
    // The same render into plain files, to compare with.
    ASSERT_EQ(RenderInto({File("plain.wav"), File("plain.png"), File("plain.txt")}).status, 0);
  }

  Outcome RenderInto(const Outputs& o) {
    return Render({File("in.wav"), o.audio, "--plot", o.plot, "--save-preset", o.preset, "--set", "Delay=50ms",
                   "--tail", "0.1", "-q"});
  }
};

// A FIFO is written into once each file is complete, and stays a FIFO.
TEST_F(OutputPaths, FifoIsWrittenIntoAsAStream) {
  const Outputs o{File("audio.wav"), File("plot.png"), File("preset.txt")};
  for (const fs::path& p : {o.audio, o.plot, o.preset}) ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
  FifoReader audio(o.audio), plot(o.plot), preset(o.preset);
  const Outcome r = RenderInto(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(audio.Bytes(), Slurp(File("plain.wav")));
  EXPECT_EQ(plot.Bytes().substr(0, 4), "\x89PNG");
  EXPECT_EQ(preset.Bytes(), Slurp(File("plain.txt")));
  for (const fs::path& p : {o.audio, o.plot, o.preset}) EXPECT_EQ(TypeOf(p), S_IFIFO) << p;
}

// A link, and a dangling one, stay links; what they point at is written.
TEST_F(OutputPaths, LinksAreFollowedToTheirTargets) {
  fs::create_directory(File("real"));
  const Outputs targets{File("real/a.wav"), File("real/p.png"), File("real/p.txt")};
  const Outputs links{File("a.wav"), File("p.png"), File("p.txt")};
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to an earlier file");
    for (const auto& [link, target] : {std::pair{links.audio, targets.audio}, std::pair{links.plot, targets.plot},
                                       std::pair{links.preset, targets.preset}}) {
      fs::remove(link);
      fs::remove(target);
      if (!dangling) std::ofstream(target) << "earlier";
      // A relative link, through a second link, as people make them.
      fs::create_symlink(fs::path("real") / target.filename(), File("hop-" + target.filename().string()));
      fs::create_symlink("hop-" + target.filename().string(), link);
    }
    const Outcome r = RenderInto(links);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(targets.audio), Slurp(File("plain.wav")));
    EXPECT_EQ(Slurp(targets.plot).substr(0, 4), "\x89PNG");
    EXPECT_EQ(Slurp(targets.preset), Slurp(File("plain.txt")));
    for (const fs::path& p : {links.audio, links.plot, links.preset}) {
      EXPECT_EQ(TypeOf(p), S_IFLNK) << p;
      EXPECT_EQ(TypeOf(File("hop-" + p.filename().string())), S_IFLNK) << p;
    }
    for (const fs::path& p : {targets.audio, targets.plot, targets.preset}) EXPECT_EQ(TypeOf(p), S_IFREG) << p;
    for (const char* name : {"real/a.wav", "hop-a.wav"}) fs::remove(File(name));
    for (const char* name : {"real/p.png", "hop-p.png", "real/p.txt", "hop-p.txt"}) fs::remove(File(name));
  }
  EXPECT_TRUE(fs::is_empty(File("real"))) << "no temporary file left beside a target";
}

// The same name with each output's extension, for things made three times.
Outputs Named(const fs::path& stem) { return {stem.string() + ".wav", stem.string() + ".png", stem.string() + ".txt"}; }

// A character device is written into and stays as it was: one of the test's
// own, made with the numbers of the null device (as root only); a terminal, a
// pseudo-terminal of the test's own reached through links, is refused.
TEST_F(OutputPaths, CharacterDeviceIsStreamedIntoAndATerminalRefused) {
  if (geteuid() == 0) {
    const Outputs devices = Named(File("device"));
    for (const fs::path& p : {devices.audio, devices.plot, devices.preset}) {
      ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const Outcome r = RenderInto(devices);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const fs::path& p : {devices.audio, devices.plot, devices.preset}) EXPECT_EQ(TypeOf(p), S_IFCHR) << p;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const Outputs links = Named(File("terminal"));
  const Outputs plain = Named(File("out"));
  for (const fs::path& p : {links.audio, links.plot, links.preset}) fs::create_symlink(terminal, p);
  const std::vector<std::string> before = Listing();
  for (const auto& o : {Outputs{links.audio, plain.plot, plain.preset}, Outputs{plain.audio, links.plot, plain.preset},
                        Outputs{plain.audio, plain.plot, links.preset}}) {
    const Outcome r = RenderInto(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is a terminal, where audio is no use: name a file"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(Listing(), before);
  }
  EXPECT_EQ(TypeOf(terminal), S_IFCHR);

  // '-' with standard output on that terminal: refused before anything is rendered.
  const pid_t child = fork();
  if (child == 0) {
    const int slave = open(terminal.c_str(), O_WRONLY | O_NOCTTY);
    const int err = open(File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(slave, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(SONDREL_RENDER_PROGRAM, SONDREL_RENDER_PROGRAM, File("in.wav").c_str(), "-", "-q", nullptr);
    _exit(127);
  }
  // Whatever reaches the terminal is read away, so that a program that writes
  // there anyway does not wait on a full terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  int status = 0;
  std::size_t written = 0;
  char buffer[4096];
  while (waitpid(child, &status, WNOHANG) == 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) written += static_cast<std::size_t>(n);
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Slurp(File("err.txt")),
            "sondrel-render: standard output is a terminal, where audio is no use: redirect it to a file or a pipe "
            "(> out.wav, | play -t wav -), or name the output file\n");
  close(master);
}

// A folder, a socket: refused in one line, and left as they were.
TEST_F(OutputPaths, WhatIsNoFileAndNoStreamIsRefused) {
  const Outputs folders = Named(File("folder"));
  const Outputs sockets = Named(File("socket"));
  std::vector<int> open;
  for (const fs::path& p : {folders.audio, folders.plot, folders.preset}) fs::create_directory(p);
  for (const fs::path& p : {sockets.audio, sockets.plot, sockets.preset}) {
    open.push_back(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
    ASSERT_EQ(bind(open.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  const Outputs plain = Named(File("out"));
  for (const auto& [things, is] : {std::pair{folders, "a folder"}, std::pair{sockets, "a socket"}}) {
    for (const auto& o :
         {Outputs{things.audio, plain.plot, plain.preset}, Outputs{plain.audio, things.plot, plain.preset},
          Outputs{plain.audio, plain.plot, things.preset}}) {
      const std::vector<std::string> before = Listing();
      const Outcome r = RenderInto(o);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(std::string(" is ") + is + ", not a file or a stream"), std::string::npos) << r.err;
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_EQ(Listing(), before);
    }
  }
  for (const fs::path& p : {folders.audio, folders.plot, folders.preset}) EXPECT_TRUE(fs::is_empty(p)) << p;
  for (const fs::path& p : {sockets.audio, sockets.plot, sockets.preset}) EXPECT_EQ(TypeOf(p), S_IFSOCK) << p;
  for (int s : open) close(s);
}

// The folder of --output-dir is made when missing, followed when a link, and
// refused when something else stands there; what stands at an output's name
// in it follows the same rule as any output.
TEST_F(OutputPaths, OutputFolderIsMadeFollowedOrRefused) {
  const auto batch = [&](const fs::path& folder) {
    return Render({File("in.wav"), File("plain.wav"), "--output-dir", folder, "--tail", "0", "-q"});
  };
  const Outcome made = batch(File("new/deeper"));
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(TypeOf(File("new/deeper/in.wav")), S_IFREG);

  fs::create_directory(File("real"));
  fs::create_symlink("real", File("linked"));
  fs::create_symlink("missing", File("dangling"));
  for (const char* folder : {"linked", "dangling"}) {
    const Outcome r = batch(File(folder));
    ASSERT_EQ(r.status, 0) << folder << ": " << r.err;
    EXPECT_EQ(TypeOf(File(folder)), S_IFLNK) << folder;
  }
  EXPECT_EQ(TypeOf(File("real/in.wav")), S_IFREG);
  EXPECT_EQ(TypeOf(File("missing/in.wav")), S_IFREG);

  // A FIFO under an output's name in the folder is written into.
  fs::create_directory(File("streams"));
  ASSERT_EQ(mkfifo(File("streams/in.wav").c_str(), 0644), 0);
  {
    FifoReader reader(File("streams/in.wav"));
    const Outcome r = batch(File("streams"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.Bytes().substr(0, 4), "RIFF");
  }
  EXPECT_EQ(TypeOf(File("streams/in.wav")), S_IFIFO);

  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0644), 0);
  std::ofstream(File("file")) << "a file";
  fs::create_directory(File("taken"));
  fs::create_directory(File("taken/in.wav"));
  for (const auto& [folder, says] :
       {std::pair{"fifo", "output folder '" + File("fifo").string() + "' is a FIFO"},
        std::pair{"file", "output folder '" + File("file").string() + "' is a file"},
        std::pair{"taken", "output '" + File("taken/in.wav").string() + "' is a folder"}}) {
    const std::vector<std::string> before = Listing();
    const Outcome r = batch(File(folder));
    EXPECT_EQ(r.status, 2) << folder;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(Listing(), before);
  }
  EXPECT_EQ(TypeOf(File("fifo")), S_IFIFO);
  EXPECT_TRUE(fs::is_empty(File("taken/in.wav")));
}

// The bytes of every file in a folder and below, by path, links as their text.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_symlink()) {
      all[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      all[e.path().string()] = Slurp(e.path());
    }
  }
  return all;
}

// No path that a render writes is a file that it reads, or another that it
// writes, however it is spelled: by its name, through a link, a hard link, or
// '-' with standard input or output redirected from or to the file. Each is
// refused in one line before anything is written.
TEST_F(OutputPaths, NothingWrittenIsAFileReadOrWrittenTwice) {
  fs::create_directory(File("out"));
  fs::create_directory(File("other"));
  WriteSound(File("other/b.wav"), Silence(0.1));
  fs::create_symlink("in.wav", File("link.wav"));
  fs::create_hard_link(File("in.wav"), File("hard.wav"));
  fs::create_hard_link(File("in.wav"), File("hard.png"));
  fs::copy_file(SONDREL_MACHINE_PATH, File("machine.so"));
  fs::create_hard_link(File("other/b.wav"), File("out/in.wav"));
  WriteSound(File("again.wav"), Silence(0.1));
  std::ofstream(File("mine.txt")) << "# my own preset, with my notes\nMix=50%\n";
  const std::string in = File("in.wav");
  struct Case {
    std::string line;  // a shell command line after the program's name
    std::string says;
  };
  const std::string q = "'";
  const Case cases[] = {
      {q + in + "' echoed.wav --save-preset '" + in + q, "preset '" + in + "' is the same file as the input '" + in},
      {q + in + "' -d out --save-preset out/in.wav", "preset 'out/in.wav' is the same file as the output 'out/in.wav'"},
      {q + in + "' o.wav --plot p.png --save-preset p.png", "preset 'p.png' is the same file as the plot 'p.png'"},
      {q + in + "' o.wav --plot o.wav", "plot 'o.wav' is the same file as the output 'o.wav'"},
      {q + in + "' link.wav", "output 'link.wav' is the same file as the input '" + in},
      {"link.wav hard.wav", "output 'hard.wav' is the same file as the input 'link.wav'"},
      {q + in + "' o.wav --plot ./hard.png", "plot './hard.png' is the same file as the input '" + in},
      {q + in + "' other/../o.wav --save-preset o.wav",
       "preset 'o.wav' is the same file as the output 'other/../o.wav'"},
      {q + in + "' o.wav --preset mine.txt --save-preset mine.txt",
       "preset 'mine.txt' is the same file as the loaded preset 'mine.txt'"},
      {q + in + "' o.wav --machine machine.so --save-preset ./machine.so",
       "preset './machine.so' is the same file as the machine library 'machine.so'"},
      {q + in + "' other/b.wav -d out", "output 'out/in.wav' is the same file as the input 'other/b.wav'"},
      {"- again.wav < again.wav", "output 'again.wav' is the same file as standard input"},
      {"- hard.wav < in.wav", "output 'hard.wav' is the same file as standard input"},
      {q + in + "' - >> in.wav", "standard output is the same file as the input '" + in},
      {q + in + "' - --plot p.png >> p.png", "plot 'p.png' is the same file as standard output"},
      {q + in + "' - --save-preset - > o.wav", "the audio and the preset would both go to standard output"},
      {"--list --save-preset - > o.txt", "the --list table and the preset would both go to standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::map<std::string, std::string> before = Contents(dir);
    int status = -1;
    const fs::path err = dir.string() + ".err";
    const std::string out = Capture(
        "cd '" + dir.string() + "' && '" + SONDREL_RENDER_PROGRAM + "' " + c.line + " 2>'" + err.string() + q, &status);
    const std::string said = Slurp(err);
    fs::remove(err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(Lines(said).size(), 1u) << said;
    std::map<std::string, std::string> after = Contents(dir);
    // What the shell itself made of a redirection: created, or opened to append.
    for (const char* made : {"o.wav", "o.txt", "p.png"}) {
      if (!before.contains(File(made).string()) && after[File(made).string()].empty()) after.erase(File(made).string());
    }
    // What changed; a case that went wrong leaves the next one its own files.
    std::string changed;
    for (const auto& [path, bytes] : after) {
      if (before.contains(path) && before.at(path) == bytes) continue;
      changed += " " + path;
      if (before.contains(path)) {
        std::ofstream(path, std::ios::binary) << before.at(path);
      } else {
        fs::remove(path);
      }
    }
    EXPECT_EQ(changed, "") << "nothing written";
  }
}

// The system's own devices are only looked at, never written.
TEST(OutputPlace, DevicesAreStreamsAndLinksEndAtTheirTargets) {
  EXPECT_EQ(PlaceOf("/dev/null").kind, OutputKind::Stream);
  EXPECT_EQ(PlaceOf("no-such-folder/out.wav").kind, OutputKind::File);
  EXPECT_EQ(PlaceOf("no-such-folder/out.wav").file, "no-such-folder/out.wav");
  EXPECT_THROW(PlaceOf("/"), sondrel::render::InputError);
}

}  // namespace
}  // namespace sondrel_render_test
