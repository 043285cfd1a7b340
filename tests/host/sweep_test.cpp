// rigsim sweep, end to end: the summary against lone runs of the same
// inputs, its independence of the number of jobs, runs that fail or stop
// as rows, and the sweeps it refuses before anything runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

const std::string kBall = "bouncing_ball_sf.mex";
const std::string kDistributed = "tamar_1998_rigblueprints_sf.mex";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A summary row: its fields up to the message, which comes last and may be
// quoted.
struct SummaryRow {
  std::vector<std::string> fields;
  std::string message;
};

std::vector<std::string> splitCommas(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.push_back("");
  return fields;
}

struct Summary {
  std::vector<std::string> headings;
  std::vector<SummaryRow> rows;

  std::size_t index(const std::string& heading) const {
    const auto at = std::find(headings.begin(), headings.end(), heading);
    if (at == headings.end()) ADD_FAILURE() << "no column " << heading;
    return static_cast<std::size_t>(at - headings.begin());
  }
  const std::string& at(std::size_t row, const std::string& heading) const {
    return rows[row].fields[index(heading)];
  }
};

Summary readSummary(const std::string& path) {
  std::stringstream in(slurp(path));
  Summary summary;
  std::string line;
  std::getline(in, line);
  summary.headings = splitCommas(line);
  const std::size_t numbered = summary.headings.size() - 1;
  while (std::getline(in, line)) {
    SummaryRow row;
    std::size_t cut = 0;
    for (std::size_t n = 0; n < numbered; ++n) cut = line.find(',', cut) + 1;
    row.fields = splitCommas(line.substr(0, cut - 1));
    row.message = line.substr(cut);
    if (row.message.size() >= 2 && row.message.front() == '"')
      row.message = row.message.substr(1, row.message.size() - 2);
    summary.rows.push_back(row);
  }
  return summary;
}

// The ball dropped, its input level raised from 0 and lowered from time
// {drop}: the first value makes an input table whose times do not increase,
// which the run refuses.
const std::vector<std::string> kBallSweep = {
    "--stop", "3", "--input", "0:1,{drop}:-0.25", "--vary", "drop=0:2:5"};

TEST(Sweep, SummaryAgreesWithLoneRunsWhateverTheJobs) {
  Scratch scratch;
  std::string progress;
  auto sweep = [&](const std::string& jobs, const std::string& name,
                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = kBallSweep;
    args.insert(args.end(), {"--jobs", jobs, "--out", scratch.path(name)});
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome outcome =
        runRigsimOn(scratch, libraryPath(kBall), args, "sweep");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    progress = outcome.err;
    return slurp(scratch.path(name));
  };
  const std::string alone = sweep("1", "one.csv");
  // Not a terminal: no progress unless asked for.
  EXPECT_EQ(progress, "");
  EXPECT_EQ(sweep("4", "four.csv", {"--keep", scratch.path("kept"), "--verbose"}),
            alone);
  // A line per ended run; the first value's run fails and is counted
  // apart from the four done.
  EXPECT_NE(progress.find(" elapsed, about "), std::string::npos) << progress;
  EXPECT_NE(progress.find("sweep: 4 done, 1 stopped or failed, 0 running, 0 left, "),
            std::string::npos)
      << progress;

  const Summary summary = readSummary(scratch.path("one.csv"));
  ASSERT_EQ(summary.rows.size(), 5u);
  // The ends of the range go in exactly as written.
  EXPECT_EQ(summary.at(0, "drop"), "0");
  EXPECT_EQ(summary.at(4, "drop"), "2");
  EXPECT_EQ(summary.at(0, "end"), "failed");
  EXPECT_NE(summary.rows[0].message.find("--input 0:1,0:-0.25"),
            std::string::npos) << summary.rows[0].message;
  EXPECT_EQ(summary.at(0, "height_max [m]"), "");

  for (std::size_t k = 1; k < summary.rows.size(); ++k) {
    const std::string input = "0:1," + summary.at(k, "drop") + ":-0.25";
    const std::string lone = "lone" + std::to_string(k) + ".csv";
    const Outcome outcome = runRigsim(
        scratch, kBall, {"--stop", "3", "--input", input, "--out", scratch.path(lone)});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The kept result is the lone run's result file.
    EXPECT_EQ(slurp(scratch.path("kept/run-" + std::to_string(k) + ".csv")),
              slurp(scratch.path(lone))) << input;
    const auto table = rigsim::readResults(scratch.path(lone));
    EXPECT_EQ(summary.at(k, "end"), "done");
    EXPECT_EQ(summary.rows[k].message, "");
    EXPECT_EQ(std::stod(summary.at(k, "end_time [s]")), table.time.back());
    for (const auto& output : table.columns) {
      const auto values = column(table, output.name);
      const auto low = std::min_element(values.begin(), values.end());
      const auto high = std::max_element(values.begin(), values.end());
      const std::string unit = " [" + output.unit + "]";
      const auto value = [&](const std::string& suffix, const std::string& u) {
        return std::stod(summary.at(k, output.name + suffix + u));
      };
      EXPECT_EQ(value("_min", unit), *low) << output.name << ", " << input;
      EXPECT_EQ(value("_min_time", " [s]"), table.time[low - values.begin()]);
      EXPECT_EQ(value("_max", unit), *high) << output.name << ", " << input;
      EXPECT_EQ(value("_max_time", " [s]"), table.time[high - values.begin()]);
      EXPECT_EQ(value("_final", unit), values.back());
    }
  }
}

