// Comparing the lumped and the distributed model: window means and the
// rigcompare tool.
#include "plant/comparison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/base/errors.h"
#include "host/io/results.h"
#include "tests/host_io/test_files.h"

namespace {

using rigsim::ResultTable;
using plant::TimeWindow;
using ::testing::HasSubstr;

ResultTable oneColumn(std::vector<double> time, std::vector<double> values) {
  ResultTable table;
  table.columns = {{"y", "m", ""}};
  table.time = std::move(time);
  for (const double value : values) table.rows.push_back({value});
  return table;
}

TEST(WindowMean, IsTheTimeAverageOfTheLineThroughTheRows) {
  // y = 2t + 1, sampled densely early and sparsely late: the mean over
  // [1, 3] is y(2) = 5 however the rows fall, where a plain mean of the
  // rows inside the window would not be.
  const auto line = oneColumn({0, 0.1, 0.2, 1.1, 1.15, 1.2, 3, 4},
                              {1, 1.2, 1.4, 3.2, 3.3, 3.4, 7, 9});
  const struct {
    TimeWindow window;
    double mean;
  } cases[] = {
      {{1, 3}, 5.0},
      {{0, 4}, 5.0},
      {{1.16, 1.18}, 3.34},  // inside one row interval
      {{3.5, 4}, 8.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(plant::windowMean(line, 0, c.window), c.mean, 1e-12)
        << c.window.from << " to " << c.window.to;
  }
}

TEST(WindowMean, AJumpAtARepeatedTimeCountsFromThatTimeOn) {
  const auto step = oneColumn({0, 1, 1, 4}, {0, 0, 10, 10});
  EXPECT_DOUBLE_EQ(plant::windowMean(step, 0, {0, 2}), 5.0);
}

TEST(WindowMean, AWindowTheResultsDoNotCoverIsAUsageError) {
  const auto line = oneColumn({0, 10}, {0, 1});
  for (const TimeWindow window :
       {TimeWindow{-1, 5}, TimeWindow{5, 11}, TimeWindow{5, 5}, TimeWindow{6, 5}}) {
    EXPECT_THROW(plant::windowMean(line, 0, window), rigsim::UsageError)
        << window.from << " to " << window.to;
  }
  EXPECT_THROW(plant::windowMean(oneColumn({}, {}), 0, {0, 1}),
               rigsim::UsageError);
}

TEST(RelativeDifference, IsSignedAndRelativeToTheLumpedValue) {
  const struct {
    double lumped, distributed;
    const char* text;
  } cases[] = {
      {100.0, 98.38, "-1.62 %"}, {2.0, 2.0, "+0.00 %"}, {-2.0, -1.0, "+50.00 %"},
      {0.0, 0.0, "0 %"},         {0.0, 1e-9, "n/a"},
      {1.0, 100.0, "+9900.00 %"}, {2.99937, 1.13972e8, "+3.8e+09 %"},
      {1e8, 1.0, "-100.00 %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plant::relativeDifference(c.lumped, c.distributed), c.text);
  }
}

// Results of both models with the nine outputs the libraries describe.
ResultTable plantResults(double scale) {
  ResultTable table;
  for (const char* name :
       {"junction_head", "inflow", "outflow", "end_node_pressure",
        "shaft_speed", "terminal_voltage", "current", "power",
        "valve_opening"}) {
    table.columns.push_back({name, "u", ""});
  }
  for (int i = 0; i <= 20; ++i) {
    table.time.push_back(i);
    std::vector<double> row;
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      row.push_back(scale * static_cast<double>(j + 1));
    }
    table.rows.push_back(row);
  }
  return table;
}

TEST(CompareModels, MissingColumnsAreNamed) {
  auto generic = plantResults(1.0);
  generic.columns[3].name = "port3[0]";
  try {
    plant::compareModels(plantResults(1.0), generic, {0, 1});
    FAIL() << "compared without an end-node pressure";
  } catch (const rigsim::UsageError& error) {
    EXPECT_STREQ(error.what(),
                 "the distributed results have no column 'end_node_pressure'");
  }
}

class Rigcompare : public ::testing::Test {
 protected:
  void SetUp() override {
    rigsim::writeResults(lumped_, plantResults(1.0));
    rigsim::writeResults(distributed_, plantResults(0.99));
  }
  host_io_test::ProgramRun rigcompare(std::vector<std::string> args) {
    args.insert(args.begin(), RIGCOMPARE);
    return host_io_test::runProgram(args);
  }
  host_io_test::TempDir dir_;
  std::string lumped_ = dir_.file("lumped.csv");
  std::string distributed_ = dir_.file("distributed.csv");
};

TEST_F(Rigcompare, PrintsOneLinePerQuantityWithTheDifference) {
  const auto run = rigcompare({"--from", "10", "--to", "12", lumped_, distributed_});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output,
            "lumped:      " + lumped_ + "\n" +
            "distributed: " + distributed_ + "\n" +
            "mean over 10 s <= t <= 12 s\n"
            "quantity           unit            lumped    distributed  difference\n"
            "steady flow        u                    3           2.97     -1.00 %\n"
            "end-node pressure  u                    4           3.96     -1.00 %\n"
            "shaft speed        u                    5           4.95     -1.00 %\n"
            "power              u                    8           7.92     -1.00 %\n");
}

TEST_F(Rigcompare, BadUseIsExplainedOnStderrWithANonZeroExit) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "give two result files"},
      {{"--from", "x", "a.csv", "b.csv"}, "--from needs a time"},
      {{"--to"}, "--to needs a time"},
      {{"--window", "3"}, "unknown option --window"},
      {{"--from", "30", "--to", "40", "L", "D"},
       "do not cover the time window 30 to 40"},
      {{"--from", "12", "--to", "10", "L", "D"}, "time window 12 to 10 is empty"},
      {{"missing.csv", "D"}, "cannot read result file 'missing.csv'"},
  };
  for (auto c : cases) {
    for (auto& arg : c.args) {
      if (arg == "L") arg = lumped_;
      if (arg == "D") arg = distributed_;
    }
    const auto run = rigcompare(c.args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.says));
    EXPECT_THAT(run.output, HasSubstr("usage: rigcompare"));
  }
}

}  // namespace
