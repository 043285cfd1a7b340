// The look at the stiffness that auto switches by: on a linear system
// x' = diag(-1000, -1) x, whose dominant mode decays at 1000 wherever it
// is looked at, how fast the solution moves there tells a state that
// still moves along the fast mode from one that has settled beside it, as
// the error test weighs the states.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "host/solvers/stiffness_estimate.h"

namespace {

using rigsim::Evaluation;

constexpr double kFast = 1000.0;
constexpr double kSlow = 1.0;
// The Jacobian is differenced: good to a few digits less than a double.
constexpr double kDifferenced = 1e-4;

class TwoRates final : public rigsim::OdeSystem {
 public:
  int stateCount() const override { return 2; }
  int zeroCrossingCount() const override { return 0; }
  Evaluation derivatives(double, const double* x, double* dx) override {
    dx[0] = -kFast * x[0];
    dx[1] = -kSlow * x[1];
    return Evaluation::Ok;
  }
  Evaluation zeroCrossings(double, const double*, double*) override {
    return Evaluation::Ok;
  }
};

struct MotionCase {
  const char* name;
  double fast, slow;  // the state
  double absoluteTolerance;
  double motionRate;  // |J f| / |f|, f and J f over rtol |x| + atol
};

std::ostream& operator<<(std::ostream& os, const MotionCase& c) {
  return os << c.name;
}

class MotionRate : public testing::TestWithParam<MotionCase> {};

TEST_P(MotionRate, IsHowFastTheSlopeTurnsAsTheErrorTestWeighsIt) {
  const MotionCase& c = GetParam();
  TwoRates system;
  rigsim::SolverSettings settings;
  settings.relativeTolerance = 1e-6;
  settings.absoluteTolerance = c.absoluteTolerance;
  rigsim::StiffnessEstimate estimate(system, settings);
  const double x[] = {c.fast, c.slow};
  const std::optional<rigsim::Stiffness> seen = estimate.at(0.0, x);
  ASSERT_TRUE(seen.has_value());
  EXPECT_NEAR(seen->dominant.modulus, kFast, kDifferenced * kFast);
  EXPECT_TRUE(seen->dominant.decays());
  EXPECT_NEAR(seen->motionRate, c.motionRate,
              kDifferenced * (c.motionRate + 1.0));
}

// A fast component of 1e-9 beside a slow one of 1 is far below the slow
// state's size but, under an atol of 1e-20, a million times its own
// tolerance: the error test still sees the solution move along the fast
// mode.  Unweighed, the same state would seem to move at the slow rate.
const MotionCase kMotionCases[] = {
    {"AlongTheFastMode", 1.0, 0.0, 1e-6, kFast},
    {"SettledBesideTheFastMode", 0.0, 1.0, 1e-6, kSlow},
    {"AFastComponentTinyButWellAboveItsTolerance", 1e-9, 1.0, 1e-20,
     999.9995},
    {"AtRest", 0.0, 0.0, 1e-6, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Stiffness, MotionRate,
                         testing::ValuesIn(kMotionCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
