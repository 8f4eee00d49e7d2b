// Files that exist only while the renderer works on them: an output until it
// is complete, and standard input buffered for a format that must seek. Each
// is unnamed where the file system allows it (O_TMPFILE), so that nothing is
// left behind whatever ends the program, SIGKILL included, and is given its
// name only once complete. Elsewhere it takes a short hidden name in its
// folder (".sondrel-XXXXXX", so that an output's name of any valid length
// still has room beside it), which every catchable signal that ends the
// program removes before the program ends as that signal would have; only
// SIGKILL leaves it.
#pragma once

#include <string>

namespace sondrel::render {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();  // discards a file not yet linked

  // A new empty file in folder, open for reading and writing, with the
  // permissions a new file gets; errno's value on failure, else 0.
  int Create(const std::string& folder);
  int Descriptor() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  // Whether it stands under a name of its own meanwhile.
  bool Named() const { return !name_.empty(); }
  // The name it stands under, when Named.
  const std::string& Name() const { return name_; }

  // The complete file under target, replacing what stands there (whose mode,
  // owner and group it takes first, where the program may set them); errno's
  // value on failure, when the file is still unlinked or under its own name.
  int LinkAs(const std::string& target);
  // Takes away its name at once (for a file that is only read back).
  void Unname();
  // Closes the file and removes its name, if it has one.
  void Discard();
  // Why writing into the file failed, error being errno's value then (or
  // 0): its folder full ("no space is left in folder 'x'", or in "the folder
  // for temporary files 'x' (TMPDIR)" when it is that one), else what the
  // system says of error; empty when neither tells.
  std::string WhyWritingFailed(int error, bool inTemporaryFolder) const;

 private:
  int fd_ = -1;
  std::string folder_;
  std::string name_;  // its hidden name, where it has one
};

// Every catchable signal whose default action ends the program then removes
// the hidden names still standing, and ends the program as that signal does
// (SIGXFSZ, the file size limit, says so in one line first). A signal that the
// program was started ignoring stays ignored.
void RemoveTemporariesOnSignals();

}  // namespace sondrel::render
