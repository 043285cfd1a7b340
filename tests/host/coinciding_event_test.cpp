// A zero crossing located at the very time of an input breakpoint (the
// valve reaching full opening, or shutting, just as its rate command
// changes) is one major step: it sees the new input and the run goes on.
// Each schedule below makes a crossing coincide with a breakpoint; every
// variable-step solver must run it to the end with the valve opening the
// schedule commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

struct Breakpoint {
  double time;
  double rate;  // the valve's opening rate from `time` on
};

struct Schedule {
  const char* name;
  std::vector<Breakpoint> breakpoints;
  double stop;
};

std::string inputArgument(const Schedule& schedule) {
  std::string text;
  for (const Breakpoint& b : schedule.breakpoints) {
    if (!text.empty()) text += ",";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g:%.17g", b.time, b.rate);
    text += buffer;
  }
  return text;
}

// The valve opening the schedule commands: the rate integrated from a shut
// valve, held within [0, 1].
double commandedOpening(const Schedule& schedule, double t) {
  double opening = 0.0;
  const auto& b = schedule.breakpoints;
  for (std::size_t k = 0; k < b.size() && b[k].time < t; ++k) {
    const double until = k + 1 < b.size() ? std::min(b[k + 1].time, t) : t;
    opening = std::clamp(opening + b[k].rate * (until - b[k].time), 0.0, 1.0);
  }
  return opening;
}

const Schedule kSchedules[] = {
    // Fully open at t = 4, then closed at the same rate.
    {"open_then_close", {{0, 0.25}, {4, -1}}, 5},
    // Fully open at t = 4, then held.
    {"open_then_hold", {{0, 0.25}, {4, 0}}, 5},
    // Half open at t = 2 and closed again: the crossing is the rate's sign.
    {"half_open_then_close", {{0, 0.5}, {2, -0.5}}, 3},
    {"fast_open_then_close", {{0, 1}, {1, -1}}, 2},
    // Held at full opening, then driven further open: the held limit stays.
    {"open_hold_push", {{0, 0.25}, {4, 0}, {6, 0.25}}, 7},
    // Shut again exactly when the command turns to opening.
    {"open_close_reopen", {{0, 0.5}, {2, -0.5}, {4, 0.5}}, 5},
};

struct SolverRun {
  const char* block;
  const char* library;
  const char* solver;
};

// Explicit methods are left out for the lumped block: with its valve open
// it is stiff, and they need minutes per simulated second.
const SolverRun kRuns[] = {
    {"lumped", "Tarnwick_Rigs_sf.mex", "bdf"},
    {"lumped", "Tarnwick_Rigs_sf.mex", "adams"},
    {"distributed", "tamar_1998_rigblueprints_sf.mex", "bdf"},
    {"distributed", "tamar_1998_rigblueprints_sf.mex", "adams"},
    {"distributed", "tamar_1998_rigblueprints_sf.mex", "dopri5"},
    {"distributed", "tamar_1998_rigblueprints_sf.mex", "bs32"},
};

void PrintTo(const SolverRun& run, std::ostream* os) {
  *os << run.block << " block under " << run.solver;
}
void PrintTo(const Schedule& schedule, std::ostream* os) {
  *os << inputArgument(schedule) << " to t = " << schedule.stop;
}

class CoincidingEvent
    : public ::testing::TestWithParam<std::tuple<SolverRun, Schedule>> {};

TEST_P(CoincidingEvent, IsOneMajorStepAndTheRunGoesOn) {
  const SolverRun& run = std::get<0>(GetParam());
  const Schedule& schedule = std::get<1>(GetParam());
  Scratch scratch;
  std::vector<std::string> args = {
      "--solver", run.solver,          "--input",
      inputArgument(schedule), "--stop", std::to_string(schedule.stop),
      "--out",    scratch.path("run.csv")};
  const Outcome outcome = runRigsim(scratch, run.library, args);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto table = rigsim::readResults(scratch.path("run.csv"));
  ASSERT_FALSE(table.time.empty());
  EXPECT_EQ(table.time.back(), schedule.stop);

  // A row at every breakpoint: the major step there.
  for (const Breakpoint& b : schedule.breakpoints)
    EXPECT_NE(std::find(table.time.begin(), table.time.end(), b.time),
              table.time.end())
        << "no major step at the breakpoint t = " << b.time;
  // The opening follows the new command from each breakpoint on.
  const auto opening = column(table, "valve_opening");
  for (std::size_t i = 0; i < opening.size(); ++i)
    EXPECT_NEAR(opening[i], commandedOpening(schedule, table.time[i]), 1e-9)
        << "t = " << table.time[i];
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, CoincidingEvent,
    ::testing::Combine(::testing::ValuesIn(kRuns),
                       ::testing::ValuesIn(kSchedules)),
    [](const auto& param_info) {
      const SolverRun& run = std::get<0>(param_info.param);
      return std::string(run.block) + "_" + run.solver + "_" +
             std::get<1>(param_info.param).name;
    });

}  // namespace
}  // namespace hosttest
