// A run's shouldStop hook: asked at the major steps, it ends the run with
// RunCancelled (no RunError, so no row of a sweep), and a sweep then takes
// no more runs and leaves no result file of the runs it ended.
#include <gtest/gtest.h>

#include <atomic>

#include "host/base/errors.h"
#include "host/run/block_run.h"
#include "host/studies/sweep.h"
#include "tests/support/temp_dir.h"

namespace rigsim {
namespace {

const std::string kBall = std::string(RIG_LIBRARY_DIR) + "/bouncing_ball_sf.mex";

// Settings whose hook answers true from its `after`-th question on, and
// counts the questions.
RunSettings stoppingAfter(long after, std::atomic<long>& asked) {
  RunSettings settings;
  settings.stopTime = 3.0;
  settings.shouldStop = [after, &asked] { return ++asked >= after; };
  return settings;
}

TEST(RunCancel, EndsTheRunAtTheMajorStepThatAsks) {
  std::atomic<long> asked{0};
  BlockRun run(kBall, stoppingAfter(5, asked), InputUse::Given);
  TableSink rows(run.columns());
  EXPECT_THROW(run.run(InputSignal::parse("0:1"), rows), RunCancelled);
  EXPECT_EQ(asked, 5);
  // The rows of the major steps before it: the start and four more.
  EXPECT_EQ(rows.takeTable().time.size(), 5u);
}

TEST(RunCancel, AHookThatNeverAsksLeavesTheRunAsItWas) {
  RunSettings settings;
  settings.stopTime = 3.0;
  BlockRun plain(kBall, settings, InputUse::Given);
  std::atomic<long> asked{0};
  settings.shouldStop = [&asked] { return ++asked < 0; };
  BlockRun hooked(kBall, settings, InputUse::Given);
  const InputSignal input = InputSignal::parse("0:1,1.7:-0.25");
  TableSink plainRows(plain.columns()), hookedRows(hooked.columns());
  const RunResult a = plain.run(input, plainRows);
  const RunResult b = hooked.run(input, hookedRows);
  EXPECT_EQ(a.stopMessage, b.stopMessage);
  EXPECT_EQ(a.statistics.steps, b.statistics.steps);
  EXPECT_GT(asked, 0);
  const ResultTable plainTable = plainRows.takeTable();
  const ResultTable hookedTable = hookedRows.takeTable();
  EXPECT_EQ(plainTable.time, hookedTable.time);
  EXPECT_EQ(plainTable.rows, hookedTable.rows);
}

TEST(RunCancel, LeavesTheSweepAndItsKeptFiles) {
  testing_support::TempDir kept;
  std::atomic<long> asked{0};
  SweepSettings settings;
  settings.inputTemplate = "0:1,1.7:-{rate}";
  settings.variables = {parseSweepVariable("rate=0.1:1:40")};
  // Too few steps for any run to end: every run under way is cut short.
  settings.run = stoppingAfter(8, asked);
  settings.jobs = 4;
  settings.keepDirectory = kept.path();
  EXPECT_THROW(runSweep(kBall, settings), RunCancelled);
  EXPECT_TRUE(kept.entries().empty());
  // Had the pool gone on taking runs, each of the forty would have asked
  // at least once.
  EXPECT_LT(asked, 40);
}

}  // namespace
}  // namespace rigsim
