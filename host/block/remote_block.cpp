#include "host/block/remote_block.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/block/block_protocol.h"
#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/block/library.h"

namespace rigsim {
namespace {

using blockprotocol::Header;
using blockprotocol::Reply;
using blockprotocol::Request;

constexpr const char* kServerName = "rigblock.exe";

// The PE header fields that tell a 32-bit Windows DLL.
constexpr std::uint16_t kMachineI386 = 0x14c;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kCharacteristicDll = 0x2000;

// Throws LibraryError unless `path` is a 32-bit Windows DLL, so that a wrong
// file is named before Wine starts.
void requireWindows32Dll(const std::string& path) {
  requireRegularFile(path);
  std::ifstream file(path, std::ios::binary);
  unsigned char dos[64] = {};
  file.read(reinterpret_cast<char*>(dos), sizeof dos);
  const std::string notDll = path + " is not a loadable block library: ";
  if (!file || dos[0] != 'M' || dos[1] != 'Z')
    throw LibraryError(notDll + "not a Windows DLL");
  std::uint32_t peOffset = 0;
  std::memcpy(&peOffset, dos + 0x3c, sizeof peOffset);
  unsigned char pe[24] = {};
  file.seekg(peOffset);
  file.read(reinterpret_cast<char*>(pe), sizeof pe);
  if (!file || std::memcmp(pe, "PE\0\0", 4) != 0)
    throw LibraryError(notDll + "not a Windows DLL");
  std::uint16_t machine = 0, characteristics = 0;
  std::memcpy(&machine, pe + 4, sizeof machine);
  std::memcpy(&characteristics, pe + 22, sizeof characteristics);
  if (machine == kMachineAmd64)
    throw LibraryError(notDll +
                       "a 64-bit Windows library; the block server loads "
                       "32-bit (i386) libraries only");
  if (machine != kMachineI386)
    throw LibraryError(notDll + "not a 32-bit (i386) Windows library");
  if ((characteristics & kCharacteristicDll) == 0)
    throw LibraryError(notDll + "a Windows program, not a DLL");
}

std::string absolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

bool isExecutable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// `program` as execvp would find it, or empty.
std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return isExecutable(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (isExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool writeAll(int fd, const void* buffer, std::size_t size) {
  const auto* at = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t put = write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool readAll(int fd, void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string describeExit(int status) {
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

RemoteBlock::RemoteBlock(const std::string& path, bool variableStepSolver)
    : Block(path) {
  requireWindows32Dll(path);
  const std::string wineSetting = setting("RIGSIM_WINE", "wine");
  const std::string wine = findProgram(wineSetting);
  if (wine.empty())
    throw LibraryError("cannot run the 32-bit Windows library " + path +
                       ": Wine (" + wineSetting +
                       ") is not installed or not on the PATH; install wine "
                       "and wine32, or set RIGSIM_WINE");
  const std::string server =
      setting("RIGSIM_BLOCK_SERVER", folderOf(path) + "/" + kServerName);
  if (access(server.c_str(), R_OK) != 0)
    throw LibraryError("cannot run the 32-bit Windows library " + path +
                       ": no block server at " + server +
                       " (build it with scripts/build-win32, or set "
                       "RIGSIM_BLOCK_SERVER)");
  startServer(wine, absolutePath(server), absolutePath(path),
              variableStepSolver);
  try {
    readDeclaration();
  } catch (...) {
    stopServer();
    throw;
  }
}

RemoteBlock::~RemoteBlock() {
  try {
    terminate();
  } catch (const RunError&) {
    // A failing terminate at teardown has nobody left to tell; the run's
    // own outcome was reported already.
  }
  stopServer();
}

void RemoteBlock::startServer(const std::string& wine,
                              const std::string& server,
                              const std::string& library,
                              bool variableStepSolver) {
  // A server that ends mid-run must show as an error of the run, not end
  // rigsim through a write into a closed pipe.
  signal(SIGPIPE, SIG_IGN);
  int requests[2], replies[2];
  if (pipe2(requests, O_CLOEXEC) != 0) throw LibraryError("pipe failed");
  if (pipe2(replies, O_CLOEXEC) != 0) {
    close(requests[0]);
    close(requests[1]);
    throw LibraryError("pipe failed");
  }
  std::vector<std::string> arguments = {wine, server, library};
  if (!variableStepSolver) arguments.push_back("--fixed-step");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  server_ = fork();
  if (server_ == 0) {
    dup2(requests[0], STDIN_FILENO);
    dup2(replies[1], STDOUT_FILENO);
    // Wine's own diagnostics would bury the block's messages.
    setenv("WINEDEBUG", "-all", 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(requests[0]);
  close(replies[1]);
  if (server_ < 0) {
    close(requests[1]);
    close(replies[0]);
    throw LibraryError("cannot start the block server: fork failed");
  }
  toServer_ = requests[1];
  fromServer_ = replies[0];
}

void RemoteBlock::stopServer() {
  if (toServer_ >= 0) close(toServer_);
  if (fromServer_ >= 0) close(fromServer_);
  toServer_ = fromServer_ = -1;
  if (server_ > 0) {
    int status = 0;
    while (waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
  }
}

template <typename Failure>
void RemoteBlock::serverGone(const char* what) {
  std::string how = "its pipe closed";
  if (server_ > 0) {
    close(toServer_);
    close(fromServer_);
    toServer_ = fromServer_ = -1;
    int status = 0;
    if (waitpid(server_, &status, 0) == server_) how = describeExit(status);
    server_ = -1;
  }
  terminated_ = true;  // nobody is left to terminate
  throw Failure(fileName() + ": the block server ended during " + what +
                " at t = " + formatNumber(time_) + " (" + how + ")");
}

template <typename Failure>
std::uint32_t RemoteBlock::receive(const char* what) {
  Header header{};
  if (fromServer_ < 0 || !readAll(fromServer_, &header, sizeof header))
    serverGone<Failure>(what);
  reply_.resize(header.length);
  if (!readAll(fromServer_, reply_.data(), reply_.size()))
    serverGone<Failure>(what);
  return header.kind;
}

void RemoteBlock::readDeclaration() {
  const std::uint32_t kind = receive<LibraryError>("the size query");
  blockprotocol::Reader in(reply_.data(), reply_.size());
  if (kind == static_cast<std::uint32_t>(Reply::LibraryError))
    throw LibraryError(in.getString());
  if (kind != static_cast<std::uint32_t>(Reply::Declaration))
    throw LibraryError(fileName() + ": the block server answered the size "
                                    "query with message " +
                       std::to_string(kind));
  try {
    sizesReply_.resize(sizes::kCount);
    in.getArray(sizesReply_.data(), sizesReply_.size());
    stateCount_ = in.get<std::int32_t>();
    zeroCrossingCount_ = in.get<std::int32_t>();
    options_ = in.get<std::uint32_t>();
    const auto inputs = in.get<std::uint32_t>();
    for (std::uint32_t p = 0; p < inputs; ++p) {
      inputWidths_.push_back(in.get<std::int32_t>());
      directFeedthrough_.push_back(in.get<std::uint32_t>() != 0);
      inputElementCount_ += inputWidths_.back();
    }
    const auto outputs = in.get<std::uint32_t>();
    for (std::uint32_t p = 0; p < outputs; ++p) {
      outputWidths_.push_back(in.get<std::int32_t>());
      outputElementCount_ += outputWidths_.back();
    }
    const auto dworks = in.get<std::uint32_t>();
    for (std::uint32_t i = 0; i < dworks; ++i) {
      DWorkVector vector;
      vector.name = in.getString();
      vector.width = in.get<std::int32_t>();
      vector.dataType = in.get<std::int32_t>();
      dworkInfo_.push_back(vector);
    }
  } catch (const blockprotocol::ProtocolError& error) {
    throw LibraryError(fileName() + ": the block server's declaration is "
                                    "malformed: " +
                       error.what());
  }
  allocateSignals();
}

template <typename Failure>
void RemoteBlock::exchange(std::uint32_t request, const char* what) {
  const blockprotocol::Traffic& traffic = *blockprotocol::trafficOf(request);
  blockprotocol::Writer body;
  body.put(time_);
  body.put(input_);
  body.put<std::uint32_t>(majorStep_);
  if (traffic.sendsStates)
    body.putArray(signals_.states.data(), signals_.states.size());
  const Header header{request,
                      static_cast<std::uint32_t>(body.bytes().size())};
  if (toServer_ < 0 || !writeAll(toServer_, &header, sizeof header) ||
      !writeAll(toServer_, body.bytes().data(), body.bytes().size()))
    serverGone<Failure>(what);

  const std::uint32_t kind = receive<Failure>(what);
  blockprotocol::Reader in(reply_.data(), reply_.size());
  try {
    if (kind == static_cast<std::uint32_t>(Reply::RunError))
      throw RunError(in.getString());
    if (kind == static_cast<std::uint32_t>(Reply::LibraryError))
      throw LibraryError(in.getString());
    if (kind != static_cast<std::uint32_t>(Reply::Done))
      throw Failure(fileName() + ": the block server answered " + what +
                    " with message " + std::to_string(kind));
    if (in.get<std::uint32_t>() != 0) resetRequested_ = true;
    const std::uint32_t sections = traffic.replySections;
    using namespace blockprotocol::section;
    if (sections & kSampleTimes) {
      sampleTimes_.resize(in.get<std::uint32_t>());
      for (SampleTime& st : sampleTimes_) {
        st.period = in.get<double>();
        st.offset = in.get<double>();
        st.kind = static_cast<SampleTimeKind>(in.get<std::uint32_t>());
      }
    }
    if (sections & kStates)
      in.getArray(signals_.states.data(), signals_.states.size());
    if (sections & kDerivatives) {
      in.getArray(signals_.derivatives.data(), signals_.derivatives.size());
      in.getArray(signals_.disabled.data(), signals_.disabled.size());
    }
    if (sections & kZeroCrossings)
      in.getArray(signals_.zeroCrossings.data(), signals_.zeroCrossings.size());
    if (sections & kOutputs)
      for (std::vector<double>& port : signals_.outputs)
        in.getArray(port.data(), port.size());
    if (sections & kDWork)
      for (std::vector<double>& cells : signals_.dwork)
        in.getArray(cells.data(), cells.size());
  } catch (const blockprotocol::ProtocolError& error) {
    throw Failure(fileName() + ": the block server's reply to " + what +
                  " is malformed: " + error.what());
  }
}

void RemoteBlock::call(std::uint32_t request) {
  started_ = true;
  exchange<RunError>(request, blockprotocol::trafficOf(request)->method);
}

void RemoteBlock::initializeSampleTimes() {
  call(static_cast<std::uint32_t>(Request::InitializeSampleTimes));
}

void RemoteBlock::start() { call(static_cast<std::uint32_t>(Request::Start)); }

void RemoteBlock::initializeConditions() {
  call(static_cast<std::uint32_t>(Request::InitializeConditions));
}

void RemoteBlock::terminate() {
  if (!started_ || terminated_) return;
  terminated_ = true;
  call(static_cast<std::uint32_t>(Request::Terminate));
}

void RemoteBlock::outputs(bool majorStep) {
  majorStep_ = majorStep;
  call(static_cast<std::uint32_t>(Request::Outputs));
}

void RemoteBlock::update() {
  call(static_cast<std::uint32_t>(Request::Update));
}

void RemoteBlock::derivatives() {
  call(static_cast<std::uint32_t>(Request::Derivatives));
}

void RemoteBlock::zeroCrossings() {
  call(static_cast<std::uint32_t>(Request::ZeroCrossings));
}

bool RemoteBlock::takeResetRequest() {
  const bool requested = resetRequested_;
  resetRequested_ = false;
  return requested;
}

void RemoteBlock::restoreState(const std::vector<double>&,
                                const std::vector<std::vector<double>>&) {
  throw UsageError(fileName() + " runs in the block server, which cannot be given a saved state");
}

}  // namespace rigsim
