// rigsim sweep, end to end: the summary against lone runs of the same
// inputs, its independence of the number of jobs, runs that fail or stop
// as rows, and the sweeps it refuses before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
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

INSTANTIATE_TEST_SUITE_P(Cases, BadSweepTest, ::testing::ValuesIn(badSweeps()),
                         [](const auto& param_info) {
                           return caseName(param_info.param.what);
                         });

}  // namespace
}  // namespace hosttest
