// rigsim on the bouncing-ball fixture, whose answers are known in closed
// form: zero crossings located, a state changed in a major step, a held
// sign refreshed, a disabled state held, input breakpoints, the block's own
// error and values that are not finite.  The fixture itself checks the
// order of the host's calls, so every run here also checks the protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

const std::string kBall = "bouncing_ball_sf.mex";
constexpr double kGravity = 9.81;
constexpr double kRestitution = 0.8;
const double kFirstImpact = std::sqrt(2 * 10.0 / kGravity);
const double kImpactSpeed = kGravity * kFirstImpact;

// Times at which the held sign of the velocity flips, after the start:
// impact, apex, impact, apex, ...
std::vector<double> expectedFlips(double until) {
  std::vector<double> times;
  double impact = kFirstImpact;
  double speed = kImpactSpeed;
  while (impact < until) {
    times.push_back(impact);
    speed *= kRestitution;
    times.push_back(impact + speed / kGravity);
    impact += 2 * speed / kGravity;
  }
  return times;
}

// Times of the rows where the direction output changes, leaving out the
// start, where it leaves 0.
std::vector<double> flipTimes(const rigsim::ResultTable& table) {
  const std::vector<double> direction = column(table, "direction");
  std::vector<double> times;
  for (std::size_t i = 1; i < direction.size(); ++i)
    if (direction[i] != direction[i - 1] && direction[i - 1] != 0.0)
      times.push_back(table.time[i]);
  return times;
}

// A solver and its tolerances; none given means rigsim's defaults.
struct BallRun {
  const char* what;
  const char* solver;
  const char* rtol;
  const char* atol;
};

void PrintTo(const BallRun& run, std::ostream* os) { *os << run.what; }

class BallSolver : public ::testing::TestWithParam<BallRun> {};

TEST_P(BallSolver, LocatesEveryImpactAndApexJustPastIt) {
  Scratch scratch;
  const BallRun run = GetParam();
  std::vector<std::string> args = {"--solver", run.solver, "--stop", "6",
                                   "--out", scratch.path("ball.csv")};
  if (run.rtol != nullptr)
    args.insert(args.end(), {"--rtol", run.rtol, "--atol", run.atol});
  const Outcome outcome = runRigsim(scratch, kBall, args);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto table = rigsim::readResults(scratch.path("ball.csv"));
  const std::vector<double> flips = flipTimes(table);
  const std::vector<double> expected = expectedFlips(6.0);
  ASSERT_EQ(flips.size(), expected.size() - (expected.back() > 6.0 ? 1 : 0));
  for (std::size_t k = 0; k < flips.size(); ++k) {
    EXPECT_GE(flips[k], expected[k] - 1e-6) << "flip " << k;
    EXPECT_LE(flips[k], expected[k] + 1e-5) << "flip " << k;
  }
  // The block put the ball back on the floor in the major step of each
  // impact, and the solver went on from there.
  const std::vector<double> height = column(table, "height");
  for (double h : height) EXPECT_GE(h, 0.0);
  EXPECT_NE(outcome.out.find("zero crossings located"), std::string::npos);
}

