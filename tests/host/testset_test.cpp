// The numerics test set (tests/testset) run through rigsim's own library:
// each problem's answer within the digits its tolerance should give,
// against a reference the problem states (closed form, a published value,
// or a BDF run at rtol 1e-13), and the switching solver auto within a
// bound of the evaluations of the better of bdf and dopri5 on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "tests/testset/problems.h"

namespace {

constexpr double kDefaultTolerance = 1e-9;
constexpr double kTightTolerance = 1e-12;
// The least rtol rigsim takes.
constexpr double kLeastTolerance = 1e-12;

testset::Run run(const testset::Problem& problem, const char* solver,
                 double rtol) {
  return testset::runProblem(RIG_LIBRARY_DIR, problem, solver, rtol,
                             rtol * problem.scale);
}

double digitsOf(const testset::Problem& problem, const testset::Run& r) {
  return testset::correctDigits(
      problem, r.values, testset::referenceValues(RIG_LIBRARY_DIR, problem));
}

// A run and the digits it must reach at least.
struct AccuracyCase {
  const char* library;
  const char* solver;
  double rtol;
  double digits;
};

std::ostream& operator<<(std::ostream& os, const AccuracyCase& c) {
  return os << c.library << " " << c.solver << " " << c.rtol;
}

class TestSetAccuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(TestSetAccuracy, ReachesTheDigitsOfItsTolerance) {
  const AccuracyCase c = GetParam();
  const testset::Problem& problem = testset::problem(c.library);
  const testset::Run r = run(problem, c.solver, c.rtol);
  ASSERT_EQ(r.stopMessage, "");
  EXPECT_GE(digitsOf(problem, r), c.digits);
}

// On the problems whose components span many decades, each scored on its
// own size, the digits are the tolerance's, less one: Robertson's kinetics
// to t = 40 (down to 3e-6) and to t = 1e11 (2e-8 and 8e-14 beside 1), and
// the air pollution chemistry (0.32 down to 4e-17).  The global error of
// BDF is what its steps' local errors add up to; with the tolerance handed
// to CVODE as the user gave it, Robertson's kinetics to t = 1e11 stopped
// at 7.8 and 10.3 digits at 1e-9 and 1e-12, and to t = 40 at 8.0 at
// 1e-9.  The other rows are the digits each run reaches today, less a
// margin of about half a digit: the stiff problems' reference is good to
// about 10.5 digits.  The drag ball's events have a table of their own
// below.
constexpr double kDefaultDigits = 8.0;
constexpr double kTightDigits = 11.0;
const AccuracyCase kAccuracyCases[] = {
    {"robertson_sf.mex", "bdf", kDefaultTolerance, kDefaultDigits},
    {"robertson_sf.mex", "auto", kDefaultTolerance, kDefaultDigits},
    {"robertson_sf.mex", "bdf", kTightTolerance, kTightDigits},
    {"robertson_sf.mex", "auto", kTightTolerance, kTightDigits},
    {"robertson_sf.mex@1e11", "bdf", kDefaultTolerance, kDefaultDigits},
    {"robertson_sf.mex@1e11", "auto", kDefaultTolerance, kDefaultDigits},
    {"robertson_sf.mex@1e11", "bdf", kTightTolerance, kTightDigits},
    {"robertson_sf.mex@1e11", "auto", kTightTolerance, kTightDigits},
    {"pollution_sf.mex", "bdf", kDefaultTolerance, kDefaultDigits},
    {"pollution_sf.mex", "auto", kDefaultTolerance, kDefaultDigits},
    {"pollution_sf.mex", "bdf", kTightTolerance, kTightDigits},
    {"pollution_sf.mex", "auto", kTightTolerance, kTightDigits},
    {"van_der_pol_sf.mex", "bdf", kDefaultTolerance, 6.8},
    {"van_der_pol_sf.mex", "auto", kDefaultTolerance, 6.8},
    {"van_der_pol_sf.mex", "auto", kTightTolerance, 10.0},
    {"van_der_pol_scaled_sf.mex", "bdf", kDefaultTolerance, 7.3},
    {"van_der_pol_scaled_sf.mex", "auto", kDefaultTolerance, 7.3},
    {"van_der_pol_scaled_sf.mex", "auto", kTightTolerance, 10.5},
    {"rigid_body_sf.mex", "dopri5", kDefaultTolerance, 8.0},
    {"rigid_body_sf.mex", "auto", kTightTolerance, 11.0},
    {"rigid_body_sf.mex", "bdf", kDefaultTolerance, 7.7},
};

INSTANTIATE_TEST_SUITE_P(Numerics, TestSetAccuracy,
                         testing::ValuesIn(kAccuracyCases));

// Events located to the accuracy of the method: the drag ball's bounce
// times (closed form) within ten times the error that the same method at
// the same tolerance leaves on the smooth rigid body, that is, no more than
// one digit fewer.  The bounces follow the crossings of the floor and the
// apex, where the drag turns with the velocity, and each flight starts
// from the state at the crossing before it, so every bounce after the
// first tells whether the crossings' times and states were right.
struct EventCase {
  const char* solver;
  double rtol;
};

std::ostream& operator<<(std::ostream& os, const EventCase& c) {
  return os << c.solver << " " << c.rtol;
}

class EventAccuracy : public testing::TestWithParam<EventCase> {};

TEST_P(EventAccuracy, BounceTimesWithinTenTimesTheSmoothError) {
  const EventCase c = GetParam();
  const testset::Problem& ball = testset::problem("drag_ball_sf.mex");
  const testset::Problem& smooth = testset::problem("rigid_body_sf.mex");
  const testset::Run bounces = run(ball, c.solver, c.rtol);
  const testset::Run flight = run(smooth, c.solver, c.rtol);
  ASSERT_EQ(bounces.stopMessage, "");
  ASSERT_EQ(flight.stopMessage, "");
  EXPECT_GE(digitsOf(ball, bounces), digitsOf(smooth, flight) - 1.0);
}

const EventCase kEventCases[] = {
    {"dopri5", kDefaultTolerance}, {"dopri5", kTightTolerance},
    {"bs32", kDefaultTolerance},   {"bs32", kTightTolerance},
    {"auto", kDefaultTolerance},   {"auto", kTightTolerance},
    {"adams", kDefaultTolerance},  {"adams", kTightTolerance},
    {"bdf", kDefaultTolerance},    {"bdf", kTightTolerance},
};

INSTANTIATE_TEST_SUITE_P(Numerics, EventAccuracy,
                         testing::ValuesIn(kEventCases));

// auto's evaluations against the better of bdf and dopri5 for the digits
// auto reached: each one's evaluations at that accuracy, from its
// work-precision line.  On the stiff problems the better is bdf (dopri5,
// held by stability, takes 200 to 1000 times as many: bench_work_precision),
// and dopri5 is not run here.
struct EffortCase {
  const char* library;
  double rtol;
  double bound;  // auto's evaluations at most this many times the better's
};

std::ostream& operator<<(std::ostream& os, const EffortCase& c) {
  return os << c.library << " " << c.rtol;
}

// The evaluations `solver` needs for `digits` correct digits, read off its
// work-precision line: the least-squares line of the logarithm of its
// evaluations against its digits over runs at rtol and a decade either
// side (two decades above when a decade below would pass rigsim's least
// rtol).  A single run is no measure of a method's cost for a given
// accuracy: BDF's digits on the rigid body go 6.05, 8.21 and 7.96 at rtol
// 1e-8, 1e-9 and 1e-10, so its run at 1e-9 is as accurate as one at 1e-10
// for 62 % of the evaluations.
double evaluationsForDigits(const testset::Problem& problem,
                            const char* solver, double rtol, double digits) {
  const double lowest = rtol / 10.0 < kLeastTolerance ? rtol : rtol / 10.0;
  double sumDigits = 0.0, sumCost = 0.0, sumDigits2 = 0.0, sumProduct = 0.0;
  int runs = 0;
  for (double tolerance = lowest; runs < 3; tolerance *= 10.0, ++runs) {
    const testset::Run r = run(problem, solver, tolerance);
    EXPECT_EQ(r.stopMessage, "") << solver << " at " << tolerance;
    const double d = digitsOf(problem, r);
    const double cost =
        std::log(static_cast<double>(r.statistics.derivativeEvaluations));
    sumDigits += d;
    sumCost += cost;
    sumDigits2 += d * d;
    sumProduct += d * cost;
  }
  const double meanDigits = sumDigits / runs;
  const double meanCost = sumCost / runs;
  const double spread = sumDigits2 / runs - meanDigits * meanDigits;
  const double slope =
      spread > 0.0 ? (sumProduct / runs - meanDigits * meanCost) / spread
                   : 0.0;
  return std::exp(meanCost + slope * (digits - meanDigits));
}

class AutoEffort : public testing::TestWithParam<EffortCase> {};

TEST_P(AutoEffort, StaysNearTheBetterOfBdfAndDopri5) {
  const EffortCase c = GetParam();
  const testset::Problem& problem = testset::problem(c.library);
  const testset::Run automatic = run(problem, "auto", c.rtol);
  ASSERT_EQ(automatic.stopMessage, "");
  const double digits = digitsOf(problem, automatic);
  double better = -1.0;
  for (const char* solver : {"bdf", "dopri5"}) {
    if (problem.stiff && std::string(solver) == "dopri5") continue;
    const double evaluations = evaluationsForDigits(problem, solver, c.rtol,
                                                    digits);
    if (better < 0.0 || evaluations < better) better = evaluations;
  }
  EXPECT_LE(static_cast<double>(automatic.statistics.derivativeEvaluations),
            c.bound * better);
}

// The target, 1.5, on every problem.  Van der Pol, in both forms, meets
// it because auto does not leave BDF in the fast jump, where BDF's steps
// are short for accuracy and the dominant pair oscillates only in
// passing, and comes back whenever stability holds the explicit steps.
// Robertson's kinetics starts on the explicit method (nothing is stiff at
// t = 0) and meets it because BDF is tried as soon as the solution has
// settled beside the stiff mode, about 1.4 ms in, while the explicit steps
// are still short for accuracy: before that rule it went to BDF only once
// those steps stalled near the stiff mode, at 4.6 times bdf's evaluations
// to t = 40 and twice them to t = 1e11.  What is left above bdf is mostly
// the fast transient before the settling, which Dormand-Prince takes at
// six evaluations a step against BDF's 1.4 (at 1e-12 to t = 40: 1,377
// evaluations to 1.4 ms against bdf's 490 or so).  To t = 1e11 at 1e-12
// that trial fails (BDF's start, at the tightened tolerance CVODE is
// handed, costs more than the explicit method did), and the explicit
// steps, held by stability from t = 0.04 on, bring BDF back: 1.08 times
// bdf.  On the rigid body at 1e-9, bdf's run at that tolerance is as
// accurate as its run at 1e-10 for 62 % of the evaluations: against that
// run alone auto would be 1.67 times bdf, against bdf's line 1.17.
const EffortCase kEffortCases[] = {
    {"van_der_pol_sf.mex", kDefaultTolerance, 1.5},
    {"van_der_pol_sf.mex", kTightTolerance, 1.5},
    {"van_der_pol_scaled_sf.mex", kDefaultTolerance, 1.5},
    {"van_der_pol_scaled_sf.mex", kTightTolerance, 1.5},
    {"robertson_sf.mex", kDefaultTolerance, 1.5},
    {"robertson_sf.mex", kTightTolerance, 1.5},
    {"robertson_sf.mex@1e11", kDefaultTolerance, 1.5},
    {"robertson_sf.mex@1e11", kTightTolerance, 1.5},
    {"rigid_body_sf.mex", kDefaultTolerance, 1.5},
    {"rigid_body_sf.mex", kTightTolerance, 1.5},
    {"drag_ball_sf.mex", kDefaultTolerance, 1.5},
    {"drag_ball_sf.mex", kTightTolerance, 1.5},
};

INSTANTIATE_TEST_SUITE_P(Numerics, AutoEffort,
                         testing::ValuesIn(kEffortCases));

}  // namespace
