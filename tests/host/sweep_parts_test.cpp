// The sweep's pieces on their own: how a variable's text is read, and the
// summary's CSV for runs that ended each way, with messages that a CSV
// reader would split or trim.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/base/errors.h"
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