// Each value is the short decimal a person would write for it, the one the
// input and the summary then carry.
TEST(Sweep, ValuesAreTheShortDecimalsOfTheRange) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(
      scratch, libraryPath(kBall),
      {"--stop", "0.1", "--input", "0:{level}", "--vary", "level=0.1:1.2:12",
       "--out", scratch.path("summary.csv")},
      "sweep");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Summary summary = readSummary(scratch.path("summary.csv"));
  const char* expected[] = {"0.1", "0.2", "0.3", "0.4", "0.5", "0.6",
                            "0.7", "0.8", "0.9", "1",   "1.1", "1.2"};
  ASSERT_EQ(summary.rows.size(), std::size(expected));
  for (std::size_t k = 0; k < summary.rows.size(); ++k)
    EXPECT_EQ(summary.at(k, "level"), expected[k]);
}

// The distributed plant's valve closed soon after it opened: the water
// hammer drains the end node and the run stops; closed later, it does not.
TEST(Sweep, RunThatStopsIsARowWithItsMessage) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(
      scratch, libraryPath(kDistributed),
      {"--solver", "dopri5", "--rtol", "1e-6", "--atol", "1e-8", "--stop", "5",
       "--input", "0:1,1.5:0,{close}:-1", "--vary", "close=2:8:2", "--out",
       scratch.path("summary.csv"), "--plot", scratch.path("summary.png"),
       "--plot-columns", "end_node_pressure_max,end_node_pressure_min",
       "--progress"},
      "sweep");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("2 runs: 1 done, 1 stopped early, 0 failed"),
            std::string::npos) << outcome.out;
  EXPECT_NE(outcome.err.find("sweep: 1 done, 1 stopped or failed, 0 running, 0 left"),
            std::string::npos) << outcome.err;
  const Summary summary = readSummary(scratch.path("summary.csv"));
  ASSERT_EQ(summary.rows.size(), 2u);
  EXPECT_EQ(summary.at(0, "end"), "stopped");
  EXPECT_NE(summary.rows[0].message.find("derivative of state x[3] is not finite"),
            std::string::npos) << summary.rows[0].message;
  EXPECT_LT(std::stod(summary.at(0, "end_time [s]")), 5.0);
  // What the run computed up to its stop is summarized.
  EXPECT_NE(summary.at(0, "end_node_pressure_max [Pa]"), "");
  EXPECT_EQ(summary.at(1, "end"), "done");
  EXPECT_EQ(summary.at(1, "end_time [s]"), "5");
  EXPECT_FALSE(slurp(scratch.path("summary.png")).empty());
}

