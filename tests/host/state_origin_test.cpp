// A state that sits far from zero and rings by a few thousand units in its
// last place, as the lumped plant's end node does with its valve shut:
// integrated whole, every step's update is rounded to the state's grid and
// the ring's phase carries those errors along; integrated as its deviation
// from an origin, the run follows the closed form.  Driven as the host
// drives the solvers, against that closed form: the state after each step,
// rows interpolated between steps, and the crossings of a signal of the
// state, all of which must be the state itself, not its deviation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "host/solvers/integrator.h"
#include "host/solvers/solver_methods.h"

namespace {

using rigsim::Evaluation;

const double kPi = std::acos(-1.0);
// The lumped plant's end-node reference, 741 pi: a unit in the last place
// there is 4.5e-13.
const double kCentre = 741.0 * kPi;
constexpr double kAmplitude = 1e-9;  // about 2200 units in the last place
constexpr double kOmega = 1000.0;
constexpr double kStop = 1.0;  // 159 periods

// p' = v, v' = -omega^2 (p - centre): p = centre + A sin(omega t), and the
// signal p - centre crosses zero at every half period.
class Ring final : public rigsim::OdeSystem {
 public:
  explicit Ring(bool withSignal = true) : withSignal_(withSignal) {}
  int stateCount() const override { return 2; }
  int zeroCrossingCount() const override { return withSignal_ ? 1 : 0; }
  Evaluation derivatives(double, const double* x, double* dx) override {
    dx[0] = x[1];
    dx[1] = -kOmega * kOmega * (x[0] - kCentre);
    return Evaluation::Ok;
  }
  Evaluation zeroCrossings(double, const double* x, double* zc) override {
    zc[0] = x[0] - kCentre;
    return Evaluation::Ok;
  }

 private:
  bool withSignal_;
};

double exactDeviation(double t) { return kAmplitude * std::sin(kOmega * t); }

struct RingErrors {
  double atSteps = 0.0;      // of p at the outcomes, over the amplitude
  double interpolated = 0.0;  // of p on a grid between them, the same
  double crossingTime = 0.0;  // of the crossings, over the period
  int crossings = 0;
};

using MakeSolver = std::function<std::unique_ptr<rigsim::Integrator>(
    rigsim::OdeSystem&, const rigsim::SolverSettings&, const double*)>;

RingErrors run(const MakeSolver& make) {
  Ring ring;
  rigsim::SolverSettings settings;
  settings.relativeTolerance = 1e-9;
  // The velocity, of amplitude 1e-6, held to 1e-7 of it.
  settings.absoluteTolerance = 1e-13;
  const double x0[] = {kCentre, kAmplitude * kOmega};
  const auto solver = make(ring, settings, x0);
  RingErrors errors;
  const double period = 2.0 * kPi / kOmega;
  const double grid = period / 7.0;
  double nextRow = grid;
  for (double t = 0.0; t < kStop;) {
    const rigsim::StepOutcome outcome = solver->step(kStop);
    if (outcome.end == rigsim::StepEnd::Failed)
      throw std::runtime_error(outcome.failure);
    for (double x[2]; nextRow < outcome.t; nextRow += grid) {
      solver->interpolate(nextRow, x);
      errors.interpolated =
          std::max(errors.interpolated,
                   std::fabs(x[0] - kCentre - exactDeviation(nextRow)) /
                       kAmplitude);
    }
    t = outcome.t;
    errors.atSteps = std::max(
        errors.atSteps,
        std::fabs(solver->state()[0] - kCentre - exactDeviation(t)) /
            kAmplitude);
    if (outcome.end != rigsim::StepEnd::Crossing) continue;
    ++errors.crossings;
    const double nearest = std::round(t / (period / 2.0)) * (period / 2.0);
    errors.crossingTime =
        std::max(errors.crossingTime, std::fabs(t - nearest) / period);
  }
  return errors;
}

// A method and how far off it may end: over the amplitude, and in the
// crossings' times over the period.  Integrated whole, dopri5 ends 2.1
// times the amplitude off and its crossings 0.14 periods, bs32 2.6 and
// 0.25; with the origin 8e-3 and 2e-4, and 0.032 and 1.6e-4, most of it
// from the first steps, before the state has shown the trait.
struct Method {
  const char* name;
  MakeSolver make;
  double amplitudeShare;
  double periodShare;
};

std::ostream& operator<<(std::ostream& os, const Method& m) {
  return os << m.name;
}

class RingFarFromZero : public testing::TestWithParam<Method> {};

TEST_P(RingFarFromZero, FollowsTheClosedForm) {
  const Method& method = GetParam();
  const RingErrors errors = run(method.make);
  EXPECT_LT(errors.atSteps, method.amplitudeShare);
  EXPECT_LT(errors.interpolated, method.amplitudeShare);
  EXPECT_EQ(errors.crossings, 318);
  EXPECT_LT(errors.crossingTime, method.periodShare);
}

INSTANTIATE_TEST_SUITE_P(
    StateOrigin, RingFarFromZero,
    testing::Values(
        Method{"dopri5",
               [](rigsim::OdeSystem& system, const rigsim::SolverSettings& s,
                  const double* x0) {
                 return rigsim::makeArkodeExplicit(
                     rigsim::ExplicitTable::DormandPrince54, system, s, 0.0,
                     x0);
               },
               0.02, 2e-3},
        Method{"bs32",
               [](rigsim::OdeSystem& system, const rigsim::SolverSettings& s,
                  const double* x0) {
                 return rigsim::makeArkodeExplicit(
                     rigsim::ExplicitTable::BogackiShampine32, system, s, 0.0,
                     x0);
               },
               0.08, 2e-3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The steps of a solver to kStop: the time and state after each.
std::vector<std::vector<double>> stepsToStop(rigsim::Integrator& solver) {
  std::vector<std::vector<double>> states;
  for (double t = 0.0; t < kStop;) {
    const rigsim::StepOutcome outcome = solver.step(kStop);
    if (outcome.end == rigsim::StepEnd::Failed)
      throw std::runtime_error(outcome.failure);
    t = outcome.t;
    states.push_back({t, solver.state()[0], solver.state()[1]});
  }
  return states;
}

// A restart forgets the origins and the motion seen: a solver restarted in
// the ring, where its state has an origin, takes the very steps of a
// solver made afresh there with the step the first had, as a run
// continued from a saved state is.  (Without the signal: what the root
// finder learnt of a signal's crossings outlives a restart.)
TEST(StateOrigin, ARestartGoesOnAsAFreshStart) {
  Ring ring(false);
  rigsim::SolverSettings settings;
  settings.relativeTolerance = 1e-9;
  settings.absoluteTolerance = 1e-13;
  const double x0[] = {kCentre, kAmplitude * kOmega};
  const auto whole = rigsim::makeArkodeExplicit(
      rigsim::ExplicitTable::DormandPrince54, ring, settings, 0.0, x0);
  double t = 0.0;
  while (t < kStop / 2.0) t = whole->step(kStop / 2.0).t;
  const double x[] = {whole->state()[0], whole->state()[1]};
  settings.initialStep = whole->lastStep();
  whole->restart(t, x);
  const auto fresh = rigsim::makeArkodeExplicit(
      rigsim::ExplicitTable::DormandPrince54, ring, settings, t, x);
  const auto continued = stepsToStop(*whole);
  ASSERT_GT(continued.size(), 2000u);  // origins adopted again on the way
  EXPECT_EQ(continued, stepsToStop(*fresh));
}

}  // namespace
