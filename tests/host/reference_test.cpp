// Both blocks against their reference outputs (tests/reference): each row
// below reruns one reference run's scenario through rigsim with its own
// options and compares every output at every time of the reference's grid.
// A row fails naming the output, the time, both values and how far apart
// they are.  To check another setting against the references, add a row.
//
// The tolerance is a fraction of each output's range over the reference
// run (its maximum less its minimum), see outputScales.  References made at
// 1e-12 by two different methods agree to within 7e-7 of the range, except
// in the lumped plant's shut-valve ring (kShutValveTolerance,
// kDemoTolerance), so a failure is a change of result, not the reference's
// own error.  The lumped block's BDF rows leave out the ring, which BDF
// damps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "plant/scenarios.h"
#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

struct ReferenceCase {
  std::string block;     // the library's name, without extension
  std::string scenario;  // a scenario of plant/scenarios.txt
  std::vector<std::string> options;  // rigsim run options beyond the scenario
  double tolerance;      // fraction of each output's range
};

const std::string kLumped = "Tarnwick_Rigs_sf";
const std::string kDistributed = "tamar_1998_rigblueprints_sf";

// The lumped block is stiff while its valve is open: BDF, at tolerances
// tighter than the default, with which BDF drifts by up to 1e-4 of the
// range in the scenarios that end in a water hammer.  The distributed block
// is not stiff: Dormand-Prince at the default tolerances.
const std::vector<std::string> kLumpedSettings = {"--solver", "bdf", "--rtol",
                                                  "1e-11", "--atol", "1e-12"};
const std::vector<std::string> kDistributedSettings = {"--solver", "dopri5"};
constexpr double kTolerance = 1e-5;
// With its valve shut the lumped plant rings at 1349.5 rad/s for a
// thousand periods, with a located reversal of the downstream flow at each
// half period.  Its references are tight Dormand-Prince (shut_valve) and
// auto (demo, Dormand-Prince once the valve is shut) runs: BDF damps the
// ring, by 1.4e-2 of the range over shut_valve even at 1e-12.  How far
// such a run can be pinned is set by the rounding of the end-node state
// (host/run/run_settings.h): Dormand-Prince runs at 1e-11 and 1e-12
// differ by 9e-4 of the junction head's range over shut_valve, auto runs
// at 1e-11 and 1e-12 by 3e-5 over the demo.  The tolerances sit well above those, and below
// BDF's damping, so that a method that damps the ring fails.
constexpr double kShutValveTolerance = 3e-3;
constexpr double kDemoTolerance = 1e-4;
const std::vector<std::string> kLumpedRingSettings = {
    "--solver", "dopri5", "--rtol", "1e-10", "--atol", "1e-12"};

// rigsim's defaults: no solver, no tolerance named.
const std::vector<std::string> kDefaultSettings = {};

const ReferenceCase kCases[] = {
    {kLumped, "opening", kLumpedSettings, kTolerance},
    {kLumped, "closing_fast", kLumpedSettings, kTolerance},
    {kLumped, "shut_valve", kLumpedRingSettings, kShutValveTolerance},
    {kLumped, "cycle", kLumpedSettings, kTolerance},
    {kLumped, "saturating", kLumpedSettings, kTolerance},
    {kDistributed, "opening", kDistributedSettings, kTolerance},
    {kDistributed, "closing_fast", kDistributedSettings, kTolerance},
    {kDistributed, "shut_valve", kDistributedSettings, kTolerance},
    {kDistributed, "cycle", kDistributedSettings, kTolerance},
    {kDistributed, "saturating", kDistributedSettings, kTolerance},
    {kDistributed, "demo", kDistributedSettings, kTolerance},
    {kLumped, "opening", kDefaultSettings, kTolerance},
    {kLumped, "closing_fast", kDefaultSettings, kTolerance},
    {kLumped, "cycle", kDefaultSettings, kTolerance},
    {kLumped, "saturating", kDefaultSettings, kTolerance},
    {kLumped, "shut_valve", kDefaultSettings, kShutValveTolerance},
    {kLumped, "demo", kDefaultSettings, kDemoTolerance},
    {kDistributed, "opening", kDefaultSettings, kTolerance},
    {kDistributed, "closing_fast", kDefaultSettings, kTolerance},
    {kDistributed, "shut_valve", kDefaultSettings, kTolerance},
    {kDistributed, "cycle", kDefaultSettings, kTolerance},
    {kDistributed, "saturating", kDefaultSettings, kTolerance},
    {kDistributed, "demo", kDefaultSettings, kTolerance},
};

// One line of tests/reference/runs.txt.
struct ReferenceRun {
  std::string block, scenario, grid, method;
};

std::vector<ReferenceRun> referenceRuns() {
  const std::string path = std::string(REFERENCE_DIR) + "/runs.txt";
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<ReferenceRun> runs;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    ReferenceRun run;
    if (fields >> run.block >> run.scenario >> run.grid >> run.method)
      runs.push_back(run);
  }
  return runs;
}