struct BadSweep {
  const char* what;
  std::vector<std::string> args;
  std::string message;
};

std::vector<BadSweep> badSweeps() {
  return {
      {"placeholder without a variable",
       {"--input", "0:{rate}", "--vary", "rat=0:1:3"},
       "no --vary names the placeholder {rate}"},
      {"variable without a placeholder",
       {"--input", "0:{rate}", "--vary", "rate=0:1:3", "--vary", "stop=1:2:2"},
       "--vary stop: the --input template \"0:{rate}\" has no {stop}"},
      {"empty range", {"--input", "0:{rate}", "--vary", "rate=0:1:0"},
       "gives an empty range"},
      {"backwards range", {"--input", "0:{rate}", "--vary", "rate=1:0:3"},
       "the range runs backwards"},
      {"malformed variable", {"--input", "0:{rate}", "--vary", "rate=0..1"},
       "write NAME=FROM:TO:COUNT"},
      {"no variable", {"--input", "0:{rate}"}, "needs at least one --vary"},
      {"brace left open", {"--input", "0:{rate", "--vary", "rate=0:1:3"},
       "is never closed"},
      {"summary not CSV", {"--input", "0:{r}", "--vary", "r=0:1:2", "--out", "s.mat"},
       "needs one --out FILE.csv"},
      {"unknown plot column",
       {"--input", "0:{r}", "--vary", "r=0:1:2", "--plot", "s.png",
        "--plot-columns", "height_peak"},
       "\"height_peak\" is not a numeric column"},
      {"plot of two variables",
       {"--input", "{a}:{b}", "--vary", "a=0:1:2", "--vary", "b=0:1:2", "--plot",
        "s.png"},
       "--plot draws against one varied value"},
  };
}

void PrintTo(const BadSweep& use, std::ostream* os) { *os << use.what; }

class BadSweepTest : public ::testing::TestWithParam<BadSweep> {};

TEST_P(BadSweepTest, SaysWhatIsWrongAndRunsNothing) {
  const BadSweep& bad = GetParam();
  Scratch scratch;
  std::vector<std::string> args = {"--out", "summary.csv", "--keep", "kept"};
  args.insert(args.end(), bad.args.begin(), bad.args.end());
  const Outcome outcome = runRigsimOn(scratch, libraryPath(kBall), args, "sweep");
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_NE(outcome.err.find(bad.message), std::string::npos) << outcome.err;
  const auto left = scratch.files();
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
}

// The page draws every run's rows, which only the kept run files hold.
TEST(Sweep, PageNeedsKeptRuns) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(
      scratch, libraryPath(kBall),
      {"--input", "0:{r}", "--vary", "r=0:1:2", "--out", "summary.csv",
       "--html", "s.html"},
      "sweep");
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_NE(outcome.err.find("--html draws every run's rows: give --keep DIR too"),
            std::string::npos) << outcome.err;
  EXPECT_TRUE(scratch.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSweepTest, ::testing::ValuesIn(badSweeps()),
                         [](const auto& param_info) {
                           return caseName(param_info.param.what);
                         });

