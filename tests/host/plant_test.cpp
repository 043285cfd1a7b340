// rigsim on the two plant libraries, end to end: the scenarios an engineer
// runs first, checked against what the physics says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

const std::string kLumped = "Tarnwick_Rigs_sf.mex";
const std::string kDistributed = "tamar_1998_rigblueprints_sf.mex";

rigsim::ResultTable runTo(const Scratch& scratch, const std::string& library,
                          std::vector<std::string> args,
                          const std::string& name = "run.csv") {
  args.insert(args.end(), {"--out", scratch.path(name)});
  const Outcome outcome = runRigsim(scratch, library, args);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return rigsim::readResults(scratch.path(name));
}

double maxOf(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}
double minOf(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

TEST(Plant, DistributedPlantStaysAtRestWithTheValveClosed) {
  Scratch scratch;
  const auto table = runTo(scratch, kDistributed, {"--stop", "2"});
  for (const char* name : {"inflow", "outflow", "shaft_speed", "power"})
    for (double value : column(table, name)) EXPECT_EQ(value, 0.0) << name;
  const auto pressure = column(table, "end_node_pressure");
  EXPECT_EQ(minOf(pressure), maxOf(pressure));
}

// With the valve shut, block A starts off its equilibrium and its
// downstream pipe rings: linearised, at sqrt(P[4] P[10] P[24]) rad/s with
// the end-node pressure between 3825900 and 4277160 Pa.
TEST(Plant, LumpedPlantRingsLikeItsLinearisedModel) {
  Scratch scratch;
  const double stop = 1.0;
  const auto table = runTo(scratch, kLumped, {"--stop", "1"});
  const double omega = std::sqrt(M_PI * 1e15 / 741.0 / M_PI / 741000.0);
  EXPECT_NEAR(omega, 1349.5, 0.05);

  const auto pressure = column(table, "end_node_pressure");
  const double swing = 4277160.0 - 3825900.0;
  EXPECT_NEAR(minOf(pressure), 3825900.0, 2e-3 * swing);
  EXPECT_NEAR(maxOf(pressure), 4277160.0, 2e-3 * swing);

  // Every reversal of the downstream flow is a located crossing: the major
  // step after it lies just past zero, not a solver step later.
  const auto outflow = column(table, "outflow");
  const double amplitude = maxOf(outflow);
  std::vector<double> reversals;
  for (std::size_t i = 1; i < outflow.size(); ++i)
    if ((outflow[i] < 0.0) != (outflow[i - 1] < 0.0) && outflow[i] != 0.0) {
      reversals.push_back(table.time[i]);
      EXPECT_LT(std::fabs(outflow[i]), 1e-6 * amplitude)
          << "reversal at t = " << table.time[i] << " not located";
    }
  // Twice per period; the spacing gives the frequency.
  const double periods = stop * omega / (2 * M_PI);
  EXPECT_NEAR(static_cast<double>(reversals.size()), 2 * periods, 2.0);
  const double halfPeriod = (reversals.back() - reversals.front()) /
                            static_cast<double>(reversals.size() - 1);
  EXPECT_NEAR(halfPeriod, M_PI / omega, 1e-4 * M_PI / omega);
}

// The valve opened at 0.25 per second: the opening reaches exactly 1 at
// t = 4 and stays there, and the plant starts to deliver.
class ValveOpening : public ::testing::TestWithParam<bool> {};

TEST_P(ValveOpening, ReachesFullOpeningAtFourSecondsAndDelivers) {
  const bool distributed = GetParam();
  Scratch scratch;
  const std::vector<std::string> args = {"--input", "0.25", "--stop", "6"};
  const auto table =
      runTo(scratch, distributed ? kDistributed : kLumped, args);
  const auto opening = column(table, "valve_opening");
  std::size_t first = opening.size();
  for (std::size_t i = 0; i < opening.size(); ++i) {
    EXPECT_GE(opening[i], 0.0);
    EXPECT_LE(opening[i], 1.0);
    if (first == opening.size() && opening[i] == 1.0) first = i;
  }
  ASSERT_LT(first, opening.size()) << "the valve never opened fully";
  EXPECT_NEAR(table.time[first], 4.0, 1e-6);
  for (std::size_t i = first; i < opening.size(); ++i)
    EXPECT_EQ(opening[i], 1.0) << "t = " << table.time[i];

  const auto last = [&](const char* name) { return column(table, name).back(); };
  EXPECT_GT(last("outflow"), 1.0);
  EXPECT_LT(last("end_node_pressure"), 3825900.0);
  EXPECT_GT(last("shaft_speed"), 1.0);
  EXPECT_GT(last("power"), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ValveOpening, ::testing::Bool(),
                         [](const auto& param_info) {
                           return std::string(param_info.param ? "distributed"
                                                               : "lumped");
                         });

// A fast closing sends a water hammer through block A: its flows reverse
// hundreds of times, each reversal located and its held sign refreshed
// with a restart.  Two solvers and two tolerances must tell the same story.
TEST(Plant, WaterHammerIsTheSameWithEverySolverAndTighterTolerance) {
  Scratch scratch;
  const std::vector<std::string> scenario = {"--input", "0:1,0.5:-2",
                                             "--stop", "1", "--dt", "0.005"};
  const auto run = [&](std::vector<std::string> extra, const char* name) {
    extra.insert(extra.begin(), scenario.begin(), scenario.end());
    return runTo(scratch, kLumped, extra, name);
  };
  const auto bdf = run({"--rtol", "1e-8"}, "bdf.csv");
  const auto dopri = run({"--rtol", "1e-8", "--solver", "dopri5"}, "dopri.csv");
  const auto tighter = run({"--rtol", "1e-9"}, "tight.csv");
  ASSERT_EQ(bdf.time.size(), dopri.time.size());
  ASSERT_EQ(bdf.time.size(), tighter.time.size());

  for (std::size_t j = 0; j < bdf.columns.size(); ++j) {
    const std::string& name = bdf.columns[j].name;
    const auto reference = column(tighter, name);
    const double range = std::max(maxOf(reference) - minOf(reference), 1e-30);
    // The ringing pressure and flow carry the phase error of hundreds of
    // periods; everything else follows far closer.
    const double allowed =
        name == "end_node_pressure" || name == "outflow" ? 1e-3 : 1e-5;
    double solvers = 0.0, tolerances = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      solvers = std::max(solvers, std::fabs(bdf.rows[i][j] - dopri.rows[i][j]));
      tolerances = std::max(tolerances,
                            std::fabs(bdf.rows[i][j] - reference[i]));
    }
    EXPECT_LT(solvers / range, allowed) << name;
    EXPECT_LT(tolerances / range, allowed) << name;
  }
}

// Both blocks refuse a fixed-step solver in their start; rigsim shows
// their message as they wrote it and leaves no result file.
TEST(Plant, BlocksRefuseFixedStepSolversWithTheirOwnMessage) {
  struct Case {
    const std::string& library;
    const char* message;
  };
  const Case cases[] = {
      {kLumped,
       "This Real-Time Workshop generated S-Function cannot be used in a "
       "simulation with a solver type of fixed-step because this S-Function "
       "was created from a model with solver type of variable-step solver and "
       "it has continuous time blocks. See the Solver page of the simulation "
       "parameters dialog."},
      {kDistributed,
       "This Real-Time Workshop generated S-function cannot be used in a "
       "simulation with a solver type of fixed-step because this S-function "
       "was created from a model with solver type of variable-step solver and "
       "it has continuous time blocks. See the Solver page of the simulation "
       "parameters dialog."},
  };
  for (const Case& c : cases)
    for (const char* solver : {"euler", "rk4"}) {
      Scratch scratch;
      const Outcome outcome =
          runRigsim(scratch, c.library, {"--solver", solver, "--out",
                                         scratch.path("never.csv")});
      EXPECT_EQ(outcome.status, 1) << c.library << " " << solver;
      EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
      EXPECT_TRUE(scratch.files().empty()) << c.library << " " << solver;
    }
}

// Opened at 0.5 per second for 1.5 s, then closed at 0.2 per second: the
// closing water hammer drives block B's end-node head below zero soon after
// the valve has shut, and its square root turns NaN.
TEST(Plant, DistributedPlantStopsWhenItsEndNodeHeadGoesNegative) {
  Scratch scratch;
  std::vector<std::string> args = {"--input", "0:0.5,1.5:-0.2", "--stop",
                                   "10", "--out", scratch.path("hammer.csv")};
  const Outcome outcome = runRigsim(scratch, kDistributed, args);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("derivative of state x[3] is not finite (NaN)"),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find(kDistributed), std::string::npos);
  const auto table = rigsim::readResults(scratch.path("hammer.csv"));
  EXPECT_NEAR(table.time.back(), 6.7, 0.1);
  const auto opening = column(table, "valve_opening");
  EXPECT_EQ(opening.back(), 0.0);
  for (double value : column(table, "end_node_pressure"))
    EXPECT_TRUE(std::isfinite(value));
}

}  // namespace
}  // namespace hosttest
