#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/errors.h"

namespace sondrel::render {

namespace fs = std::filesystem;

namespace {

// ---- Temporary files, and their removal when a signal ends the program. ----

constexpr int kTemporarySlots = 4;
constexpr std::size_t kPathBytes = 4096;
char temporaryPaths[kTemporarySlots][kPathBytes];
volatile std::sig_atomic_t temporaryInUse[kTemporarySlots];

void Register(const std::string& path) {
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (temporaryInUse[i] == 0 && path.size() < kPathBytes) {
      std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
      temporaryInUse[i] = 1;
      return;
    }
  }
}

void Unregister(const std::string& path) {
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (temporaryInUse[i] != 0 && path == temporaryPaths[i]) temporaryInUse[i] = 0;
  }
}

void Remove(const std::string& temporary) {
  unlink(temporary.c_str());
  Unregister(temporary);
}

extern "C" void RemoveTemporariesAndStop(int signal) {
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (temporaryInUse[i] != 0) unlink(temporaryPaths[i]);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Links followed one by one, as the kernel does; more is a loop.
constexpr int kMostLinks = 40;

std::string FolderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The name a dangling link comes to: its links followed to the first name
// that does not exist.
std::string EndOfLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) return at;
    if (!S_ISLNK(st.st_mode)) break;
    std::vector<char> target(kPathBytes);
    const ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
    if (n < 0) break;
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
    at = next.is_absolute() ? next.string() : (fs::path(FolderOf(at)) / next).string();
  }
  throw InputError("output '" + path + "' is a loop of symbolic links");
}

const char* KindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a file";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  return "something else";
}

// A new file in folder, named so that it is plainly unfinished, with the
// permissions an ordinary new file would get.
int CreateTemporary(const std::string& folder, const std::string& name, const std::string& path,
                    std::string& temporary) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    throw InputError("cannot write '" + path + "': folder '" + folder + "' does not exist");
  }
  if (!fs::is_directory(folder, error)) {
    throw InputError("cannot write '" + path + "': '" + folder + "' is not a folder");
  }
  const std::string pattern = (fs::path(folder) / ("." + name + ".partial-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // No signal between the file's creation and its registration, so that an
  // interrupted render always removes it.
  sigset_t interrupts;
  sigset_t before;
  sigemptyset(&interrupts);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  const int fd = mkstemp(buffer.data());
  const int why = errno;
  if (fd >= 0) Register(buffer.data());
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) throw InputError("cannot write in folder '" + folder + "': " + std::strerror(why));
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  temporary = buffer.data();
  return fd;
}

// The whole of a finished temporary file into a stream. The file is removed
// as soon as it is open, so that a reader that goes away leaves nothing.
bool CopyInto(const std::string& temporary, int to) {
  const int fd = open(temporary.c_str(), O_RDONLY);
  Remove(temporary);
  std::vector<char> buffer(1 << 16);
  bool ok = fd >= 0;
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
  }
  const int why = errno;
  if (fd >= 0) close(fd);
  errno = why;
  return ok;
}

std::string StreamName(const std::string& path) { return path == kStandardStream ? "standard output" : path; }

}  // namespace

OutputPlace PlaceOf(const std::string& path) {
  if (path == kStandardStream) {
    if (isatty(STDOUT_FILENO) != 0) {
      throw InputError(
          "standard output is a terminal, where audio is no use: redirect it to a file or a pipe "
          "(> out.wav, | play -t wav -), or name the output file");
    }
    return {OutputKind::Stream, path};
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {OutputKind::Stream, path};
    if (!S_ISREG(st.st_mode)) {
      throw InputError("output '" + path + "' is " + KindName(st.st_mode) + ", not a file or a stream");
    }
    struct stat link {};
    std::error_code error;
    const bool linked = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return {OutputKind::File, linked ? fs::canonical(path, error).string() : path};
  }
  if (errno == ELOOP) throw InputError("output '" + path + "' is a loop of symbolic links");
  return {OutputKind::File, EndOfLinks(path)};
}

namespace {

// What stands at a path a command line uses, as far as telling two apart goes.
struct Identity {
  enum Kind { Unknown, Node, Name } kind = Unknown;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // where nothing stands yet: the absolute name its links end at

