#include "host/io/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/errors.h"

namespace rigsim {

namespace {

// Names already taken by another process are skipped; this many tries
// means something else is wrong with the directory.
constexpr int kNameTries = 100;

std::string freshName(const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  return ".rigsim-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + suffix;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).string();
}

void flushToDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    throw OutputError(std::strerror(error));
  }
  close(fd);
}

}  // namespace

std::string directoryOf(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

ScratchFile::ScratchFile(const std::string& directory,
                         const std::string& suffix) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    name_ = freshName(suffix);
    path_ = joinPath(directory, name_);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
    if (fd >= 0) {
      close(fd);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw OutputError("cannot create a file in '" + directory +
                    "': " + std::strerror(errno));
}

ScratchFile::~ScratchFile() {
  if (!moved_) std::remove(path_.c_str());
}

void ScratchFile::moveTo(const std::string& target) {
  flushToDisk(path_);
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    throw OutputError(std::strerror(errno));
  }
  moved_ = true;
}

void replaceFile(const std::string& path,
                 const std::function<void(const std::string&)>& write) {
  try {
    ScratchFile scratch(directoryOf(path), std::filesystem::path(path).extension().string());
    write(scratch.path());
    scratch.moveTo(path);
  } catch (const OutputError& failure) {
    throw OutputError("cannot write '" + path + "': " + failure.what());
  }
}

}  // namespace rigsim
