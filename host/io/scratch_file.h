// A file written under a scratch name and then renamed onto its real path,
// so that the real path never holds a partly written file.
#pragma once

#include <functional>
#include <string>

namespace rigsim {

class ScratchFile {
 public:
  // Creates an empty file of a fresh name in `directory`, ending in
  // `suffix`.  The name carries nothing of the user's text.  Throws
  // OutputError when the directory does not take new files.
  ScratchFile(const std::string& directory, const std::string& suffix);
  ~ScratchFile();  // removes the file unless it was moved into place

  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }  // within the directory

  // Flushes the file to disk and renames it to `target`, which it
  // replaces; a file replaced keeps its permission bits.
  void moveTo(const std::string& target);

 private:
  std::string name_;
  std::string path_;
  int signalSlot_ = -1;  // where the signal handler finds the path
  bool moved_ = false;
};

// The directory that holds `path` ("." for a bare file name).
std::string directoryOf(const std::string& path);

// The file that writing `path` replaces: where a symbolic link at `path`
// leads, through every link of a chain; otherwise `path` itself.  The
// link stays, and its target receives the new content.
std::string finalTarget(const std::string& path);

// Writes `path` (or the target of a link there) through a scratch file:
// `write` fills the file at the path it is given and throws OutputError
// with a reason when it fails.  Any failure leaves `path` as it was and
// removes the scratch file; the OutputError that leaves here names `path`.
void replaceFile(const std::string& path,
                 const std::function<void(const std::string&)>& write);

// Installs handlers of SIGINT and SIGTERM that remove every scratch file
// still in the making, then end the process by the same signal.
void removeScratchFilesOnSignal();

}  // namespace rigsim