// rigsim sweep started without waiting for it, in `scratch`, its output in
// the scratch's stdout and stderr; `fileSize` above 0 limits the size of
// every file it writes, as a full disk would (writes past it fail with
// EFBIG rather than end the program).
pid_t startSweep(const Scratch& scratch, const std::string& library,
                 const std::vector<std::string>& args, rlim_t fileSize = 0) {
  std::vector<std::string> argv = {RIGSIM, "sweep", libraryPath(library)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const std::string out = scratch.path("stdout"), err = scratch.path("stderr");
  const std::string here = scratch.path("");
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(here.c_str()) != 0) _exit(126);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (fileSize > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSize, fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
}

Outcome finishSweep(const Scratch& scratch, pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = slurp(scratch.path("stdout"));
  outcome.err = slurp(scratch.path("stderr"));
  return outcome;
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    names.push_back(entry.path().filename().string());
  return names;
}

std::size_t scratchFilesIn(const std::string& directory) {
  std::size_t count = 0;
  for (const std::string& name : filesIn(directory))
    if (name.rfind(".rigsim-", 0) == 0) ++count;
  return count;
}

// 10^12 runs ended in std::bad_alloc (exit 1) once the
// list of points had filled the memory; 9 million took 171 s and 1.5 GB
// before the missing library was noticed.
TEST(Sweep, TooManyRunsAreRefusedAndTheLibraryCheckedFirst) {
  Scratch scratch;
  const auto started = std::chrono::steady_clock::now();
  const Outcome tooMany = runRigsimOn(
      scratch, libraryPath(kBall),
      {"--input", "0:{a},1:{b}", "--vary", "a=0:1:1000000", "--vary",
       "b=0:1:1000000", "--stop", "3", "--out", scratch.path("s.csv")},
      "sweep");
  EXPECT_EQ(tooMany.status, 2) << tooMany.err;
  EXPECT_NE(tooMany.err.find("more than the 1000000 a sweep may have"),
            std::string::npos) << tooMany.err;
  const Outcome missing = runRigsimOn(
      scratch, scratch.path("missing.mex"),
      {"--input", "0:{a},1:{b}", "--vary", "a=0:1:3000", "--vary",
       "b=0:1:3000", "--stop", "3", "--out", scratch.path("s.csv")},
      "sweep");
  EXPECT_EQ(missing.status, 3) << missing.err;
  EXPECT_NE(missing.err.find("missing.mex"), std::string::npos) << missing.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(scratch.files().empty()) << scratch.files().front();
}

const std::vector<std::string> kKeptBallSweep = {
    "--stop", "3", "--dt", "0.001", "--input", "0:{level}", "--vary",
    "level=0:1:3"};

std::vector<std::string> withArgs(std::vector<std::string> args,
                                  const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A --keep folder that takes no file (as a read-only
// file system) gave exit 0 and "3 done": a run file none of whose rows
// could be written was never committed, and its error was lost.  /proc/self
// takes no new file, even from root.
TEST(Sweep, KeptFilesThatCannotBeWrittenAreReportedWithExitFour) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(
      scratch, libraryPath(kBall),
      withArgs(kKeptBallSweep,
               {"--keep", "/proc/self", "--out", scratch.path("s.csv")}),
      "sweep");
  EXPECT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("cannot write '/proc/self/run-0.csv'"),
            std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("3 of 3 run files could not be kept"),
            std::string::npos) << outcome.err;
  // The summary is written all the same.
  EXPECT_EQ(readSummary(scratch.path("s.csv")).rows.size(), 3u);
}

// With --keep on a full disk the sweep exited 4 and
// wrote no summary; the summary (small, within the limit) now holds every
// run, and the exit is still 4.
TEST(Sweep, SummaryIsWrittenWhenKeptFilesFillTheDisk) {
  Scratch scratch;
  const Outcome outcome = finishSweep(
      scratch, startSweep(scratch, kBall,
                          withArgs(kKeptBallSweep,
                                   {"--keep", scratch.path("kept"), "--out",
                                    scratch.path("s.csv")}),
                          16 * 1024));
  EXPECT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("run-0.csv"), std::string::npos) << outcome.err;
  const Summary summary = readSummary(scratch.path("s.csv"));
  ASSERT_EQ(summary.rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(summary.at(k, "end"), "done");
  EXPECT_TRUE(filesIn(scratch.path("kept")).empty())
      << filesIn(scratch.path("kept")).front();
}

// A reused --keep folder kept the earlier sweep's
// run-K.csv where this sweep's run K failed, as if it were this sweep's.
// Such a folder is refused before anything runs.
TEST(Sweep, KeepFolderHoldingRunFilesIsRefused) {
  Scratch scratch;
  const auto args = withArgs(
      kKeptBallSweep, {"--keep", scratch.path("kept"), "--out", scratch.path("s.csv")});
  ASSERT_EQ(runRigsimOn(scratch, libraryPath(kBall), args, "sweep").status, 0);
  const std::string before = slurp(scratch.path("kept/run-1.csv"));
  std::filesystem::remove(scratch.path("s.csv"));
  const Outcome again = runRigsimOn(scratch, libraryPath(kBall), args, "sweep");
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find("holds run files already"), std::string::npos)
      << again.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.path("s.csv")));
  EXPECT_EQ(slurp(scratch.path("kept/run-1.csv")), before);
  // Other files do not stand in the way.
  std::filesystem::create_directories(scratch.path("other"));
  std::ofstream(scratch.path("other/notes.txt")) << "x";
  EXPECT_EQ(runRigsimOn(scratch, libraryPath(kBall),
                        withArgs(kKeptBallSweep,
                                 {"--keep", scratch.path("other"), "--out",
                                  scratch.path("s.csv")}),
                        "sweep")
                .status,
            0);
}

