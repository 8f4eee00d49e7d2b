// Where an output goes, by what stands at its path. A file is written under a
// temporary name beside it and renamed over it only once complete, so that a
// render that fails leaves what was there. What is not a regular file is
// never replaced: a symbolic link is followed, and its final target (which
// may not exist yet) is the file written beside and renamed over; a FIFO or a
// character device is written as a stream, as '-' writes standard output,
// once the whole file is complete; a terminal, a folder or anything else is
// refused in one line. The temporaries of a stream lie in the folder for
// temporary files.
#pragma once

#include <string>
#include <vector>

#include "tools/temporary_file.h"

namespace sondrel::render {

// The name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

enum class OutputKind {
  File,    // created or replaced through a temporary file beside it
  Stream,  // standard output, a FIFO or a character device: written into once complete
};

struct OutputPlace {
  OutputKind kind = OutputKind::File;
  std::string file;  // the file to create or replace (a link's final target); the path of a stream
};

// What the path names, as the rule above reads it; an InputError for what
// cannot be written (a folder, a socket, a block device, a terminal, a
// missing folder, a loop of links). Nothing is opened or written.
OutputPlace PlaceOf(const std::string& path);

// One path that a command line reads or writes, with what it is for.
struct PathUse {
  std::string role;  // read: "input", "loaded preset", "machine library"; written: "output", "plot", "preset", ...
  std::string path;  // as given; '-' for standard input or output
  bool written;
};

// An InputError, before anything is written, when a written path is a file
// that another use reads or writes, however the two are spelled: what stands
// at each path is told by its device and inode (standard input's and
// output's for '-'), and a path where nothing stands yet by the name its
// links end at. Character devices (/dev/null) are no files and may take
// several outputs; two uses of standard output never may.
void RefuseSharedFiles(const std::vector<PathUse>& uses);

// The folder of --output-dir, made with its parents when it does not exist
// yet (at a dangling link's target); an InputError when something other than
// a folder stands there, or it cannot be made.
void MakeFolder(const std::string& path);

// One output: a temporary file (temporary_file.h), created at once so that
// an unwritable place shows before the render, that takes the output's place
// on Commit: beside a file, in the folder for temporary files for a stream.
// A file replaced keeps its mode, and its owner and group where the program
// may give them; another hard link to it keeps the file it was.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();  // abandons an uncommitted file

  // Creates the temporary file and returns a descriptor of its own open on
  // it for reading and writing, which the caller closes; an InputError when
  // the place cannot be written.
  int Open(const std::string& path);
  // The file's descriptor that stays open until Commit, for what reads it
  // back or mends it in place once the writer's is closed.
  int Descriptor() const { return temporary_.Descriptor(); }
  bool Streams() const { return place_.kind == OutputKind::Stream; }
  // Why writing the temporary file failed, error being errno's value then
  // (or 0): its folder full ("no space is left in folder 'x'", the folder for
  // temporary files for a stream), else what the system says of error;
  // empty when neither tells.
  std::string WhyWritingFailed(int error) const;
  // The finished temporary file into its place: linked or renamed over it,
  // or copied into the stream.
  void Commit();
  // Removes the temporary file; the output's place is not touched.
  void Abandon();

 private:
  std::string path_;
  OutputPlace place_;
  TemporaryFile temporary_;
  int stream_ = -1;  // a character device, opened with the temporary file
};

}  // namespace sondrel::render
