// The sweep's pieces on their own: how a variable's text is read, and the
// summary's CSV for runs that ended each way, with messages that a CSV
// reader would split or trim.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/studies/sweep.h"

namespace hosttest {
namespace {

using rigsim::OutputExtremes;
using rigsim::RunEnd;
using rigsim::RunSummary;
using rigsim::SweepSummary;

// Blanks around the name and each number are left out, as an input table
// leaves them out around its times and values.
TEST(SweepVariable, ReadsRangesAndSingleValuesWithOrWithoutBlanks) {
  const struct {
    const char* text;
    const char* name;
    double from, to;
    int count;
  } cases[] = {
      {"rate=0.1:2:20", "rate", 0.1, 2.0, 20},
      {"rate = 0.1 : 2 : 20", "rate", 0.1, 2.0, 20},
      {"\tclose=\t2:8:2\t", "close", 2.0, 8.0, 2},
      {"level=+0.5", "level", 0.5, 0.5, 1},
      {" level = -1e-3 ", "level", -1e-3, -1e-3, 1},
      {"_r2=0:1:1e1", "_r2", 0.0, 1.0, 10},
  };
  for (const auto& c : cases) {
    const auto variable = rigsim::parseSweepVariable(c.text);
    EXPECT_EQ(variable.name, c.name) << c.text;
    EXPECT_EQ(variable.from, c.from) << c.text;
    EXPECT_EQ(variable.to, c.to) << c.text;
    EXPECT_EQ(variable.count, c.count) << c.text;
  }
}

TEST(SweepVariable, RefusesTextsThatAreNotARange) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"rate", "write NAME=FROM:TO:COUNT, such as"},
      {"2rate=0:1:2", "write NAME=FROM:TO:COUNT, such as"},
      {"ra te=0:1:2", "write NAME=FROM:TO:COUNT, such as"},
      {"rate=", "with numbers"},
      {"rate=0:1", "with numbers"},
      {"rate=0:1:2:3", "with numbers"},
      {"rate=0:1:", "with numbers"},
      {"rate=0 .5:1:2", "with numbers"},
      {"rate=0:1e-320:2", "with numbers"},
      {"rate=0:1:2.5", "the count must be a whole number"},
      {"rate=0:1:0", "gives an empty range"},
      {"rate=1:0:3", "the range runs backwards (1 is above 0)"},
      {"rate=0:1:1", "one value cannot span 0 to 1"},
      {"rate=1:1:3", "a range from 1 to itself holds one value"},
  };
  for (const auto& c : cases) {
    try {
      rigsim::parseSweepVariable(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const rigsim::UsageError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(std::string("--vary ") + c.text + ": "),
                std::string::npos) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

RunSummary runOf(double value, RunEnd end, double endTime, std::string message,
                 std::vector<OutputExtremes> outputs) {
  RunSummary run;
  run.point.values = {value};
  run.end = end;
  run.endTime = endTime;
  run.message = std::move(message);
  run.outputs = std::move(outputs);
  return run;
}

// One run of each end: all 17 digits of what was measured, the variable as
// the input carried it, empty fields for a run that left no row, and each
// message as one field however it is written.
TEST(SweepSummaryCsv, HoldsEveryRunInOneLineOfFieldsWhateverItsMessage) {
  SweepSummary summary;
  summary.variableNames = {"rate"};
  summary.columns = {{"head", "m", ""}};
  summary.runs = {
      runOf(0.1, RunEnd::Done, 3.0, "", {{1.0 / 3.0, 0.5, 2.0, 0.0, -0.25}}),
      runOf(0.4, RunEnd::Stopped, 1.25, "block: \"pressure\" fell, then rose\n",
            {{-1.0, 1.0, 7.0, 0.0, 0.1}}),
      runOf(0.7, RunEnd::Failed, 0.0, "--input 0:1,0:-0.25: times must increase",
            {}),
      runOf(1.0, RunEnd::Stopped, 0.0, " the start was refused ", {}),
  };
  EXPECT_EQ(rigsim::summaryCsv(summary),
            "run,rate,end,end_time [s],head_min [m],head_min_time [s],"
            "head_max [m],head_max_time [s],head_final [m],message\n"
            "0,0.1,done,3,0.33333333333333331,0.5,2,0,-0.25,\n"
            "1,0.4,stopped,1.25,-1,1,7,0,0.10000000000000001,"
            "\"block: \"\"pressure\"\" fell, then rose\n\"\n"
            "2,0.7,failed,0,,,,,,\"--input 0:1,0:-0.25: times must increase\"\n"
            "3,1,stopped,0,,,,,,\" the start was refused \"\n");
}

TEST(SweepSummaryCsv, MeasuredColumnsAreEndTimeAndTheOutputsExtremes) {
  SweepSummary summary;
  summary.variableNames = {"a", "b"};
  summary.columns = {{"head", "m", ""}, {"flow", "m^3/s", ""}};
  const std::vector<std::string> names = {
      "run", "a", "b", "end", "end_time",
      "head_min", "head_min_time", "head_max", "head_max_time", "head_final",
      "flow_min", "flow_min_time", "flow_max", "flow_max_time", "flow_final",
      "message"};
  EXPECT_EQ(rigsim::summaryColumnNames(summary), names);

  const auto run = runOf(0.0, RunEnd::Stopped, 2.5, "stopped",
                         {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  const auto measured = rigsim::measuredColumns(summary);
  ASSERT_EQ(measured.size(), 11u);
  for (std::size_t k = 0; k < measured.size(); ++k) {
    EXPECT_EQ(measured[k].name, names[4 + k]);
    // end_time, then each output's five: the time of its last row, then
    // min, min_time, max, max_time, final.
    EXPECT_EQ(rigsim::measuredValue(summary, run, measured[k].name),
              k == 0 ? 2.5 : static_cast<double>(k));
  }
  EXPECT_EQ(measured[0].unit, "s");
  EXPECT_EQ(measured[6].unit, "m^3/s");
  EXPECT_EQ(measured[7].unit, "s");
  const auto failed = runOf(0.0, RunEnd::Failed, 0.0, "refused", {});
  EXPECT_TRUE(std::isnan(rigsim::measuredValue(summary, failed, "end_time")));
  EXPECT_TRUE(std::isnan(rigsim::measuredValue(summary, failed, "flow_max")));
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

// A range wider than the largest double; its step as
// TO - FROM overflowed and runs 1 to 3 were inf.
TEST(SweepVariable, RangeWiderThanTheLargestDoubleHasFiniteValues) {
  const auto variable = rigsim::parseSweepVariable("r=-1.7e308:1.7e308:5");
  const double expected[] = {-1.7e308, -8.5e307, 0.0, 8.5e307, 1.7e308};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(variable.valueAt(k), expected[k]) << k;
  // As the inputs and the summary carry them: no "inf", and no integer
  // made of an infinite number of digits (clang's float-cast-overflow).
  EXPECT_EQ(rigsim::exactNumber(std::numeric_limits<double>::infinity()), "inf");
  const auto narrow = rigsim::parseSweepVariable("r=1e308:1.7e308:8");
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(std::isfinite(narrow.valueAt(k))) << k;
    EXPECT_GE(narrow.valueAt(k), 1e308);
    EXPECT_LE(narrow.valueAt(k), 1.7e308);
  }
}

// A sweep's points are made by their number, and a
// sweep of more runs than the limit is refused before any is made.
TEST(SweepPlan, MakesPointsByNumberAndRefusesTooManyRuns) {
  const std::vector<rigsim::SweepVariable> variables = {
      rigsim::parseSweepVariable("a=0:999:1000"),
      rigsim::parseSweepVariable("b=0:999:1000")};
  const rigsim::SweepPlan plan("0:{a},1:{b}", variables);
  ASSERT_EQ(plan.size(), 1000000u);
  const rigsim::SweepPoint last = plan.pointAt(999999);
  EXPECT_EQ(last.input, "0:999,1:999");
  EXPECT_EQ(plan.pointAt(1001).input, "0:1,1:1");
  EXPECT_EQ(plan.pointAt(1001).values, (std::vector<double>{1.0, 1.0}));

  const std::vector<rigsim::SweepVariable> huge = {
      rigsim::parseSweepVariable("a=0:1:1000000"),
      rigsim::parseSweepVariable("b=0:1:1000000"),
      rigsim::parseSweepVariable("c=0:1:1000000"),
      rigsim::parseSweepVariable("d=0:1:1000000")};
  EXPECT_EQ(rigsim::sweepRunCount(huge), rigsim::kMaxSweepRuns + 1);
  try {
    rigsim::SweepPlan refused("{a}{b}{c}{d}", huge);
    ADD_FAILURE() << "a sweep of 10^24 runs was taken";
  } catch (const rigsim::UsageError& error) {
    EXPECT_NE(std::string(error.what()).find("more than the 1000000"),
              std::string::npos) << error.what();
  }
  // expandSweep, which holds every point, has the same limit.
  EXPECT_THROW(rigsim::expandSweep("{a}{b}", {huge[0], huge[1]}),
               rigsim::UsageError);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RIG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RIG_SANITIZED 1
#endif
#endif

// Under a limit on the address space, threads beyond
// the first few cannot start; std::thread's system_error ended the process
// (std::terminate, SIGABRT).  The runs now go on the threads that started.
TEST(RunPool, ThreadsThatCannotStartLeaveTheRunsToTheOthers) {
#ifdef RIG_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 4096 threads reserve 32 GB of stacks; 1 GB holds a few dozen.
    const rlimit limit{1ul << 30, 1ul << 30};
    setrlimit(RLIMIT_AS, &limit);
    std::atomic<std::size_t> ran{0};
    rigsim::runEach(10000, 4096, [&](std::size_t) { ++ran; });
    _exit(ran == 10000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
#endif
}

}  // namespace
}  // namespace hosttest