// A signal with more than 64 runs in flight left the
// scratch files beyond the handler's 64 slots (36 of 100 at --jobs 100).
class SignalDuringSweep : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringSweep, RemovesEveryScratchFileWhateverTheJobs) {
  Scratch scratch;
  const std::string kept = scratch.path("kept");
  const pid_t child = startSweep(
      scratch, kDistributed,
      {"--stop", "100", "--dt", "0.001", "--input", "0:{v}", "--vary",
       "v=0:0.99:100", "--jobs", "100", "--keep", kept, "--out",
       scratch.path("s.csv")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t most = 0;
  int status = 0;
  while (most <= 64 && std::chrono::steady_clock::now() < deadline &&
         waitpid(child, &status, WNOHANG) == 0) {
    most = std::max(most, scratchFilesIn(kept));
    if (most <= 64) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (most > 64) {
    kill(child, GetParam());
    waitpid(child, &status, 0);
  }
  ASSERT_GT(most, 64u) << "never more than 64 scratch files at once";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam());
  EXPECT_EQ(scratchFilesIn(kept), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringSweep,
                         ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& param_info) {
                           return std::string(param_info.param == SIGINT ? "SIGINT"
                                                                   : "SIGTERM");
                         });

// A run that would take hours had no limit of its own.
// With --run-timeout it stops at the limit and is a stopped row with its
// message; the sweep goes on and exits 0.
TEST(Sweep, RunTimeoutStopsALongRunAsARowWithItsMessage) {
  Scratch scratch;
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = runRigsimOn(
      scratch, libraryPath(kDistributed),
      {"--stop", "9e4", "--dt", "0.001", "--input", "0:{v}", "--vary", "v=0:1:2",
       "--run-timeout", "0.5", "--out", scratch.path("s.csv")},
      "sweep");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("2 runs: 0 done, 2 stopped early, 0 failed"),
            std::string::npos) << outcome.out;
  const Summary summary = readSummary(scratch.path("s.csv"));
  ASSERT_EQ(summary.rows.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(summary.at(k, "end"), "stopped");
    EXPECT_NE(summary.rows[k].message.find("time limit of 0.5 s (--run-timeout)"),
              std::string::npos) << summary.rows[k].message;
    EXPECT_GT(std::stod(summary.at(k, "end_time [s]")), 0.0);
  }
}

TEST(Sweep, RunTimeoutMustBePositive) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(
      scratch, libraryPath(kBall),
      {"--input", "0:{v}", "--vary", "v=0:1:2", "--run-timeout", "0", "--out",
       scratch.path("s.csv")},
      "sweep");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("--run-timeout must be positive"), std::string::npos)
      << outcome.err;
}

}  // namespace
}  // namespace hosttest