  bool Same(const Identity& other) const {
    if (kind != other.kind || kind == Unknown) return false;
    return kind == Node ? device == other.device && inode == other.inode : name == other.name;
  }
};

Identity IdentityOf(const PathUse& use) {
  struct stat st {};
  const bool standard = use.path == kStandardStream;
  const int found = standard ? fstat(use.written ? STDOUT_FILENO : STDIN_FILENO, &st) : stat(use.path.c_str(), &st);
  if (found == 0) {
    if (S_ISCHR(st.st_mode)) return {};
    return {Identity::Node, st.st_dev, st.st_ino, ""};
  }
  // A missing input is refused by its reader; a written path may not exist yet.
  if (standard || !use.written) return {};
  try {
    std::error_code error;
    const std::string end = fs::weakly_canonical(fs::absolute(EndOfLinks(use.path), error), error).string();
    return error ? Identity{} : Identity{Identity::Name, 0, 0, end};
  } catch (const InputError&) {
    return {};  // a loop of links, refused where the output is placed
  }
}

// "output 'x.wav'", "standard input", with "the " before a role as the object.
std::string Named(const PathUse& use, bool object) {
  if (use.path == kStandardStream) return use.written ? "standard output" : "standard input";
  return (object ? "the " : "") + use.role + " '" + use.path + "'";
}

// What goes to standard output, for the one line that says two things would.
std::string WhatGoes(const PathUse& use) { return use.role == "output" ? "the audio" : "the " + use.role; }

}  // namespace

void RefuseSharedFiles(const std::vector<PathUse>& uses) {
  std::vector<Identity> identities;
  for (const PathUse& u : uses) identities.push_back(IdentityOf(u));
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (!uses[i].written) continue;
    // Against every file read first, then against the writes before it.
    for (const bool againstReads : {true, false}) {
      for (std::size_t j = 0; j < (againstReads ? uses.size() : i); ++j) {
        if (j == i || uses[j].written == againstReads) continue;
        const bool bothOut = !againstReads && uses[i].path == kStandardStream && uses[j].path == kStandardStream;
        if (bothOut) {
          throw InputError(WhatGoes(uses[j]) + " and " + WhatGoes(uses[i]) +
                           " would both go to standard output: name a file for one of them");
        }
        if (identities[i].Same(identities[j])) {
          throw InputError(Named(uses[i], false) + " is the same file as " + Named(uses[j], true));
        }
      }
    }
  }
}

void MakeFolder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw InputError("output folder '" + path + "' is " + KindName(st.st_mode));
    return;
  }
  if (errno == ELOOP) throw InputError("output folder '" + path + "' is a loop of symbolic links");
  std::error_code error;
  fs::create_directories(EndOfLinks(path), error);
  if (error) throw InputError("cannot make output folder '" + path + "': " + error.message());
}

PendingFile::~PendingFile() { Abandon(); }

int PendingFile::Open(const std::string& path) {
  path_ = path;
  place_ = PlaceOf(path);
  if (place_.kind == OutputKind::File) {
    return CreateTemporary(FolderOf(place_.file), fs::path(place_.file).filename().string(), path, temporary_);
  }
  if (path != kStandardStream) {
    struct stat st {};
    // A device is opened now, so that one that cannot be written shows
    // before the render; a FIFO would wait for its reader, so it is opened
    // once the file is complete.
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      stream_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (stream_ < 0) throw InputError("cannot write '" + path + "': " + std::strerror(errno));
      if (isatty(stream_) != 0) {
        close(stream_);
        stream_ = -1;
        throw InputError("output '" + path + "' is a terminal, where audio is no use: name a file");
      }
      fcntl(stream_, F_SETFL, fcntl(stream_, F_GETFL) & ~O_NONBLOCK);
    }
  }
  std::error_code error;
  return CreateTemporary(fs::temp_directory_path(error).string(), "sondrel-render-stream", path, temporary_);
}

void PendingFile::Commit() {
  const std::string temporary = temporary_;
  temporary_.clear();
  if (place_.kind == OutputKind::File) {
    if (std::rename(temporary.c_str(), place_.file.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      Remove(temporary);
      throw InputError("cannot write '" + path_ + "': " + why);
    }
    Unregister(temporary);
    return;
  }
  int to = stream_;
  if (path_ == kStandardStream) {
    to = STDOUT_FILENO;
  } else if (to < 0) {
    to = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  const bool ok = to >= 0 && CopyInto(temporary, to);
  const std::string why = std::strerror(errno);
  if (to < 0) Remove(temporary);
  if (to >= 0 && to != STDOUT_FILENO) close(to);
  stream_ = -1;
  if (!ok) throw InputError("cannot write " + StreamName(path_) + ": " + why);
}

void PendingFile::Abandon() {
  if (stream_ >= 0) close(stream_);
  stream_ = -1;
  if (!temporary_.empty()) {
    Remove(temporary_);
    temporary_.clear();
  }
}

void RemoveTemporariesOnInterrupt() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, RemoveTemporariesAndStop);
}

}  // namespace sondrel::render
