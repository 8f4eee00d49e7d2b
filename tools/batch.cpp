#include "tools/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/progress.h"

namespace sondrel::render {

namespace {

constexpr const char* kProgram = "sondrel-render";
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t interruption = 0;  // the signal that stops the batch, or 0

extern "C" void NoteInterruption(int signal) { interruption = signal; }
extern "C" void NoteChild(int) {}

// One render's place in the batch.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the captures of its stdout and stderr: unnamed files in memory
  int err = -1;  // the same descriptor as out when stdout and stderr are one file
  bool finished = false;
  int status = kExitSuccess;
  std::string said;       // what it wrote on stdout
  std::string saidError;  // and on stderr; all of it in said when the two are one file
};

bool OneFile(int a, int b) {
  struct stat x {};
  struct stat y {};
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::string ReadAll(int fd) {
  std::string text;
  if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

void WriteAll(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

void CloseCaptures(Child& r) {
  if (r.err >= 0 && r.err != r.out) close(r.err);
  if (r.out >= 0) close(r.out);
  r.out = r.err = -1;
}

// Whether a render ended by signal was stopped with the batch: the batch
// has had it too, or has it waiting.
bool StopsTheBatch(int signal) {
  if (std::find(std::begin(kInterrupts), std::end(kInterrupts), signal) == std::end(kInterrupts)) return false;
  sigset_t pending;
  sigemptyset(&pending);
  return interruption != 0 || (sigpending(&pending) == 0 && sigismember(&pending, signal) == 1);
}

// The render's words and status, once it has ended with wait status; a
// render stopped with the batch says nothing more.
void Collect(Child& r, int waitStatus, const std::string& input) {
  const bool oneFile = r.err == r.out;
  r.said = ReadAll(r.out);
  if (!oneFile) r.saidError = ReadAll(r.err);
  CloseCaptures(r);
  r.pid = -1;
  r.finished = true;
  if (WIFEXITED(waitStatus)) {
    r.status = WEXITSTATUS(waitStatus);
    return;
  }
  const int signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  if (StopsTheBatch(signal)) return;  // a Ctrl-C reaches every render of the terminal's, and the batch too
  r.status = kExitInternalFault;
  (oneFile ? r.said : r.saidError) += std::string(kProgram) + ": internal fault: the render of '" + input +
                                      "' was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) +
                                      ")\n";
}

// A render that could not be started, said in its place.
void Unstarted(Child& r, const std::string& input, const char* why) {
  CloseCaptures(r);
  r.finished = true;
  r.status = kExitInternalFault;
  r.saidError = std::string(kProgram) + ": internal fault: cannot start the render of '" + input + "': " + why + "\n";
}

// The signal handling of the batch: interruptions noted rather than acted on,
// and SIGCHLD let through only while the batch waits, so that no ending of a
// render slips between a look and the wait.
class Watch {
 public:
  Watch() {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (int s : kInterrupts) sigaddset(&watched, s);
    sigprocmask(SIG_BLOCK, &watched, &before_);
    waiting_ = before_;
    sigdelset(&waiting_, SIGCHLD);
    for (int s : kInterrupts) sigdelset(&waiting_, s);
    interruption = 0;
    struct sigaction note {};
    note.sa_handler = NoteInterruption;
    sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
      // A signal that the program was started to ignore (nohup) stays ignored.
      sigaction(kInterrupts[i], nullptr, &earlier_[i]);
      if (earlier_[i].sa_handler != SIG_IGN) sigaction(kInterrupts[i], &note, nullptr);
    }
    struct sigaction child {};
    child.sa_handler = NoteChild;
    child.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, &earlierChild_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { Restore(); }

  // In a child: the program's own handling back, before anything can reach it.
  void Restore() {
    if (restored_) return;
    restored_ = true;
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) sigaction(kInterrupts[i], &earlier_[i], nullptr);
    sigaction(SIGCHLD, &earlierChild_, nullptr);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }

  // Until a signal comes, or for at most seconds when that is not negative.
  void Wait(double seconds) const {
    timespec limit{};
    if (seconds >= 0.0) {
      limit.tv_sec = static_cast<std::time_t>(seconds);
      limit.tv_nsec = static_cast<long>((seconds - static_cast<double>(limit.tv_sec)) * 1e9);
    }
    ppoll(nullptr, 0, seconds >= 0.0 ? &limit : nullptr, &waiting_);
  }

 private:
  sigset_t before_{};
  sigset_t waiting_{};
  struct sigaction earlier_[std::size(kInterrupts)]{};
  struct sigaction earlierChild_ {};
  bool restored_ = false;
};

// Starts render i in a child whose stdout and stderr go to its captures.
void Start(std::vector<Child>& renders, std::size_t i, const std::string& input, bool oneFile, Watch& watch,
           const std::function<int(std::size_t)>& render) {
  Child& r = renders[i];
  r.out = memfd_create("sondrel-render-out", MFD_CLOEXEC);
  r.err = oneFile ? r.out : memfd_create("sondrel-render-err", MFD_CLOEXEC);
  if (r.out < 0 || r.err < 0) return Unstarted(r, input, std::strerror(errno));
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return Unstarted(r, input, std::strerror(errno));
  if (child > 0) {
    r.pid = child;
    return;
  }
  watch.Restore();
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // stopped with the program that started it
  if (getppid() != parent) _exit(kExitInternalFault);
  dup2(r.out, STDOUT_FILENO);
  dup2(r.err, STDERR_FILENO);
  for (const Child& other : renders) {
    if (other.out > STDERR_FILENO) close(other.out);
    if (other.err > STDERR_FILENO && other.err != other.out) close(other.err);
  }
  int status = kExitInternalFault;
  try {
    status = render(i);
  } catch (...) {
    std::fprintf(stderr, "%s: internal fault\n", kProgram);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int WorseExit(int a, int b) {
  const auto rank = [](int status) { return status == kExitSuccess ? 0 : status == kExitBadInput ? 1 : 2; };
  const int worse = rank(a) >= rank(b) ? a : b;
  return rank(worse) == 2 ? kExitInternalFault : worse;
}

int RenderBatch(const std::vector<std::string>& inputs, int jobs, bool progress,
                const std::function<int(std::size_t)>& render) {
  const std::size_t count = inputs.size();
  const std::size_t most = static_cast<std::size_t>(jobs > 0 ? jobs : AvailableProcessors());
  const bool oneFile = OneFile(STDOUT_FILENO, STDERR_FILENO);
  std::vector<Child> renders(count);
  std::vector<std::size_t> running;
  std::size_t next = 0;     // the first input not started
  std::size_t printed = 0;  // the first input not printed
  int status = kExitSuccess;
  BatchProgress line(progress, count);
  Watch watch;
  std::fflush(stdout);
  std::fflush(stderr);

  const auto reap = [&](bool block) {
    bool any = false;
    for (std::size_t k = 0; k < running.size();) {
      Child& r = renders[running[k]];
      int waitStatus = 0;
      pid_t ended = 0;
      do {
        ended = waitpid(r.pid, &waitStatus, block ? 0 : WNOHANG);
      } while (ended < 0 && errno == EINTR);
      if (ended == 0) {
        ++k;
        continue;
      }
      if (ended < 0) waitStatus = W_EXITCODE(kExitInternalFault, 0);
      Collect(r, waitStatus, inputs[running[k]]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      any = true;
    }
    return any;
  };
  const auto print = [&](Child& r) {
    WriteAll(STDOUT_FILENO, r.said);
    WriteAll(STDERR_FILENO, r.saidError);
    status = WorseExit(status, r.status);
    r.said.clear();
    r.saidError.clear();
    r.said.shrink_to_fit();
    r.saidError.shrink_to_fit();
  };

  while (interruption == 0) {
    while (running.size() < most && next < count) {
      Start(renders, next, inputs[next], oneFile, watch, render);
      if (renders[next].pid < 0 && !running.empty()) {
        // Out of processes or memory for the moment: again once one has ended.
        renders[next] = Child{};
        break;
      }
      if (renders[next].pid >= 0) running.push_back(next);
      ++next;
    }
    const bool ended = reap(false);
    if (printed < count && renders[printed].finished) {
      line.Clear();
      for (; printed < count && renders[printed].finished; ++printed) print(renders[printed]);
    }
    if (printed == count) break;
    std::size_t done = 0;
    for (const Child& r : renders) done += r.finished;
    line.Draw(done);
    // A look at the signals that came meanwhile, or the wait for the next one.
    watch.Wait(ended ? 0.0 : line.SecondsUntilShown());
  }

  if (interruption != 0) {
    // Every render still running is stopped and waited for; the ones that
    // ended are said in order, as far as they go.
    for (std::size_t i : running) kill(renders[i].pid, interruption);
    reap(true);
    line.Clear();
    for (Child& r : renders) {
      if (r.finished) print(r);
      CloseCaptures(r);
    }
    const int signal = interruption;
    watch.Restore();
    std::raise(signal);
    return 128 + signal;  // as a shell says it, should the signal's handler return
  }
  return status;
}

std::string ReadInputList(const std::string& list, std::vector<std::string>& inputs) {
  const bool standard = list == kStandardStream;
  const std::string shown = standard ? "--from - (standard input)" : "--from '" + list + "'";
  const int fd = standard ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return shown + ": cannot read the list: " + std::strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!standard) close(fd);
    return shown + " is a folder, not a list of inputs";
  }
  std::string text;
  char buffer[1 << 14];
  int why = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      why = errno;
      break;
    }
  }
  if (!standard) close(fd);
  if (why != 0) return shown + ": cannot read the list: " + std::strerror(why);
  std::size_t line = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    ++line;
    const std::string path = text.substr(at, end - at);
    at = end + 1;
    if (path.empty()) continue;
    if (path.find('\0') != std::string::npos) {
      return shown + ", line " + std::to_string(line) + ": holds a NUL byte, which no file name can";
    }
    inputs.push_back(path);
  }
  return "";
}

}  // namespace sondrel::render
