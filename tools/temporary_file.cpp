#include "tools/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sondrel::render {

namespace {

// ---- The hidden names still standing, for a signal handler to remove. ----

constexpr int kNameSlots = 8;  // audio, plot, preset and standard input, each with room to spare
constexpr std::size_t kPathBytes = 4096;
char hiddenNames[kNameSlots][kPathBytes];
volatile std::sig_atomic_t nameStands[kNameSlots];

void Register(const std::string& path) {
  for (int i = 0; i < kNameSlots; ++i) {
    if (nameStands[i] == 0 && path.size() < kPathBytes) {
      std::memcpy(hiddenNames[i], path.c_str(), path.size() + 1);
      nameStands[i] = 1;
      return;
    }
  }
}

void Unregister(const std::string& path) {
  for (int i = 0; i < kNameSlots; ++i) {
    if (nameStands[i] != 0 && path == hiddenNames[i]) nameStands[i] = 0;
  }
}

// Every catchable signal whose default action ends the program.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

constexpr std::string_view kSizeLimitLine = "sondrel-render: file size limit exceeded (ulimit -f)\n";

extern "C" void RemoveHiddenNamesAndStop(int signal) {
  for (int i = 0; i < kNameSlots; ++i) {
    if (nameStands[i] != 0) unlink(hiddenNames[i]);
  }
  if (signal == SIGXFSZ) {
    const ssize_t ignored = write(STDERR_FILENO, kSizeLimitLine.data(), kSizeLimitLine.size());
    static_cast<void>(ignored);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered as the handler returns, with its default action
}

// No ending signal between making a name and noting it, or between taking it
// away and forgetting it.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = EndingSignals();
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The name through which an unnamed file's descriptor can be linked.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A hidden name in folder not standing yet, of six letters and digits.
std::string HiddenName(const std::string& folder) {
  static std::uint64_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/.sondrel-";
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    name += kLetters[(x >> 33) % (sizeof kLetters - 1)];
  }
  return name;
}

constexpr int kNameTries = 100;

}  // namespace

TemporaryFile::~TemporaryFile() { Discard(); }

int TemporaryFile::Create(const std::string& folder) {
  Discard();
  folder_ = folder;
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (access(ProcPath(fd).c_str(), F_OK) == 0) {
      fd_ = fd;
      return 0;
    }
    close(fd);  // it could never be linked
  }
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string name = HiddenName(folder);
    int made = -1;
    int why = 0;
    {
      const SignalsHeld held;
      made = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      why = errno;
      if (made >= 0) Register(name);
    }
    if (made >= 0) {
      fd_ = made;
      name_ = name;
      return 0;
    }
    if (why != EEXIST) return why;
  }
  return EEXIST;
}

int TemporaryFile::LinkAs(const std::string& target) {
  struct stat old {};
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Only root gives a file away; any member of the group may still give it that.
      const int groupOnly = fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
      static_cast<void>(groupOnly);  // else it stays the program's own
    }
    if (fchmod(fd_, old.st_mode & 07777) != 0) return errno;
  }
  if (!Named()) {
    if (linkat(AT_FDCWD, ProcPath(fd_).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      Discard();
      return 0;
    }
    if (errno != EEXIST) return errno;
    // Something stands there: linked under a hidden name, then renamed over it.
    for (int tries = 0; tries < kNameTries && !Named(); ++tries) {
      const std::string name = HiddenName(folder_);
      int why = 0;
      {
        const SignalsHeld held;
        const int linked = linkat(AT_FDCWD, ProcPath(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        why = errno;
        if (linked == 0) {
          Register(name);
          name_ = name;
        }
      }
      if (!Named() && why != EEXIST) return why;
    }
    if (!Named()) return EEXIST;
  }
  if (std::rename(name_.c_str(), target.c_str()) != 0) return errno;
  {
    const SignalsHeld held;
    Unregister(name_);
    name_.clear();
  }
  Discard();
  return 0;
}

void TemporaryFile::Unname() {
  if (!Named()) return;
  const SignalsHeld held;
  unlink(name_.c_str());
  Unregister(name_);
  name_.clear();
}

void TemporaryFile::Discard() {
  Unname();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string TemporaryFile::WhyWritingFailed(int error, bool inTemporaryFolder) const {
  struct statvfs space {};
  const bool full =
      error == ENOSPC || error == EDQUOT || (fd_ >= 0 && fstatvfs(fd_, &space) == 0 && space.f_bavail == 0);
  if (full) {
    return "no space is left in " + (inTemporaryFolder ? "the folder for temporary files '" + folder_ + "' (TMPDIR)"
                                                       : "folder '" + folder_ + "'");
  }
  return error != 0 ? std::strerror(error) : "";
}

void RemoveTemporariesOnSignals() {
  struct sigaction handler {};
  handler.sa_handler = RemoveHiddenNamesAndStop;
  handler.sa_mask = EndingSignals();
  const auto install = [&](int s) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(s, &handler, nullptr);
  };
  for (int s : kEndingSignals) install(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
}

}  // namespace sondrel::render
