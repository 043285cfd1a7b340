// The files of a long run: written as the run goes, so that rigsim's memory
// does not grow with the number of rows, and removed, scratch files and
// all, when a signal ends rigsim before it is done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

// The distributed plant at rest: the solver takes a few long steps, and
// the rows of the grid are what the run costs.
const std::string kDistributed = "tamar_1998_rigblueprints_sf.mex";

// rigsim started without waiting for it, its output thrown away.
pid_t startRigsim(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {RIGSIM, "run", libraryPath(kDistributed)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
}

// A row every millisecond, into
// each kind of result file.
std::vector<std::string> gridRun(const Scratch& scratch, double stop) {
  return {"--stop", std::to_string(stop), "--dt", "0.001",
          "--out",  scratch.path("r.csv"), "--out", scratch.path("r.mat"),
          "--plot", scratch.path("r.png")};
}

// The largest resident size of a whole run, in kilobytes.
long peakKilobytes(const std::vector<std::string>& args) {
  const pid_t child = startRigsim(args);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return usage.ru_maxrss;
}

TEST(RunFiles, MemoryStaysFlatWhateverTheNumberOfRows) {
  // Holding every row until the end, eight times as many rows (100,000)
  // took 11 MB more; streamed, they take none.
  Scratch shortRun, longRun;
  const long few = peakKilobytes(gridRun(shortRun, 12.5));
  const long many = peakKilobytes(gridRun(longRun, 100));
  ASSERT_GT(few, 0);
  EXPECT_LT(many - few, 4 * 1024) << few << " kB against " << many << " kB";
  EXPECT_EQ(rigsim::readResults(longRun.path("r.csv")).time.size(), 100001u);
}

bool holdsScratchFile(const Scratch& scratch) {
  for (const std::string& name : scratch.files())
    if (name.rfind(".rigsim-", 0) == 0) return true;
  return false;
}

class SignalDuringWrite : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringWrite, RemovesEveryScratchFile) {
  Scratch scratch;
  const pid_t child = startRigsim(gridRun(scratch, 100));
  // The signal comes the moment a scratch file is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool seen = false;
  int status = 0;
  while (!seen && std::chrono::steady_clock::now() < deadline &&
         waitpid(child, &status, WNOHANG) == 0) {
    seen = holdsScratchFile(scratch);
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (seen) {
    kill(child, GetParam());
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(seen) << "no scratch file seen while rigsim ran";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam());
  EXPECT_TRUE(scratch.files().empty()) << "left behind: " << scratch.files().front();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWrite,
                         ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param_info) {
                           return std::string(param_info.param == SIGINT ? "SIGINT"
                                                                   : "SIGTERM");
                         });

}  // namespace
}  // namespace hosttest
