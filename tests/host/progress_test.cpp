// The progress of long runs: the hook the stepper calls between steps, the
// lines rigsim makes of it, and that asking for them changes no result.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/input_signal.h"
#include "host/io/row_sink.h"
#include "host/program/report.h"
#include "host/run/block_run.h"
#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

using rigsim::RunProgress;
using rigsim::SweepProgress;

const std::string kLumped = "Tarnwick_Rigs_sf.mex";
// The demonstration's scenario, run on to 80 s: long enough (about a
// second) for the hook to be due more than once.
const std::vector<std::string> kLongRun = {
    "--stop", "80", "--input", "0:0.25,6:0,14:-0.05", "--dt", "0.01"};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The wall time of rigsim's statistics line.
double wallSeconds(const std::string& out) {
  const std::size_t at = out.rfind("wall time ");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 10));
}

TEST(ProgressText, SaysWhereTheRunIsAndWhatIsLeft) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {rigsim::runProgressText(RunProgress{10.0, 40.0, 5000, 2.0}),
       "run: t = 10 s of 40 s (25 %), 2500 steps/s, about 6 s left"},
      // Before any wall time has passed there is nothing to scale.
      {rigsim::runProgressText(RunProgress{0.0, 40.0, 0, 0.0}),
       "run: t = 0 s of 40 s (0 %)"},
      {rigsim::runProgressText(RunProgress{1.5, 3600.0, 100, 30.0}),
       "run: t = 1.5 s of 3600 s (0 %), 3 steps/s, about 19 h 59 min left"},
      {rigsim::runProgressText(RunProgress{1e-300, 40.0, 3, 0.3}),
       "run: t = 1e-300 s of 40 s (0 %), 10 steps/s, about more than a year left"},
      {rigsim::sweepProgressText(SweepProgress{10, 2, 8, 3}, 125.0),
       "sweep: 7 done, 3 stopped or failed, 2 running, 8 left, "
       "2 min 05 s elapsed, about 2 min 05 s left"},
      {rigsim::sweepProgressText(SweepProgress{0, 4, 16, 0}, 3.0),
       "sweep: 0 done, 0 stopped or failed, 4 running, 16 left, 3 s elapsed"},
      {rigsim::sweepProgressText(SweepProgress{5, 0, 0, 1}, 59.6),
       "sweep: 4 done, 1 stopped or failed, 0 running, 0 left, 1 min 00 s elapsed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The hook is told at most every quarter second of wall time, with the
// simulated time going forward within the run, and the results are those
// of a run without a hook, bit for bit.
TEST(ProgressHook, IsCalledSparinglyAndChangesNothing) {
  const rigsim::InputSignal input = rigsim::InputSignal::parse("0:0.25,6:0,14:-0.05");
  rigsim::RunSettings settings;
  settings.stopTime = 40.0;
  settings.outputInterval = 0.01;
  const auto rowsOf = [&](const rigsim::RunSettings& s) {
    rigsim::BlockRun run(libraryPath(kLumped), s, rigsim::InputUse::Given);
    rigsim::TableSink rows(run.columns());
    const rigsim::RunResult result = run.run(input, rows);
    EXPECT_EQ(result.stopMessage, "");
    return std::make_pair(rows.takeTable(), result.statistics.wallSeconds);
  };
  const auto plain = rowsOf(settings);

  std::vector<RunProgress> told;
  settings.onProgress = [&](const RunProgress& p) { told.push_back(p); };
  const auto watched = rowsOf(settings);
  EXPECT_EQ(watched.first.time, plain.first.time);
  EXPECT_EQ(watched.first.rows, plain.first.rows);

  // A run shorter than two intervals (a much faster machine) may end
  // before the first report is due.
  if (watched.second >= 2 * rigsim::kProgressIntervalSeconds) {
    ASSERT_FALSE(told.empty()) << "a run of " << watched.second << " s was never reported";
  }
  EXPECT_LE(told.size(), watched.second / rigsim::kProgressIntervalSeconds + 1);
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].stopTime, 40.0);
    EXPECT_GT(told[i].time, 0.0);
    EXPECT_LE(told[i].time, 40.0);
    EXPECT_GE(told[i].wallSeconds, rigsim::kProgressIntervalSeconds * static_cast<double>(i + 1));
    if (i > 0) {
      EXPECT_GT(told[i].time, told[i - 1].time);
      EXPECT_GT(told[i].steps, told[i - 1].steps);
    }
  }
}

// --progress puts the line on stderr when it is not a terminal, rewritten
// in place and ended at the end; without it a pipe gets nothing.  The
// result file is the same either way.
TEST(ProgressLine, ShownWhenAskedAndLeavesTheResultsAlone) {
  Scratch scratch;
  std::vector<std::string> plain = kLongRun;
  plain.insert(plain.end(), {"--out", scratch.path("plain.csv")});
  std::vector<std::string> shown = kLongRun;
  shown.insert(shown.end(), {"--out", scratch.path("shown.csv"), "--progress"});

  const Outcome quiet = runRigsim(scratch, kLumped, plain);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const Outcome told = runRigsim(scratch, kLumped, shown);
  ASSERT_EQ(told.status, 0) << told.err;
  EXPECT_EQ(fileText(scratch.path("shown.csv")), fileText(scratch.path("plain.csv")));

  if (wallSeconds(told.out) < 2 * rigsim::kProgressIntervalSeconds) {
    EXPECT_EQ(told.err, "") << "nothing but a progress line";
    GTEST_SKIP() << "the run ended before a report was due";
  }
  ASSERT_EQ(told.err.rfind("\rrun: t = ", 0), 0u) << told.err;
  EXPECT_EQ(told.err.back(), '\n');
  EXPECT_EQ(told.err.find('\n'), told.err.size() - 1) << "one line: " << told.err;
  EXPECT_NE(told.err.find(" s of 80 s ("), std::string::npos) << told.err;
  EXPECT_NE(told.err.find(" steps/s, about "), std::string::npos) << told.err;
}

}  // namespace
}  // namespace hosttest
