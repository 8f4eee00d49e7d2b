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

constexpr std::size_t kPathBytes = 4096;

// Links followed one by one, as the kernel does; more is a loop.
constexpr int kMostLinks = 40;

// A bare "out.wav" has an empty parent and gives ".", while "/tmp/out.wav" gives "/tmp".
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
    // readlink adds no terminator, so the string is built from the returned length.
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
    // A relative target counts from the link's own folder: "a/link" pointing to "../b/x.wav"
    // becomes "a/../b/x.wav".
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

// The folder a temporary file goes into, which must stand.
void CheckFolder(const std::string& folder, const std::string& path) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    throw InputError("cannot write '" + path + "': folder '" + folder + "' does not exist");
  }
  if (!fs::is_directory(folder, error)) {
    throw InputError("cannot write '" + path + "': '" + folder + "' is not a folder");
  }
}

// The whole of a finished file, from its start, into a stream.
bool CopyInto(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = pread(from, buffer.data(), buffer.size(), at);
    if (n <= 0) return n == 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    at += n;
  }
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
  // stat follows links, so a link to a FIFO or a character device is classed as a stream too.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {OutputKind::Stream, path};
    if (!S_ISREG(st.st_mode)) {
      throw InputError("output '" + path + "' is " + KindName(st.st_mode) + ", not a file or a stream");
    }
    struct stat link {};
    std::error_code error;
    const bool linked = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    // The link is resolved here because a rename onto the link's own name would replace the link
    // and not its target.
    return {OutputKind::File, linked ? fs::canonical(path, error).string() : path};
  }
  if (errno == ELOOP) throw InputError("output '" + path + "' is a loop of symbolic links");
  // A plain new name comes back unchanged, as the first lstat fails; a dangling link yields its
  // missing target.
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
  // The link is resolved first, since making a directory at a dangling link's own name fails: the
  // name is already taken.
  fs::create_directories(EndOfLinks(path), error);
  if (error) throw InputError("cannot make output folder '" + path + "': " + error.message());
}

PendingFile::~PendingFile() { Abandon(); }

int PendingFile::Open(const std::string& path) {
  path_ = path;
  place_ = PlaceOf(path);
  std::string folder;
  if (place_.kind == OutputKind::File) {
    folder = FolderOf(place_.file);
  } else {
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
    folder = fs::temp_directory_path(error).string();
  }
  CheckFolder(folder, path);
  if (const int why = temporary_.Create(folder); why != 0) {
    throw InputError("cannot write in folder '" + folder + "': " + std::strerror(why));
  }
  const int fd = fcntl(temporary_.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw InputError("cannot write '" + path + "': " + std::strerror(errno));
  return fd;
}

std::string PendingFile::WhyWritingFailed(int error) const { return temporary_.WhyWritingFailed(error, Streams()); }

void PendingFile::Commit() {
  if (place_.kind == OutputKind::File) {
    if (const int why = temporary_.LinkAs(place_.file); why != 0) {
      temporary_.Discard();
      throw InputError("cannot write '" + path_ + "': " + std::strerror(why));
    }
    return;
  }
  // Its name goes first, so that a reader that goes away leaves nothing.
  temporary_.Unname();
  int to = stream_;
  if (path_ == kStandardStream) {
    to = STDOUT_FILENO;
  } else if (to < 0) {
    to = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  const bool ok = to >= 0 && CopyInto(temporary_.Descriptor(), to);
  const std::string why = std::strerror(errno);
  if (to >= 0 && to != STDOUT_FILENO) close(to);
  stream_ = -1;
  temporary_.Discard();
  if (!ok) throw InputError("cannot write " + StreamName(path_) + ": " + why);
}

void PendingFile::Abandon() {
  if (stream_ >= 0) close(stream_);
  stream_ = -1;
  temporary_.Discard();
}

}  // namespace sondrel::render