std::string referencePath(const std::string& block,
                          const std::string& scenario) {
  return std::string(REFERENCE_DIR) + "/" + block + "." + scenario + ".csv";
}

// The lowest and the highest value of each output over a table's rows.
struct Extent {
  std::vector<double> lowest, highest;

  void include(const rigsim::ResultTable& table) {
    lowest.resize(table.columns.size(), INFINITY);
    highest.resize(table.columns.size(), -INFINITY);
    for (const auto& row : table.rows)
      for (std::size_t j = 0; j < lowest.size(); ++j) {
        lowest[j] = std::min(lowest[j], row[j]);
        highest[j] = std::max(highest[j], row[j]);
      }
  }
  double range(std::size_t j) const { return highest[j] - lowest[j]; }
};

// An output that barely moves in one run (the distributed plant at rest,
// the lumped junction head during the shut-valve ring) is measured on at
// least this share of the range it spans over all of the block's
// reference runs, not on the rounding noise of its own.
constexpr double kLeastShareOfBlockRange = 1e-3;

// What the tolerance is a fraction of, for each output: its range over the
// reference run, at least kLeastShareOfBlockRange of its range over all of
// the block's reference runs, and 1 (in its unit) when it never moves.
std::vector<double> outputScales(const rigsim::ResultTable& reference,
                                 const std::vector<ReferenceRun>& runs,
                                 const std::string& block) {
  Extent run, all;
  run.include(reference);
  for (const ReferenceRun& other : runs)
    if (other.block == block)
      all.include(rigsim::readResults(referencePath(block, other.scenario)));
  std::vector<double> scales(reference.columns.size());
  for (std::size_t j = 0; j < scales.size(); ++j) {
    scales[j] = std::max(run.range(j), kLeastShareOfBlockRange * all.range(j));
    if (!(scales[j] > 0)) scales[j] = 1.0;
  }
  return scales;
}

void PrintTo(const ReferenceCase& c, std::ostream* out) {
  *out << c.block << " in " << c.scenario;
  for (const std::string& option : c.options) *out << " " << option;
  *out << ", within " << c.tolerance << " of the range";
}

class ReferenceOutputs : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceOutputs, MatchWithinTheTolerance) {
  const ReferenceCase& c = GetParam();
  const auto runs = referenceRuns();
  const auto reference =
      std::find_if(runs.begin(), runs.end(), [&](const ReferenceRun& r) {
        return r.block == c.block && r.scenario == c.scenario;
      });
  ASSERT_NE(reference, runs.end())
      << "tests/reference/runs.txt has no run of " << c.block << " in "
      << c.scenario;
  const plant::Scenario scenario = plant::findScenario(
      plant::readScenarios(PLANT_SCENARIOS), c.scenario);

  Scratch scratch;
  std::vector<std::string> args = {"--input", scenario.input, "--stop",
                                   scenario.stop, "--dt", reference->grid,
                                   "--out", scratch.path("run.csv")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const Outcome outcome = runRigsim(scratch, c.block + ".mex", args);
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const auto expected = rigsim::readResults(referencePath(c.block, c.scenario));
  const auto actual = rigsim::readResults(scratch.path("run.csv"));
  ASSERT_EQ(actual.columns.size(), expected.columns.size());
  for (std::size_t j = 0; j < expected.columns.size(); ++j)
    ASSERT_EQ(actual.columns[j].name, expected.columns[j].name);
  ASSERT_EQ(actual.time.size(), expected.time.size()) << "rows";
  const double grid = std::stod(reference->grid);
  for (std::size_t i = 0; i < expected.time.size(); ++i)
    ASSERT_NEAR(actual.time[i], expected.time[i], 1e-9 * grid) << "row " << i;

  // The worst point of each output, reported when it is out of tolerance.
  const auto scales = outputScales(expected, runs, c.block);
  for (std::size_t j = 0; j < expected.columns.size(); ++j) {
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.time.size(); ++i) {
      const double off =
          std::fabs(actual.rows[i][j] - expected.rows[i][j]) / scales[j];
      if (!(off <= worst)) {  // NaN is the worst of all
        worst = off;
        at = i;
        if (std::isnan(off)) break;
      }
    }
    EXPECT_LE(worst, c.tolerance)
        << expected.columns[j].name << " at t = " << expected.time[at]
        << ": " << actual.rows[at][j] << " against the reference's "
        << expected.rows[at][j] << ", off by " << worst
        << " of its range " << scales[j] << " " << expected.columns[j].unit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReferenceOutputs, ::testing::ValuesIn(kCases),
    [](const auto& param_info) {
      const ReferenceCase& c = param_info.param;
      std::string name = c.block + "_" + c.scenario;
      for (const std::string& option : c.options)
        name += "_" + (option.rfind("--", 0) == 0 ? option.substr(2) : option);
      if (c.options.empty()) name += "_defaults";
      return caseName(name);
    });

}  // namespace
}  // namespace hosttest
