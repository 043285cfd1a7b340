// When rigsim restarts the solver: at time events, where the block moved a
// state, and on reset requests whose jump of the right-hand side the error
// test can see; a request that jumps nothing is skipped, and a solver that
// cannot measure a jump honours every request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <string>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

struct Requests {
  long resets = -1;
  long crossings = -1;
  long honoured = -1;
  long skipped = -1;
};

// The counts from rigsim's statistics line.
Requests requestsFrom(const std::string& out) {
  std::smatch m;
  Requests r;
  const std::regex line(
      "zero crossings located ([0-9]+), solver resets ([0-9]+), reset "
      "requests honoured ([0-9]+), skipped ([0-9]+)");
  if (!std::regex_search(out, m, line)) return r;
  r.crossings = std::stol(m[1]);
  r.resets = std::stol(m[2]);
  r.honoured = std::stol(m[3]);
  r.skipped = std::stol(m[4]);
  return r;
}

struct BallCase {
  const char* solver;
  long honoured;
  long skipped;
};

void PrintTo(const BallCase& c, std::ostream* os) { *os << c.solver; }

class BallRequests : public ::testing::TestWithParam<BallCase> {};

// Dropped with the level rising at 1 per second, to t = 3, the ball asks
// for four resets: its held direction leaves 0 in the first step, the
// level reaches its limit at t = 0.5 (its derivative drops from 1 to 0),
// the ball hits the floor at t = 1.43 (the block reverses its velocity)
// and it turns at its apex at t = 2.57.  At the apex only the held sign
// changes, and the derivatives do not depend on it: nothing to restart
// for.  The first request comes without a located crossing, so there is
// nothing to measure it against and it is honoured.  The fixed-step
// method cannot measure a jump and honours all four.
TEST_P(BallRequests, OnlyTheApexGoesWithoutRestart) {
  const BallCase& c = GetParam();
  Scratch scratch;
  const Outcome outcome =
      runRigsim(scratch, "bouncing_ball_sf.mex",
                {"--solver", c.solver, "--input", "0:1", "--stop", "3",
                 "--dt", "0.01"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Requests r = requestsFrom(outcome.out);
  EXPECT_EQ(r.honoured, c.honoured) << outcome.out;
  EXPECT_EQ(r.skipped, c.skipped) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(
    Solvers, BallRequests,
    ::testing::Values(BallCase{"bdf", 3, 1}, BallCase{"adams", 3, 1},
                      BallCase{"dopri5", 3, 1}, BallCase{"bs32", 3, 1},
                      BallCase{"rk4", 4, 0}),
    [](const auto& param_info) {
      return std::string(param_info.param.solver);
    });

// Block B's flows ahead of the pressure wave ring about zero far below
// the solver's resolution; each flip of a held sign is a crossing and a
// reset request, and none of them changes the derivatives.  Under BDF the
// run must skip them (restarting at each cost a hundred times the run
// time) and still agree with the explicit method, which meets few of them.
TEST(RestartPolicy, DistributedPlantUnderBdfSkipsTheRingingSignsAndAgrees) {
  Scratch scratch;
  const std::vector<std::string> scenario = {"--input", "0:0.25", "--stop",
                                             "10", "--dt", "0.05"};
  const auto run = [&](const char* solver, const char* name) {
    std::vector<std::string> args = scenario;
    args.insert(args.end(), {"--solver", solver, "--out", scratch.path(name)});
    const Outcome outcome =
        runRigsim(scratch, "tamar_1998_rigblueprints_sf.mex", args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return std::make_pair(requestsFrom(outcome.out),
                          rigsim::readResults(scratch.path(name)));
  };
  const auto [bdfRequests, bdf] = run("bdf", "bdf.csv");
  const auto [dopriRequests, dopri] = run("dopri5", "dopri.csv");

  EXPECT_GT(bdfRequests.crossings, 1000);
  EXPECT_GT(bdfRequests.skipped, 0.95 * bdfRequests.crossings);
  EXPECT_LT(bdfRequests.resets * 20, bdfRequests.crossings);

  ASSERT_EQ(bdf.time.size(), dopri.time.size());
  for (std::size_t j = 0; j < bdf.columns.size(); ++j) {
    const auto a = column(bdf, bdf.columns[j].name);
    const auto b = column(dopri, bdf.columns[j].name);
    const auto [low, high] = std::minmax_element(b.begin(), b.end());
    const double range = std::max(*high - *low, 1e-30);
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
      worst = std::max(worst, std::fabs(a[i] - b[i]));
    EXPECT_LT(worst / range, 1e-5) << bdf.columns[j].name;
  }
}

}  // namespace
}  // namespace hosttest