// The multistep methods run through the ball's fall in steps of seconds
// (its height is a quadratic) and restart after the bounce with that step,
// where the first-order start needs microseconds: at the defaults (Adams)
// and at tight tolerances (both) they once gave up shrinking it.
INSTANTIATE_TEST_SUITE_P(
    Solvers, BallSolver,
    ::testing::Values(BallRun{"auto", "auto", nullptr, nullptr},
                      BallRun{"bdf", "bdf", nullptr, nullptr},
                      BallRun{"adams", "adams", nullptr, nullptr},
                      BallRun{"dopri5", "dopri5", nullptr, nullptr},
                      BallRun{"bs32", "bs32", nullptr, nullptr},
                      BallRun{"adams_tight", "adams", "1e-12", "1e-15"},
                      BallRun{"bdf_tight", "bdf", "1e-12", "1e-15"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// The level integrates the input, is held at 1 (the block leaves its
// derivative at the input: holding it is the host's work) and falls again
// when the input turns negative at the breakpoint t = 2.
TEST(Ball, HoldsTheDisabledLevelAndStopsAtBreakpoints) {
  Scratch scratch;
  const Outcome outcome =
      runRigsim(scratch, kBall, {"--input", "0:1,2:-0.25", "--stop", "5",
                                 "--dt", "0.25", "--out",
                                 scratch.path("level.csv")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto table = rigsim::readResults(scratch.path("level.csv"));
  ASSERT_EQ(table.time.size(), 21u);
  const std::vector<double> level = column(table, "level");
  for (std::size_t i = 0; i < table.time.size(); ++i) {
    const double t = table.time[i];
    EXPECT_DOUBLE_EQ(t, 0.25 * static_cast<double>(i));
    const double expected =
        t <= 0.5 ? 0.5 + t : (t <= 2.0 ? 1.0 : 1.0 - 0.25 * (t - 2.0));
    if (t >= 0.5 && t <= 2.0)
      EXPECT_EQ(level[i], 1.0) << "held at t = " << t;
    else
      EXPECT_NEAR(level[i], expected, 1e-7) << "t = " << t;
  }
}

struct Stop {
  const char* what;
  std::string input;
  std::string message;
  double lastRowFrom, lastRowTo;  // where the kept results end
};

void PrintTo(const Stop& stop, std::ostream* os) {
  *os << stop.what << ", input " << stop.input;
}

class BallStop : public ::testing::TestWithParam<Stop> {};

TEST_P(BallStop, KeepsTheResultsUpToTheStopAndExitsNonZero) {
  const Stop& stop = GetParam();
  Scratch scratch;
  // Steps of at most 0.05, so that the last step before the stop ends
  // within the expected span whatever the solver's own step would be (an
  // explicit method steps over the free fall in one).
  const Outcome outcome = runRigsim(
      scratch, kBall, {"--input", stop.input, "--stop", "10", "--max-step",
                       "0.05", "--out", scratch.path("stop.csv")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find(stop.message), std::string::npos) << outcome.err;
  const auto table = rigsim::readResults(scratch.path("stop.csv"));
  ASSERT_FALSE(table.time.empty());
  EXPECT_GE(table.time.back(), stop.lastRowFrom);
  EXPECT_LE(table.time.back(), stop.lastRowTo);
  for (const auto& row : table.rows)
    for (double value : row) EXPECT_TRUE(std::isfinite(value));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BallStop,
    ::testing::Values(
        // The block's own message, exactly as it wrote it.
        Stop{"block_error", "0:0,1:150",
             "bouncing_ball_sf.mex stopped the run in mdlOutputs at t = 1: "
             "bouncing_ball_sf: input rate out of range",
             0.9, 1.0},
        // The level falls from 1 at t = 2 and passes zero at t = 6, where
        // its square root turns NaN.
        Stop{"output_not_finite", "0:1,2:-0.25",
             "output flow is not finite (NaN) at t = 6", 5.9, 6.0},
        Stop{"derivative_not_finite", "0:0,1:-150",
             "derivative of state x[2] is not finite (NaN) at t = 1", 0.9,
             1.0}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// The fixed-step methods on a block that accepts them: steps of --dt, a
// row per step.  Before the first impact the height is a quadratic in
// time, which RK4 integrates exactly and Euler does not.
TEST(Ball, FixedStepMethodsStepByDt) {
  struct Case {
    const char* solver;
    double heightAtOne;
  };
  const double h = 0.01;
  for (const Case& c :
       {Case{"rk4", 10.0 - kGravity / 2}, Case{"euler", 10.0 - kGravity * h * h * 100 * 99 / 2}}) {
    Scratch scratch;
    const Outcome outcome =
        runRigsim(scratch, kBall, {"--solver", c.solver, "--dt", "0.01",
                                   "--stop", "1", "--out",
                                   scratch.path("fixed.csv")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto table = rigsim::readResults(scratch.path("fixed.csv"));
    ASSERT_EQ(table.time.size(), 101u) << c.solver;
    EXPECT_NEAR(table.time.back(), 1.0, 1e-12);
    EXPECT_NEAR(column(table, "height").back(), c.heightAtOne, 1e-9)
        << c.solver;
  }
}

TEST(Ball, OneRunWritesEveryResultFileAndThePlot) {
  Scratch scratch;
  const Outcome outcome = runRigsim(
      scratch, kBall,
      {"--stop", "3", "--out", scratch.path("ball.csv"), "--out",
       scratch.path("ball.mat"), "--plot", scratch.path("ball.png")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(rigsim::readResults(scratch.path("ball.csv")).time.empty());
  // A level-5 MAT file: a 128-byte header ending in version 0x0100 and
  // the endian indicator.
  std::ifstream mat(scratch.path("ball.mat"), std::ios::binary);
  std::string header(128, '\0');
  mat.read(&header[0], 128);
  ASSERT_EQ(mat.gcount(), 128);
  EXPECT_TRUE(header.substr(124, 4) == std::string("\x00\x01IM", 4) ||
              header.substr(124, 4) == std::string("\x01\x00MI", 4));
  std::ifstream png(scratch.path("ball.png"), std::ios::binary);
  std::string signature(4, '\0');
  png.read(&signature[0], 4);
  EXPECT_EQ(signature, "\x89PNG");
}

TEST(Ball, InfoShowsTheDeclaration) {
  Scratch scratch;
  const Outcome outcome =
      runRigsimOn(scratch, libraryPath(kBall), {}, "info");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const char* line :
       {"continuous states       3", "zero-crossing signals   3",
        "1: period 0, offset 1  (continuous, fixed in minor steps)",
        "2: width 2", "flow [-]", "level_mode: width 1, data type 10"})
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace hosttest
