#include "host/io/scratch_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/base/errors.h"

namespace rigsim {

namespace {

// Names already taken by another process are skipped; this many tries
// means something else is wrong with the directory.
constexpr int kNameTries = 100;
// Links followed before a chain is taken for a loop, as the kernel does.
constexpr int kLinksFollowed = 40;

// The scratch files in the making, for a signal handler to remove.  A
// handler may call neither malloc nor anything that locks, so the paths
// live in slots that, once made, stay for the life of the process: a slot
// is claimed, filled, then marked live, and the handler reads only live
// slots.  The slots come in blocks made as more files are in the making at
// once (a sweep keeps a file per run in flight, as many as its --jobs):
// kSlotBlocks blocks of kBlockSlots hold 65,536 files, and a file beyond
// that is refused rather than left on a signal.
constexpr int kBlockSlots = 64;
constexpr int kSlotBlocks = 1024;
enum SlotState : int { kFree, kClaimed, kLive };
struct SignalSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
struct SlotBlock {
  SignalSlot slots[kBlockSlots];
};
std::atomic<SlotBlock*> slotBlocks[kSlotBlocks];

// Claims a free slot of `block` for `path`; -1 when all are taken.
int claimIn(SlotBlock& block, const std::string& path) {
  for (int i = 0; i < kBlockSlots; ++i) {
    int expected = kFree;
    if (!block.slots[i].state.compare_exchange_strong(expected, kClaimed))
      continue;
    std::memcpy(block.slots[i].path, path.c_str(), path.size() + 1);
    block.slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

// The slot's number, or -1 for a path too long to hold or when every
// slot of every block is taken.
int registerForSignals(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int b = 0; b < kSlotBlocks; ++b) {
    SlotBlock* block = slotBlocks[b].load();
    if (block == nullptr) {
      // Made here, or by another thread at the same moment: one stays.
      auto* made = new SlotBlock;
      if (slotBlocks[b].compare_exchange_strong(block, made))
        block = made;
      else
        delete made;
    }
    const int i = claimIn(*block, path);
    if (i >= 0) return b * kBlockSlots + i;
  }
  return -1;
}

void unregisterForSignals(int slot) {
  if (slot >= 0)
    slotBlocks[slot / kBlockSlots].load()->slots[slot % kBlockSlots].state.store(
        kFree);
}

// A signal that comes while other threads are making scratch files: the
// handler sets `dying`, so that no file is begun after it, and waits for
// those in the making (`creating`) to exist before it removes them.  A
// thread making a file blocks the two signals meanwhile, so that the
// handler never waits for the thread it runs on.
std::atomic<bool> dying{false};
std::atomic<int> creating{0};

class Creation {
 public:
  Creation() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &before_);
    creating.fetch_add(1);
  }
  ~Creation() {
    creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;
  static bool ending() { return dying.load(); }

 private:
  sigset_t before_;
};

extern "C" void removeScratchFilesAndDie(int signalNumber) {
  dying.store(true);
  // At most two seconds: a thread stopped in the middle of open() by the
  // kernel must not keep the program from ending.
  for (int waited = 0; creating.load() > 0 && waited < 2000; ++waited) {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  for (std::atomic<SlotBlock*>& made : slotBlocks) {
    SlotBlock* block = made.load();
    if (block == nullptr) break;  // blocks are made in order
    for (SignalSlot& slot : block->slots)
      if (slot.state.load() == kLive) unlink(slot.path);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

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

std::string finalTarget(const std::string& path) {
  std::filesystem::path target = path;
  std::error_code error;
  for (int link = 0; link < kLinksFollowed; ++link) {
    if (!std::filesystem::is_symlink(target, error)) return target.string();
    const auto next = std::filesystem::read_symlink(target, error);
    if (error) return target.string();
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  throw OutputError("too many levels of symbolic links at '" + path + "'");
}

ScratchFile::ScratchFile(const std::string& directory,
                         const std::string& suffix) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    name_ = freshName(suffix);
    path_ = joinPath(directory, name_);
    // Registered before it exists, so that no moment leaves a file the
    // handler does not know of; none begun once a signal is ending the
    // program.
    const Creation creation;
    if (Creation::ending())
      throw OutputError("cannot create a file in '" + directory +
                        "': the program is ending");
    signalSlot_ = registerForSignals(path_);
    if (signalSlot_ < 0)
      throw OutputError("cannot create a file in '" + directory +
                        "': too many files in the making at once (or its "
                        "path is too long)");
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
    if (fd >= 0) {
      close(fd);
      return;
    }
    const int error = errno;
    unregisterForSignals(signalSlot_);
    signalSlot_ = -1;
    if (error != EEXIST) {
      errno = error;
      break;
    }
  }
  throw OutputError("cannot create a file in '" + directory +
                    "': " + std::strerror(errno));
}

ScratchFile::~ScratchFile() {
  if (!moved_) std::remove(path_.c_str());
  unregisterForSignals(signalSlot_);
}

void ScratchFile::moveTo(const std::string& target) {
  flushToDisk(path_);
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      chmod(path_.c_str(), existing.st_mode & 07777) != 0)
    throw OutputError(std::strerror(errno));
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    throw OutputError(std::strerror(errno));
  }
  moved_ = true;
}

void replaceFile(const std::string& path,
                 const std::function<void(const std::string&)>& write) {
  try {
    const std::string target = finalTarget(path);
    ScratchFile scratch(directoryOf(target),
                        std::filesystem::path(target).extension().string());
    write(scratch.path());
    scratch.moveTo(target);
  } catch (const OutputError& failure) {
    throw OutputError("cannot write '" + path + "': " + failure.what());
  }
}

void removeScratchFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = removeScratchFilesAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    sigaddset(&action.sa_mask, signalNumber);
  }
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace rigsim
